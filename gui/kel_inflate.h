#pragma once
// Inflating data the build embedded compressed (mellora-embed).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Declares, at the outermost scope, what mellora-embed wrote for `id`: the compressed bytes
// and both sizes.
#define KEL_EMBEDDED_DECLARE(id)                                                                             \
    extern const unsigned char id[];                                                                         \
    extern const std::size_t id##_size;                                                                      \
    extern const std::size_t id##_inflated_size

namespace kel_gui {

// The bytes of a zlib stream that must inflate to exactly `inflated_size` bytes; empty when the
// stream is damaged, ends early, holds more or less than that, or the size is beyond reason.
std::vector<uint8_t> kel_inflate(std::span<const uint8_t> packed, std::size_t inflated_size);

} // namespace kel_gui
