#pragma once
// Inflating data the build embedded compressed (mellora-embed).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kel_gui {

// The bytes of a zlib stream that must inflate to exactly `inflated_size` bytes; empty when the
// stream is damaged, ends early, holds more or less than that, or the size is beyond reason.
std::vector<uint8_t> kel_inflate(std::span<const uint8_t> packed, std::size_t inflated_size);

} // namespace kel_gui
