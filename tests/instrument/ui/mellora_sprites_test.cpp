/*
 * Tests the sprite table and the MelloraSprites set built from it over a controls and a
 * backgrounds surface. The table lists 72 rows and 2 alphabet strips, with their surfaces,
 * origins, frame sizes and counts; setup cuts sprites and alphabets from the surfaces at scale 1
 * or 2. The tests check that setup succeeds only when everything fits, that used areas do not
 * overlap, that fixed rows keep their geometry, that characters map to glyphs, and that scale 2
 * doubles the pixel rectangles while sizes stay logical. A failed setup leaves the set with no
 * sprites, even after an earlier success.
 */
#include <gtest/gtest.h>

#include <numbers>
#include <string>
#include <vector>

#include "instrument/ui/mellora_sprites.h"

using namespace kel_gui;

namespace {

// One area a row or alphabet takes; the name tells which areas belong to the same row.
struct Placed {
    std::string name;
    int surface;
    SpriteArea area;
};

// Every row and alphabet something draws, with the area it takes.
std::vector<Placed> used_areas() {
    // Rows whose use is null are left out; a row can give more than one area, each placed under
    // the row's name.
    std::vector<Placed> out;
    const auto rows = mellora_sprite_rows();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].use != nullptr)
            for (const SpriteArea& area : sprite_row_areas(rows[i]))
                out.push_back({"row " + std::to_string(i), rows[i].surface, area});
    const auto alphabets = mellora_alphabet_strips();
    for (std::size_t i = 0; i < alphabets.size(); ++i)
        out.push_back({"alphabet " + std::to_string(i), alphabets[i].surface, alphabet_area(alphabets[i])});
    return out;
}

} // namespace

TEST(MelloraSprites, EveryRowAndAlphabetIsCutFromInsideItsSurface) {
    ASSERT_EQ(mellora_sprite_rows().size(), 72u);
    ASSERT_EQ(mellora_alphabet_strips().size(), 2u);
    KelSurface controls, backgrounds;
    ASSERT_TRUE(controls.create(kMelloraControlsSize.width, kMelloraControlsSize.height));
    ASSERT_TRUE(backgrounds.create(kMelloraBackgroundsSize.width, kMelloraBackgroundsSize.height));
    MelloraSprites set;
    ASSERT_TRUE(set.setup(controls, backgrounds));
    // Counts come from the table: one sprite per row and one alphabet per strip.
    EXPECT_EQ(set.sprite_count(), 72);
    EXPECT_EQ(set.alphabet_count(), 2);
    for (int32_t row = 0; row < set.sprite_count(); ++row)
        EXPECT_TRUE(set.sprite(row).ready()) << "row " << row;
    // An index outside 0..71 gives a sprite that is not ready rather than failing.
    EXPECT_FALSE(set.sprite(72).ready());
    EXPECT_FALSE(set.sprite(-1).ready());

    // One pixel short of the controls' size leaves the set unmade.
    KelSurface short_controls;
    ASSERT_TRUE(short_controls.create(kMelloraControlsSize.width, kMelloraControlsSize.height - 1));
    // Setting up the same set again with a surface one pixel too short fails and drops the sprites
    // made by the first setup.
    EXPECT_FALSE(set.setup(short_controls, backgrounds));
    EXPECT_EQ(set.sprite_count(), 0);
}

TEST(MelloraSprites, NoTwoRowsInUseShareAPixel) {
    const std::vector<Placed> areas = used_areas();
    // More than 44 areas, so the pair loop has real work to do.
    ASSERT_GT(areas.size(), 44u);
    for (std::size_t i = 0; i < areas.size(); ++i)
        for (std::size_t j = i + 1; j < areas.size(); ++j) {
            // Parts of one row may touch or overlap each other.
            if (areas[i].name == areas[j].name) continue; // the two parts of one row
            const SpriteArea& a = areas[i].area;
            const SpriteArea& b = areas[j].area;
            // Rectangles are half-open, so areas that only share an edge do not overlap: with
            // a.right == b.left, b.left < a.right is false.
            const bool overlap = areas[i].surface == areas[j].surface && a.left < b.right &&
                                 b.left < a.right && a.top < b.bottom && b.top < a.bottom;
            EXPECT_FALSE(overlap) << areas[i].name << " and " << areas[j].name;
        }
}

