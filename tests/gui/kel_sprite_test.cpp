/*
 * Tests sprites and sprite alphabets cut from a 100 x 60 source in which every pixel encodes its
 * own coordinates, so each painted target pixel shows exactly which source pixel was copied.
 * SpriteRig builds that source, a 40 x 40 target, a 32-frame knob strip laid nine to a row, and a
 * four-glyph alphabet just below the strip. expect_painted requires the target to hold a source
 * window inside one rectangle and zero everywhere else. The cases cover frame clamping and layout,
 * clipping, glyph widths and advances, copies that keep their own state, refused setups that leave
 * nothing drawable, and drawing into a scaled canvas with and without compositing.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "gui/kel_sprite.h"

using namespace kel_gui;

namespace {

// Each source pixel names where it came from: opaque, x in green, y in blue.
uint32_t marked(int32_t x, int32_t y) {
    // Only the low 8 bits of x and y are kept. The source is at most 100 by 60, so no two of its
    // pixels share a value, and the alpha is always FF.
    return 0xFF000000u | (static_cast<uint32_t>(x & 0xFF) << 8) | static_cast<uint32_t>(y & 0xFF);
}

// A 100 x 60 source: a knob-like strip of 32 frames of 10 x 10 at (5, 10), nine to a row,
// and below it an alphabet strip of four glyphs ".", "A", "B" and a blank one, 8 tall.
struct SpriteRig {
    KelSurface source;
    KelSurface target;
    KelSprite knob;
    KelSpriteAlphabet letters;
    // These are the strip widths of ".", "A", "B" and the blank glyph. Each glyph starts where the
    // one before ends, so "B" starts at x 3 + 5 = 8.
    static constexpr int32_t kWidths[] = {3, 5, 7, 0};

    SpriteRig() {
        // The pixels are row-major. A row stride of 400 bytes is 100 pixels of 4 bytes.
        std::vector<uint32_t> p(100 * 60);
        for (int32_t y = 0; y < 60; ++y)
            for (int32_t x = 0; x < 100; ++x)
                p[static_cast<std::size_t>(y * 100 + x)] = marked(x, y);
        EXPECT_TRUE(source.create_from({p.data(), 100, 60, 400}));
        EXPECT_TRUE(target.create(40, 40));
        // Thirty-two frames at nine a row need four rows, which reach from y 10 to 50; the columns
        // reach from x 5 to 95. This leaves y 50..58 free for the alphabet strip. The last
        // argument is a dead angle of 2π/7.
        EXPECT_TRUE(knob.setup(&source, {5, 10}, {10, 10}, 32, 9, 2 * std::numbers::pi / 7));
        EXPECT_TRUE(letters.setup(&source, {0, 50}, 8, kWidths, map()));
    }

    static KelSpriteAlphabet::CharMap map() {
        // Codes without a glyph keep kNoGlyph; only the four characters below are mapped.
        KelSpriteAlphabet::CharMap m;
        m.fill(KelSpriteAlphabet::kNoGlyph);
        m['.'] = 0;
        m['A'] = 1;
        m['B'] = 2;
        m[' '] = 3;
        return m;
    }

    // The target holds exactly `painted`, taken from the source starting at `from`.
    void expect_painted(const KelRect& painted, KelPoint from) const {
        for (int32_t y = 0; y < 40; ++y)
            for (int32_t x = 0; x < 40; ++x) {
                const bool in =
                    x >= painted.left && x < painted.right && y >= painted.top && y < painted.bottom;
                const uint32_t want = in ? marked(from.x + x - painted.left, from.y + y - painted.top) : 0u;
                // An ASSERT inside a void helper returns at the first wrong pixel rather than
                // flooding the output.
                ASSERT_EQ(target.pixel(x, y), want) << "at " << x << "," << y;
            }
    }
};

constexpr KelRect kAll{0, 0, 40, 40};

// The source's corner of the knob's frame n: nine frames to a row.
KelPoint knob_frame(int32_t n) {
    // Frame 10 is column 10 % 9 = 1 and row 10 / 9 = 1, which gives corner (15, 20).
    return {5 + (n % 9) * 10, 10 + (n / 9) * 10};
}

} // namespace

TEST(KelSprite, FramesAreChosenWithinTheStripAndDrawnInsideTheClip) {
    struct Case {
        const char* what;
        std::function<void(SpriteRig&)> draw;
        KelRect painted;
        KelPoint from;
    };
    // Clip arithmetic in these cases: frame 4 drawn at (15, 14) under a 20 x 20 clip keeps its
    // top-left 5 x 6. A frame drawn at (-4, -6) shows its part from source offset (4, 6). A
    // context clipped to x 5..8 cuts frame 1, drawn at (3, 3), to start 2 pixels into the frame on
    // each axis.
    const Case cases[] = {
        {"frame 40 of 32 shows the last",
         [](SpriteRig& r) {
             r.knob.select_frame(40);
             EXPECT_EQ(r.knob.current_frame(), 31);
             r.knob.draw(r.target, kAll, {2, 3});
         },
         {2, 3, 12, 13},
         knob_frame(31)},
        {"frame -3 shows the first",
         [](SpriteRig& r) {
             r.knob.select_frame(-3);
             EXPECT_EQ(r.knob.current_frame(), 0);
             r.knob.draw(r.target, kAll, {2, 3});
         },
         {2, 3, 12, 13},
         knob_frame(0)},
        {"frame 10 at nine a row lies in the second row, second column",
         [](SpriteRig& r) {
             r.knob.select_frame(10);
             r.knob.draw(r.target, kAll, {0, 0});
         },
         {0, 0, 10, 10},
         {15, 20}},
        {"no frame chosen draws the first",
         [](SpriteRig& r) { r.knob.draw(r.target, kAll); },
         {0, 0, 10, 10},
         knob_frame(0)},
        {"a frame wholly outside the clip draws nothing",
         [](SpriteRig& r) {
             r.knob.draw(r.target, {0, 0, 20, 20}, {25, 5});
         },
         {},
         {}},
        {"a frame across the clip's corner draws the part inside",
         [](SpriteRig& r) {
             r.knob.select_frame(4);
             r.knob.draw(r.target, {0, 0, 20, 20}, {15, 14});
         },
         {15, 14, 20, 20},
         knob_frame(4)},
        {"a frame starting left of and above the target draws its lower right part",
         [](SpriteRig& r) {
             r.knob.draw_frame(r.target, kAll, 2, {-4, -6});
         },
         {0, 0, 6, 4},
         {knob_frame(2).x + 4, knob_frame(2).y + 6}},
        {"a context draws inside its own clip",
         [](SpriteRig& r) {
             auto c = r.target.context({5, 5, 8, 40});
             c->draw_sprite_frame(r.knob, 1, {3, 3});
         },
         {5, 5, 8, 13},
         {knob_frame(1).x + 2, knob_frame(1).y + 2}},
        {"a glyph is drawn at the pen",
         [](SpriteRig& r) {
             auto c = r.target.context();
             // 'B' is 7 wide with the default spacing of 2, so the pen advances by 9. The glyph
             // covers x 1..8 and y 2..10 and is taken from source (8, 50).
             EXPECT_EQ(c->draw_char(r.letters, 'B', {1, 2}), 7 + 2);
         },
         {1, 2, 8, 10},
         {8, 50}},
        {"code 200 is 0 wide and draws nothing",
         [](SpriteRig& r) {
             // Code 200, code 128, a signed char of -56 and the unmapped 'Z' all have width 0 and
             // must leave the target blank.
             EXPECT_EQ(r.letters.glyph_width(200), 0);
             auto c = r.target.context();
             EXPECT_EQ(c->draw_char(r.letters, 200, {1, 2}), 0);
             c->draw_char(r.letters, 128, {1, 2});
             c->draw_char(r.letters, -56, {1, 2}); // a signed char of 200
             c->draw_char(r.letters, 'Z', {1, 2}); // not in the map
         },
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SpriteRig rig;
        // Each case gets a fresh rig, so selections and paint do not carry over between cases.
        c.draw(rig);
        rig.expect_painted(c.painted, c.from);
    }
}

TEST(KelSprite, ACopyChoosesItsFrameOnItsOwn) {
    SpriteRig rig;
    rig.knob.select_frame(3);
    KelSprite copy;
    // copy_from takes the source, the layout and the dead angle. After that the copy's frame
    // selection is its own: frame 20 is column 2, so the copy starts at x 25.
    copy.copy_from(rig.knob);
    copy.select_frame(20);
    EXPECT_EQ(rig.knob.current_frame(), 3);
    EXPECT_EQ(copy.current_frame(), 20);
    EXPECT_EQ(copy.source_rect().left, knob_frame(20).x);
    EXPECT_DOUBLE_EQ(copy.dead_angle(), 2 * std::numbers::pi / 7);

    KelSpriteAlphabet letters;
    // Spacing belongs to each alphabet. The copy set to 5 advances 'A' by 5 + 5, while the
    // original keeps the default 2.
    letters.copy_from(rig.letters);
    letters.set_spacing(5);
    EXPECT_EQ(letters.advance('A'), 5 + 5);
    EXPECT_EQ(rig.letters.advance('A'), 5 + 2);
}

TEST(KelSpriteAlphabet, WidthsComeFromTheStripWithTheDotAndSpacingOfTheirOwn) {
    SpriteRig rig;
    EXPECT_EQ(rig.letters.glyph_count(), 4);
    EXPECT_EQ(rig.letters.glyph_height(), 8);
    EXPECT_EQ(rig.letters.glyph_width('A'), 5);
    EXPECT_EQ(rig.letters.glyph_width('B'), 7);
    EXPECT_EQ(rig.letters.glyph_width(' '), 0);
    // The dot reports 10 even though its strip is 3 wide; only set_dot_width changes what is
    // reported.
    EXPECT_EQ(rig.letters.glyph_width('.'), 10);
    EXPECT_EQ(rig.letters.glyph_width(128), 0);
    EXPECT_EQ(rig.letters.glyph_rect(2).left, 3 + 5); // each glyph starts where the last ends
    // Each character contributes its width plus the spacing of 2: 7 + 9 + 12 = 28.
    EXPECT_EQ(rig.letters.text_width("AB."), (5 + 2) + (7 + 2) + (10 + 2));
    rig.letters.set_dot_width(4);
    EXPECT_EQ(rig.letters.glyph_width('.'), 4);
}

TEST(KelSprite, BadTablesAreRefusedAndARefusedSpriteDrawsNothing) {
    SpriteRig rig;
    struct Case {
        const char* what;
        KelPoint origin;
        KelSize frame;
        int32_t count, per_row;
        double dead;
    };
    const double nan = std::nan("");
    // The rejected placements: origin y 25 plus four rows of 10 gives 65, which is past 60. Origin
    // x 11 plus nine columns of 10 gives 101, which is past 100. In the huge cases the size
    // products exceed the int32 range. A NaN, negative or π dead angle is refused, while 2π/7 is
    // accepted above.
    const Case cases[] = {
        {"frame of zero width", {0, 0}, {0, 10}, 4, 4, 0},
        {"frame of negative height", {0, 0}, {10, -10}, 4, 4, 0},
        {"no frames", {0, 0}, {10, 10}, 0, 4, 0},
        {"negative frames", {0, 0}, {10, 10}, -3, 4, 0},
        {"no frames a row", {0, 0}, {10, 10}, 4, 0, 0},
        {"huge frames", {0, 0}, {INT32_MAX, INT32_MAX}, 4, 2, 0},
        {"huge count", {0, 0}, {1, 1}, INT32_MAX, 1, 0},
        {"huge row past the edge", {0, 0}, {1000000, 1}, INT32_MAX, INT32_MAX, 0},
        {"origin to the left", {-1, 0}, {10, 10}, 4, 4, 0},
        {"last row below the source", {5, 25}, {10, 10}, 32, 9, 0},
        {"row past the right edge", {11, 0}, {10, 10}, 9, 9, 0},
        {"dead angle not a number", {0, 0}, {10, 10}, 4, 4, nan},
        {"dead angle negative", {0, 0}, {10, 10}, 4, 4, -0.1},
        {"dead angle leaving no travel", {0, 0}, {10, 10}, 4, 4, std::numbers::pi},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KelSprite s;
        EXPECT_FALSE(s.setup(&rig.source, c.origin, c.frame, c.count, c.per_row, c.dead));
        EXPECT_FALSE(s.ready());
        s.select_frame(5);
        s.draw(rig.target, kAll);
        s.draw_frame(rig.target, kAll, 3, {0, 0});
        // A refused sprite ignores select_frame and the draws, and reports -1 for its frame.
        EXPECT_EQ(s.current_frame(), -1);
    }
    KelSprite none;
    EXPECT_FALSE(none.setup(nullptr, {0, 0}, {1, 1}, 1, 1));
    KelSurface empty;
    EXPECT_FALSE(none.setup(&empty, {0, 0}, {1, 1}, 1, 1));
    // A strip filling the source to its last pixel is fine.
    EXPECT_TRUE(none.setup(&rig.source, {0, 0}, {10, 10}, 60, 10));

    // A sprite whose source went away afterwards draws nothing.
    rig.source.free();
    rig.knob.draw(rig.target, kAll);
    rig.expect_painted({}, {});
}

TEST(KelSpriteAlphabet, BadStripsAndMapsAreRefused) {
    SpriteRig rig;
    const std::vector<int32_t> good{3, 5, 7, 0};
    auto past = SpriteRig::map();
    // Index 4 is one past the last of the four glyphs, 0..3.
    past['C'] = 4; // one past the last glyph
    auto below = SpriteRig::map();
    below['C'] = -2;
    struct Case {
        const char* what;
        KelPoint origin;
        int32_t height;
        std::vector<int32_t> widths;
        KelSpriteAlphabet::CharMap map;
    };
    // The rejected strips: origin x 90 plus widths of 15 gives 105, which is past 100. Origin y 55
    // plus a height of 8 gives 63, which is past 60. The two INT32_MAX widths add up beyond the
    // int32 range.
    const Case cases[] = {
        {"a map entry past the glyphs", {0, 50}, 8, good, past},
        {"a negative map entry", {0, 50}, 8, good, below},
        {"no glyphs", {0, 50}, 8, {}, SpriteRig::map()},
        {"a negative width", {0, 50}, 8, {3, -5, 7, 0}, SpriteRig::map()},
        {"a strip past the right edge", {90, 50}, 8, good, SpriteRig::map()},
        {"widths adding up past any edge", {0, 50}, 8, {INT32_MAX, INT32_MAX, 1, 0}, SpriteRig::map()},
        {"a strip below the source", {0, 55}, 8, good, SpriteRig::map()},
        {"no height", {0, 50}, 0, good, SpriteRig::map()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KelSpriteAlphabet a;
        EXPECT_FALSE(a.setup(&rig.source, c.origin, c.height, c.widths, c.map));
        EXPECT_EQ(a.glyph_count(), 0);
        EXPECT_EQ(a.glyph_width('A'), 0);
        a.draw_char(rig.target, kAll, 'A', {0, 0});
    }
    // Every refused alphabet's draw_char left the target blank.
    rig.expect_painted({}, {});
}

// A window's picture at scale 2 over a set cut at scale 2: frames land pixel for pixel at
// twice their logical place, clipped by the canvas; a tiled band repeats its frame; a
// see-through frame composites, an opaque one copies.
TEST(KelSprite, FramesDrawnIntoAWindowsPictureLandPixelForPixelAtTheScale) {
    KelSurface source;
    ASSERT_TRUE(source.create(8, 4));
    {
        auto c = source.context();
        c->fill_rect({0, 0, 4, 4}, 0xFF102030);
        c->fill_rect({4, 0, 8, 4}, 0xFF405060);
        // The source's left half is one colour and its right half another, with a third colour in
        // the right half's lower-right 2 x 2. At scale 2 each 4 x 4 frame is 2 x 2 logical pixels.
        c->fill_rect({6, 2, 8, 4}, 0xFFA0B0C0); // a corner that tells a frame's orientation
    }
    KelSprite sprite;
    ASSERT_TRUE(sprite.setup(&source, {0, 0}, {4, 4}, 2, 2)); // frames of 2 x 2 logical pixels at scale 2
    const int32_t w = 20, h = 12;
    std::vector<uint32_t> picture(static_cast<std::size_t>(w * h), 0xFF000000u);
    const auto at = [&](int32_t x, int32_t y) { return picture[static_cast<std::size_t>(y * w + x)]; };
    {
        // The arguments are pixels, width, height, stride in bytes and scale. Logical coordinates
        // are doubled on the device.
        KelCanvas canvas(picture.data(), w, h, w * 4, 2);
        // Frame 1 is source x 4..8, so device (2, 2) gets its top-left colour and (5, 5) its
        // marked corner.
        sprite.draw_frame(canvas, 1, {1, 1}); // device (2, 2) to (6, 6)
        // The logical clip of 9 x 6 becomes device 18 x 12, so the frame at device x 16..20 keeps
        // only x 16..18.
        canvas.push({0, 0}, {0, 0, 9, 6});    // clipped at device x 18, y 12
        sprite.draw_frame(canvas, 1, {8, 4}); // device (16, 8) to (20, 12): half of it shows
        canvas.pop();
        // Frame 0 is one colour and 4 device pixels wide. Tiling device x 0..6 repeats it one and
        // a half times, and row 10 is outside the band.
        sprite.tile_frame(canvas, 0, {0, 4, 3, 5}); // device (0, 8) to (6, 10): one and a half frames
    }
    EXPECT_EQ(at(1, 1), 0xFF000000u);
    EXPECT_EQ(at(2, 2), 0xFF405060u);
    EXPECT_EQ(at(5, 5), 0xFFA0B0C0u);
    EXPECT_EQ(at(6, 6), 0xFF000000u);
    EXPECT_EQ(at(16, 8), 0xFF405060u);
    EXPECT_EQ(at(17, 11), 0xFF405060u);
    EXPECT_EQ(at(18, 10), 0xFF000000u); // outside the clip
    EXPECT_EQ(at(0, 8), 0xFF102030u);
    EXPECT_EQ(at(5, 9), 0xFF102030u);
    EXPECT_EQ(at(6, 9), 0xFF000000u);
    EXPECT_EQ(at(0, 10), 0xFF000000u);

    // Half-covered pixels: composited over when see-through, copied otherwise.
    KelSurface glass;
    ASSERT_TRUE(glass.create(2, 2));
    {
        auto c = glass.context();
        c->fill_rect({0, 0, 2, 2}, 0x80FF0000);
    }
    KelSprite pane;
    ASSERT_TRUE(pane.setup(&glass, {0, 0}, {2, 2}, 1, 1));
    // The expected values are built from the pixel as read back from the glass rather than from
    // the value that was filled.
    const uint32_t half_red = glass.pixel(0, 0);
    for (const bool see_through : {true, false}) {
        glass.set_see_through(see_through);
        std::fill(picture.begin(), picture.end(), 0xFF0000FFu);
        KelCanvas canvas(picture.data(), w, h, w * 4, 2);
        pane.draw_frame(canvas, 0, {0, 0});
        // This is the destination's blue of 255 scaled by what the source's alpha leaves
        // uncovered, rounded; for alpha 0x80 it is (255 * 127 + 127) / 255 = 127. The see-through
        // expectation adds the source's channels unscaled and keeps red and green from the source,
        // since the blue background has none.
        const uint32_t blue_left = (255u * (255u - (half_red >> 24)) + 127u) / 255u;
        if (see_through)
            EXPECT_EQ(at(0, 0), 0xFF000000u | (half_red & 0x00FFFF00u) | ((half_red & 0xFFu) + blue_left))
                << std::hex << at(0, 0);
        else
            EXPECT_EQ(at(0, 0), half_red);
    }
}
