#include "instrument/ui/mellora_art.h"

#include <zlib.h>

#include <climits>
#include <cstring>

#include "gui/kel_inflate.h"
#include "instrument/ui/mellora_sprites.h"

// Written by the generator (tools/art/) at build time: surfaces at scale 1, cursor at
// scale 1, surfaces at scale 2, cursor at scale 2.
extern const unsigned char* const mellora_art_blob[4];
extern const std::size_t mellora_art_blob_size[4];
extern const int32_t mellora_art_cursor_hot[2][2];

namespace {

constexpr int32_t kCursorSide = 32;

std::span<const uint8_t> blob(int index) {
    return {mellora_art_blob[index], mellora_art_blob_size[index]};
}

// Inflates the whole stream into the given pieces of memory, one after the other; true
// only when the stream is whole (its checksum holds) and fills them exactly. The surfaces
// are inflated straight into their own pixels (kel_inflate would hold a second copy of
// twenty megabytes at scale 2 for a moment).
bool inflate_into(std::span<const uint8_t> compressed, std::span<const std::span<uint8_t>> pieces) {
    if (compressed.empty() || compressed.size() > UINT_MAX) return false;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(compressed.data());
    z.avail_in = static_cast<uInt>(compressed.size());
    int result = Z_OK;
    for (const std::span<uint8_t> piece : pieces) {
        std::size_t done = 0;
        while (done < piece.size() && result == Z_OK) {
            const std::size_t chunk = std::min<std::size_t>(piece.size() - done, UINT_MAX);
            z.next_out = piece.data() + done;
            z.avail_out = static_cast<uInt>(chunk);
            result = inflate(&z, Z_NO_FLUSH);
            done += chunk - z.avail_out;
            if (result == Z_BUF_ERROR && z.avail_in == 0) break; // the stream ran out
        }
        if (done != piece.size()) {
            inflateEnd(&z);
            return false;
        }
    }
    // Everything is filled: the stream must end here, with nothing left over.
    if (result == Z_OK) {
        uint8_t spare = 0;
        z.next_out = &spare;
        z.avail_out = 1;
        result = inflate(&z, Z_FINISH);
        if (z.avail_out == 0) result = Z_DATA_ERROR;
    }
    const bool whole = result == Z_STREAM_END && z.avail_in == 0; // nothing may follow the stream
    inflateEnd(&z);
    return whole;
}

// The rows of a surface's pixels, as pieces to inflate into.
void add_rows(kel_gui::KelSurface& surface, std::vector<std::span<uint8_t>>& pieces) {
    const kel_gui::KelPixelsMut p = surface.writable_pixels();
    auto* base = reinterpret_cast<uint8_t*>(p.data);
    if (p.stride_bytes == p.width * 4) {
        pieces.emplace_back(base,
                            static_cast<std::size_t>(p.stride_bytes) * static_cast<std::size_t>(p.height));
        return;
    }
    for (int32_t y = 0; y < p.height; ++y)
        pieces.emplace_back(base + static_cast<std::ptrdiff_t>(y) * p.stride_bytes,
                            static_cast<std::size_t>(p.width) * 4);
}

} // namespace

bool mellora_art_decode_surfaces(std::span<const uint8_t> compressed, int scale,
                                 kel_gui::KelSurface& controls, kel_gui::KelSurface& backgrounds) {
    controls.free();
    backgrounds.free();
    if (scale != 1 && scale != 2) return false;
    if (!controls.create(kMelloraControlsSize.width * scale, kMelloraControlsSize.height * scale) ||
        !backgrounds.create(kMelloraBackgroundsSize.width * scale, kMelloraBackgroundsSize.height * scale)) {
        controls.free();
        backgrounds.free();
        return false;
    }
    std::vector<std::span<uint8_t>> pieces;
    add_rows(controls, pieces);
    add_rows(backgrounds, pieces);
    if (!inflate_into(compressed, pieces)) {
        controls.free();
        backgrounds.free();
        return false;
    }
    controls.set_see_through(true);
    backgrounds.set_see_through(true);
    return true;
}

bool mellora_art_decode_cursor(std::span<const uint8_t> compressed, int scale, MelloraCursorImage& out) {
    if (scale != 1 && scale != 2) return false;
    MelloraCursorImage image;
    image.width = image.height = kCursorSide * scale;
    image.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    const std::vector<uint8_t> bytes = kel_gui::kel_inflate(compressed, image.pixels.size() * 4);
    if (bytes.empty()) return false;
    std::memcpy(image.pixels.data(), bytes.data(), bytes.size());
    image.hot_x = mellora_art_cursor_hot[scale - 1][0];
    image.hot_y = mellora_art_cursor_hot[scale - 1][1];
    out = std::move(image);
    return true;
}

std::span<const uint8_t> mellora_art_embedded_surfaces(int scale) {
    if (scale != 1 && scale != 2) return {};
    return blob((scale - 1) * 2);
}

bool mellora_art_surfaces(int scale, kel_gui::KelSurface& controls, kel_gui::KelSurface& backgrounds) {
    return mellora_art_decode_surfaces(mellora_art_embedded_surfaces(scale), scale, controls, backgrounds);
}

bool mellora_art_cursor(int scale, MelloraCursorImage& out) {
    if (scale != 1 && scale != 2) return false;
    return mellora_art_decode_cursor(blob((scale - 1) * 2 + 1), scale, out);
}
