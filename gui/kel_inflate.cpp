#include "gui/kel_inflate.h"

#include <zlib.h>

namespace kel_gui {

namespace {

// No embedded file comes near this; a size past it is a damaged table, not data.
constexpr std::size_t kMaxInflated = std::size_t{64} << 20;

} // namespace

std::vector<uint8_t> kel_inflate(std::span<const uint8_t> packed, std::size_t inflated_size) {
    if (packed.empty() || inflated_size == 0 || inflated_size > kMaxInflated) return {};
    std::vector<uint8_t> out(inflated_size);
    uLongf got = static_cast<uLongf>(inflated_size);
    uLong read = static_cast<uLong>(packed.size());
    // uncompress2 reports a stream that needs more room than given as an error, and one that
    // ends short through `got`; bytes after the stream's end count as damage too.
    if (uncompress2(out.data(), &got, packed.data(), &read) != Z_OK || got != inflated_size ||
        read != packed.size())
        return {};
    return out;
}

} // namespace kel_gui
