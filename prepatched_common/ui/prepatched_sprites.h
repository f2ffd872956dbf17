#pragma once
// A pre-patched instrument's pictures: sprites and bitmap alphabets cut from a few large
// surfaces by tables of rows. The tables are the instrument's; this class checks them
// against the surfaces and keeps the results for the controls to copy.
//
// Threads: the interface thread only (the set is made and used under the GUI lock).
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "gui/kel_sprite.h"

// One row of a sprite table: frames of frame_width x frame_height laid out from (x, y) of
// a surface, frames_per_row to a row. `use` says what shows it; nullptr for a row kept
// for its number that no control shows.
struct SpriteRow {
    int surface;
    int32_t x, y;
    int32_t frame_width, frame_height;
    int32_t frame_count, frames_per_row;
    double dead_angle;
    const char* use;
};

// One alphabet: a strip of glyphs at (x, y), `height` tall, in the order of
// kAlphabetCharacters, with one width for each class of glyph.
struct AlphabetStrip {
    int surface;
    int32_t x, y, height;
    int32_t blank_width, digit_width, upper_width, lower_width, punctuation_width;
    const char* use;
};

// The characters of an alphabet strip, glyph by glyph: a blank, the digits, the capitals,
// the small letters and the punctuation.
constexpr std::string_view kAlphabetCharacters =
    " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz.,:;!?'\"()[]-+/*#&%=<>_@$~|^";

// The glyph widths of a strip, in the order of kAlphabetCharacters.
std::vector<int32_t> alphabet_widths(const AlphabetStrip& strip);
// The character map every strip shares.
kel_gui::KelSpriteAlphabet::CharMap alphabet_map();
// The rectangle a row covers on its surface, in 64 bits (tables are checked, not trusted).
struct SpriteArea {
    int64_t left, top, right, bottom;
};
// A row's frames cover its full rows of frames and, when the count does not fill the
// last row, the start of that row: up to two areas (the rest of the last row is free).
std::vector<SpriteArea> sprite_row_areas(const SpriteRow& row);
SpriteArea alphabet_area(const AlphabetStrip& strip);

class PrepatchedSprites {
  public:
    virtual ~PrepatchedSprites() = default;

    // Cuts every row and alphabet from the surfaces (indexed by a row's surface). The
    // tables are in logical pixels and the surfaces drawn at `scale` (1 or 2): every place,
    // size and glyph width is taken `scale` times in the source, and every sprite knows the
    // scale, so that controls lay out in logical pixels and draw the source's own pixels.
    // False, with "Object initialization error.\n" and nothing kept, when a row names no
    // surface or does not fit on its own, or the scale is neither.
    bool setup(std::span<const kel_gui::KelSurface* const> surfaces, std::span<const SpriteRow> rows,
               std::span<const AlphabetStrip> alphabets, int32_t scale = 1);
    virtual void reset();

    int32_t sprite_count() const { return static_cast<int32_t>(sprites_.size()); }
    int32_t alphabet_count() const { return static_cast<int32_t>(alphabets_.size()); }
    // An empty sprite (that draws nothing) for a row that is not there.
    const kel_gui::KelSprite& sprite(int32_t row) const;
    const kel_gui::KelSpriteAlphabet& alphabet(int32_t n) const;
    // Device pixels per table pixel (0 before a setup).
    int32_t scale() const { return scale_; }

  private:
    std::vector<kel_gui::KelSprite> sprites_;
    std::vector<kel_gui::KelSpriteAlphabet> alphabets_;
    int32_t scale_ = 0;
};