TEST(MelloraSprites, ThePanelsFixedRowsKeepTheirPlaces) {
    // The dead angle of the knob rows, 2π/7 ≈ 51.4°.
    const double d = 2 * std::numbers::pi / 7;
    struct Fixed {
        int row, surface, x, y, w, h, count, per_row;
        double dead;
    };
    // The knob rows stack without gaps: row 3 has 32 frames at 9 per line, so 4 lines of 80 end at
    // y 320 where row 4 starts; row 4 has 31 frames at 25 per line, so 2 lines of 31 end at 382
    // where row 5 starts. Row 55, from y 393, overlaps row 5's 382 to 404.
    const Fixed fixed[] = {
        {0, kBackgrounds, 0, 0, 587, 73, 1, 1, 0},    {1, kBackgrounds, 0, 73, 587, 360, 1, 1, 0},
        {2, kBackgrounds, 0, 434, 587, 360, 1, 1, 0}, {3, kControls, 0, 0, 84, 80, 32, 9, d},
        {4, kControls, 0, 320, 31, 31, 31, 25, d},    {5, kControls, 0, 382, 23, 22, 32, 32, d},
        {6, kControls, 219, 353, 7, 6, 2, 2, 0},      {55, kControls, 0, 393, 63, 86, 32, 12, 0},
    };
    const auto rows = mellora_sprite_rows();
    for (const Fixed& f : fixed) {
        SCOPED_TRACE(f.row);
        const SpriteRow& r = rows[static_cast<std::size_t>(f.row)];
        EXPECT_EQ(r.surface, f.surface);
        EXPECT_EQ(r.x, f.x);
        EXPECT_EQ(r.y, f.y);
        EXPECT_EQ(r.frame_width, f.w);
        EXPECT_EQ(r.frame_height, f.h);
        EXPECT_EQ(r.frame_count, f.count);
        EXPECT_EQ(r.frames_per_row, f.per_row);
        EXPECT_DOUBLE_EQ(r.dead_angle, f.dead);
    }
    EXPECT_EQ(rows[55].use, nullptr); // it lies over row 5: nothing may show it
}

TEST(MelloraSprites, AlphabetsMapDigitsLettersAndPunctuationToTheirGlyphs) {
    // Digits start at glyph 1, followed by upper case, lower case and then punctuation up to glyph
    // 90, making 91 in all; a tab has no glyph.
    const KelSpriteAlphabet::CharMap map = alphabet_map();
    EXPECT_EQ(map['0'], 1);
    EXPECT_EQ(map['9'], 10);
    EXPECT_EQ(map['A'], 11);
    EXPECT_EQ(map['Z'], 36);
    EXPECT_EQ(map['a'], 37);
    EXPECT_EQ(map['z'], 62);
    EXPECT_EQ(map['.'], 63);
    EXPECT_EQ(map['^'], 90);
    EXPECT_EQ(map['\t'], KelSpriteAlphabet::kNoGlyph);
    EXPECT_EQ(kAlphabetCharacters.size(), 91u);

    KelSurface controls, backgrounds;
    ASSERT_TRUE(controls.create(kMelloraControlsSize.width, kMelloraControlsSize.height));
    ASSERT_TRUE(backgrounds.create(kMelloraBackgroundsSize.width, kMelloraBackgroundsSize.height));
    MelloraSprites set;
    // The surfaces are blank, so these checks cover only the layout taken from the table.
    ASSERT_TRUE(set.setup(controls, backgrounds));
    for (int32_t n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        const KelSpriteAlphabet& a = set.alphabet(n);
        EXPECT_EQ(a.glyph_count(), 91);
        for (const char c : std::string_view("0Az#"))
            EXPECT_GT(a.glyph_width(c), 0) << c;
        // The dot's width comes from the strip's punctuation_width.
        EXPECT_EQ(a.glyph_width('.'),
                  mellora_alphabet_strips()[static_cast<std::size_t>(n)].punctuation_width);
        EXPECT_EQ(a.spacing(), 2);
        // A character code outside the map gives width 0.
        EXPECT_EQ(a.glyph_width(200), 0);
    }
}

