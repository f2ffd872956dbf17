/*
 * Builds a pre-patched instrument's pictures from its tables. alphabet_widths and alphabet_map
 * turn a strip into one width per glyph and a character-to-glyph index, both in the order of
 * kAlphabetCharacters. sprite_row_areas and alphabet_area give the rectangles a table row covers,
 * in 64-bit numbers. setup scales every table value, cuts each sprite and alphabet from its
 * surface, and keeps either the whole set or nothing. The accessors hand back a shared empty
 * sprite or alphabet for an index outside the set.
 */
#include "prepatched_common/ui/prepatched_sprites.h"

#include <algorithm>
#include <climits>

#include "engine/report.h"

using kel_gui::KelSprite;
using kel_gui::KelSpriteAlphabet;

// Sorts each character of kAlphabetCharacters into blank, digit, capital, small letter or
// punctuation, so the result has exactly one width per glyph in strip order.
std::vector<int32_t> alphabet_widths(const AlphabetStrip& strip) {
    std::vector<int32_t> widths;
    widths.reserve(kAlphabetCharacters.size());
    for (const char c : kAlphabetCharacters) {
        if (c == ' ')
            widths.push_back(strip.blank_width);
        else if (c >= '0' && c <= '9')
            widths.push_back(strip.digit_width);
        else if (c >= 'A' && c <= 'Z')
            widths.push_back(strip.upper_width);
        else if (c >= 'a' && c <= 'z')
            widths.push_back(strip.lower_width);
        else
            widths.push_back(strip.punctuation_width);
    }
    return widths;
}

KelSpriteAlphabet::CharMap alphabet_map() {
    KelSpriteAlphabet::CharMap map;
    map.fill(KelSpriteAlphabet::kNoGlyph);
    // The cast keeps a char with the high bit set from indexing below the table; every character
    // not in the strip keeps kNoGlyph.
    for (std::size_t glyph = 0; glyph < kAlphabetCharacters.size(); ++glyph)
        map[static_cast<unsigned char>(kAlphabetCharacters[glyph])] = static_cast<int16_t>(glyph);
    return map;
}

// For example, 10 frames of 16x20 at (0, 0), 4 to a row, give 2 full rows and 2 frames left over:
// {0, 0, 64, 40}, then {0, 40, 32, 60}.
std::vector<SpriteArea> sprite_row_areas(const SpriteRow& row) {
    if (row.frame_count <= 0 || row.frames_per_row <= 0) return {};
    const int64_t per_row = row.frames_per_row;
    const int64_t full_rows = row.frame_count / per_row;
    const int64_t left_over = row.frame_count % per_row;
    std::vector<SpriteArea> areas;
    const int64_t bottom = row.y + full_rows * row.frame_height;
    if (full_rows > 0) areas.push_back({row.x, row.y, row.x + per_row * row.frame_width, bottom});
    if (left_over > 0)
        areas.push_back({row.x, bottom, row.x + left_over * row.frame_width, bottom + row.frame_height});
    return areas;
}

// The width is the sum of every glyph's width, and the height is added in 64 bits so a large y
// cannot wrap.
SpriteArea alphabet_area(const AlphabetStrip& strip) {
    int64_t width = 0;
    for (const int32_t w : alphabet_widths(strip))
        width += w;
    return {strip.x, strip.y, strip.x + width, int64_t{strip.y} + strip.height};
}

bool PrepatchedSprites::setup(std::span<const kel_gui::KelSurface* const> surfaces,
                              std::span<const SpriteRow> rows, std::span<const AlphabetStrip> alphabets,
                              int32_t scale) {
    // Resetting first means a failed setup never leaves the previous set half in place.
    reset();
    // A surface index outside the span yields nullptr, which the sprite's own setup turns into a
    // failure.
    const auto surface = [&](int index) -> const kel_gui::KelSurface* {
        return index >= 0 && static_cast<std::size_t>(index) < surfaces.size()
                   ? surfaces[static_cast<std::size_t>(index)]
                   : nullptr;
    };
    // A table value taken `scale` times; one that would not fit makes the set unmade (the
    // sprite refuses negative and oversized values anyway).
    bool ok = scale == 1 || scale == 2;
    // The product is formed in 64 bits; for example, x 100 at scale 2 gives 200. A result past the
    // int32_t range clears ok, and the clamped value passed on is never kept.
    const auto scaled = [&](int32_t v) -> int32_t {
        const int64_t s = int64_t{v} * scale;
        if (s > INT32_MAX || s < INT32_MIN) ok = false;
        return static_cast<int32_t>(std::clamp<int64_t>(s, INT32_MIN, INT32_MAX));
    };
    // Both vectors are sized before the loops so every index is valid; the loops stop at the first
    // failure.
    sprites_.resize(rows.size());
    for (std::size_t i = 0; ok && i < rows.size(); ++i) {
        const SpriteRow& r = rows[i];
        const kel_gui::KelPoint origin{scaled(r.x), scaled(r.y)};
        const kel_gui::KelSize frame{scaled(r.frame_width), scaled(r.frame_height)};
        ok = ok && sprites_[i].setup(surface(r.surface), origin, frame, r.frame_count, r.frames_per_row,
                                     r.dead_angle);
        sprites_[i].set_pixel_scale(scale);
    }
    alphabets_.resize(alphabets.size());
    const KelSpriteAlphabet::CharMap map = alphabet_map();
    for (std::size_t i = 0; ok && i < alphabets.size(); ++i) {
        const AlphabetStrip& a = alphabets[i];
        std::vector<int32_t> widths = alphabet_widths(a);
        for (int32_t& w : widths)
            w = scaled(w);
        const kel_gui::KelPoint origin{scaled(a.x), scaled(a.y)};
        ok = ok && alphabets_[i].setup(surface(a.surface), origin, scaled(a.height), widths, map);
        alphabets_[i].set_pixel_scale(scale);
        // The point is as wide as the strip's punctuation (the toolkit's default of 10
        // pushed a tempo's tenths under the tap button next to it).
        alphabets_[i].set_dot_width(a.punctuation_width);
    }
    // Any failure drops every sprite and alphabet and leaves scale() at 0.
    if (!ok) {
        KEL_ERROR("Object initialization error.\n");
        reset();
        return false;
    }
    scale_ = scale;
    return true;
}

void PrepatchedSprites::reset() {
    sprites_.clear();
    alphabets_.clear();
    scale_ = 0;
}

const KelSprite& PrepatchedSprites::sprite(int32_t row) const {
    static const KelSprite none;
    // The static empty object outlives any caller, so a reference to it stays valid after a reset.
    return row >= 0 && row < sprite_count() ? sprites_[static_cast<std::size_t>(row)] : none;
}

const KelSpriteAlphabet& PrepatchedSprites::alphabet(int32_t n) const {
    static const KelSpriteAlphabet none;
    return n >= 0 && n < alphabet_count() ? alphabets_[static_cast<std::size_t>(n)] : none;
}