TEST(MelloraSprites, AtScaleTwoEveryPlaceSizeAndWidthIsTakenTwice) {
    KelSurface controls, backgrounds, small_controls, small_backgrounds;
    ASSERT_TRUE(controls.create(kMelloraControlsSize.width * 2, kMelloraControlsSize.height * 2));
    ASSERT_TRUE(backgrounds.create(kMelloraBackgroundsSize.width * 2, kMelloraBackgroundsSize.height * 2));
    ASSERT_TRUE(small_controls.create(kMelloraControlsSize.width, kMelloraControlsSize.height));
    ASSERT_TRUE(small_backgrounds.create(kMelloraBackgroundsSize.width, kMelloraBackgroundsSize.height));
    MelloraSprites set;
    // The surfaces are twice the table size, which scale 2 needs.
    ASSERT_TRUE(set.setup(controls, backgrounds, 2));
    EXPECT_EQ(set.scale(), 2);
    const auto rows = mellora_sprite_rows();
    for (int32_t row = 0; row < set.sprite_count(); ++row) {
        const SpriteRow& r = rows[static_cast<std::size_t>(row)];
        const KelSprite& s = set.sprite(row);
        // Pixel places are doubled: row 3's first frame is 168 by 160 on the surface, while its
        // frame_size stays 84 by 80.
        EXPECT_EQ(s.origin().x, 2 * r.x) << row;
        EXPECT_EQ(s.origin().y, 2 * r.y) << row;
        EXPECT_EQ(s.frame_rect(0).width(), 2 * r.frame_width) << row;
        EXPECT_EQ(s.frame_rect(0).height(), 2 * r.frame_height) << row;
        // Controls lay out by the logical size.
        EXPECT_EQ(s.pixel_scale(), 2) << row;
        EXPECT_EQ(s.frame_size().width, r.frame_width) << row;
        EXPECT_EQ(s.frame_size().height, r.frame_height) << row;
        EXPECT_EQ(s.frame_count(), r.frame_count) << row;
    }
    const KelSpriteAlphabet& text = set.alphabet(1);
    // The glyph's rectangle on the surface is doubled, but its width and height below are not.
    EXPECT_EQ(text.char_rect('A').width(), 2 * mellora_alphabet_strips()[1].upper_width);
    EXPECT_EQ(text.char_rect('A').height(), 2 * mellora_alphabet_strips()[1].height);
    // Widths, advances, the dot and the spacing are logical.
    EXPECT_EQ(text.glyph_width('A'), mellora_alphabet_strips()[1].upper_width);
    EXPECT_EQ(text.glyph_height(), mellora_alphabet_strips()[1].height);
    EXPECT_EQ(text.dot_width(), mellora_alphabet_strips()[1].punctuation_width);
    EXPECT_EQ(text.spacing(), 2);
    // Surfaces of scale 1 cannot hold the table at scale 2; no scale but 1 and 2 is taken.
    EXPECT_FALSE(set.setup(small_controls, small_backgrounds, 2));
    EXPECT_EQ(set.sprite_count(), 0);
    // Only scales 1 and 2 are accepted: 0, 3 and -1 are refused, even on surfaces that fit scale
    // 2.
    for (const int32_t scale : {0, 3, -1})
        EXPECT_FALSE(set.setup(controls, backgrounds, scale)) << scale;
}
