/*
 * Tests the bitmap controls: buttons, LEDs, meters, selectors, text selectors, texts, static text
 * and scaled frames. Each test builds a Board from the fixtures, creates a control over a
 * FrameSheet, and drives it with presses, moves, keys and clicks through the board's rig. It then
 * checks the control's value, the frame that `shown_frame` reads back from the window's pixels,
 * and the log the probe parent collects. `b.take()` empties that log, so tests call it just before
 * the action under test to drop entries from creation and setup. The Letters helper gives the text
 * controls an alphabet whose glyph index can be read back from a pixel.
 */
#include <gtest/gtest.h>

#include <climits>

#include "gui/kel_keys.h"
#include "gui/kel_knob.h"
#include "gui/kel_text.h"
#include "gui/kel_utf8.h"
#include "gui/kel_window.h"
#include "tests/gui/control_fixtures.h"

using namespace kel_gui;
using namespace kel_gui_test;

namespace {

// An alphabet of 62 glyphs 4 pixels wide, glyph i painted kFrameBase + i: digits, then
// upper-case letters, then lower-case ones.
struct Letters {
    // A sheet of 62 frames, each 4 wide and 6 high, matching the widths and the height handed to
    // `setup` below.
    FrameSheet strip{4, 6, 62};
    KelSpriteAlphabet alphabet;
    Letters() {
        // Every slot starts as kNoGlyph, so a blank or any other character outside digits and
        // letters draws nothing.
        KelSpriteAlphabet::CharMap map;
        map.fill(KelSpriteAlphabet::kNoGlyph);
        for (int c = 0; c < 10; ++c)
            map['0' + c] = static_cast<int16_t>(c);
        for (int c = 0; c < 26; ++c) {
            // For example 'S' lands on 10 + 18 = 28 and 'q' on 36 + 16 = 52.
            map['A' + c] = static_cast<int16_t>(10 + c);
            map['a' + c] = static_cast<int16_t>(36 + c);
        }
        // All 62 glyphs are 4 pixels wide, so a glyph's advance is 4 plus the spacing.
        const std::vector<int32_t> widths(62, 4);
        alphabet.setup(&strip.surface, {0, 0}, 6, widths, map);
        // With a spacing of 1 each glyph advances 5 pixels. The later tests step from one glyph to
        // the next by 5 for this reason.
        alphabet.set_spacing(1);
    }
    // Mirrors the map so a test can compare a read-back pixel with the glyph it expects: 'Q' gives
    // 10 + 16 = 26 and 'e' gives 36 + 4 = 40. Only digits and letters should be passed.
    static int32_t glyph(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'Z') return 10 + c - 'A';
        return 36 + c - 'a';
    }
};

} // namespace

TEST(KelBmpButton, EachKindPressedAndReleasedInsideOrOutside) {
    // `log` is the whole sequence the probe must have heard between the two calls to take.
    struct Case {
        int32_t kind;
        bool start_on, inside;
        int32_t state_while_pressed, state_after;
        Log log;
    };
    // Kinds 0 and 1 show state 3 while held. A kind 1 drops back to 0 on release, inside or not,
    // and logs one more entry for that. Kinds 2 and 3 show 1 when held from off and 2 when held
    // from on, and flip only on a release inside.
    const Case cases[] = {
        {0, false, true, 3, 3, {"0A00:0,0", "0400:1,0", "0A01:0,0"}}, // stays on for its owner to reset
        {1, false, true, 3, 0, {"0A00:0,0", "0400:1,0", "0400:0,0", "0A01:0,0"}},
        {1, false, false, 3, 0, {"0A00:0,0", "0400:1,0", "0400:0,0", "0A01:0,0"}},
        {2, false, true, 1, 3, {"0A00:0,0", "0400:1,0", "1001:0,0", "0A01:0,0"}},
        {2, true, true, 2, 0, {"0A00:0,0", "0400:0,0", "1001:3,0", "0A01:0,0"}},
        {2, false, false, 1, 0, {"0A00:0,0", "0A01:0,0"}}, // a toggle released outside: as it was, no word
        {2, true, false, 2, 3, {"0A00:0,0", "0A01:0,0"}},
        {3, false, true, 1, 3, {"0A00:0,0", "0400:1,0", "1001:0,0", "0A01:0,0"}},
        {3, true, false, 2, 3, {"0A00:0,0", "0A01:0,0"}},
    };
    for (const Case& c : cases) {
        // A fresh board for each case, so one case's log cannot leak into the next.
        Board b;
        FrameSheet sheet(20, 10, 6);
        KelBmpButton button;
        // The button sits at (50, 50) with 20 x 10 frames, so the press at (55, 55) is inside it
        // and (200, 200) is not.
        ASSERT_TRUE(button.create(&b.probe, {50, 50}, sheet.sprite, c.kind, 2));
        button.set_value(c.start_on ? 1 : 0);
        // Drops the entries from creation and from set_value, leaving only the press and release.
        b.take();
        b.press({55, 55});
        EXPECT_EQ(button.value(), c.state_while_pressed) << c.kind;
        // The pointer is moved before the release so the button judges inside or outside from
        // where the pointer is.
        b.rig.move(c.inside ? KelPoint{60, 55} : KelPoint{200, 200});
        b.release(c.inside ? KelPoint{60, 55} : KelPoint{200, 200});
        EXPECT_EQ(button.value(), c.state_after) << c.kind;
        EXPECT_EQ(b.take(), c.log) << "kind " << c.kind << " on " << c.start_on << " inside " << c.inside;
    }
}

TEST(KelBmpButton, FramesFollowKindAndState) {
    struct Case {
        int32_t kind;
        int32_t frames[4]; // for states 0..3, first frame 1
    };
    // Kinds 0 and 1 use one frame for states 0 to 2 and the next one for 3. Kind 2 alternates
    // between two frames. Kind 3 uses three.
    const Case cases[] = {{0, {1, 1, 1, 2}}, {1, {1, 1, 1, 2}}, {2, {1, 2, 1, 2}}, {3, {1, 2, 2, 3}}};
    for (const Case& c : cases) {
        Board b;
        FrameSheet sheet(20, 10, 4);
        KelBmpButton button;
        ASSERT_TRUE(button.create(&b.probe, {50, 50}, sheet.sprite, c.kind, 1));
        for (int32_t state = 0; state < 4; ++state) {
            // The base class setter stores the raw state 0..3 and bypasses KelBmpButton's own
            // setter, which turns any nonzero value into kOn.
            button.KelControl::set_value(state);
            EXPECT_EQ(button.frame(), c.frames[state]) << c.kind << " " << state;
        }
        button.set_value(77); // any nonzero value is on
        EXPECT_EQ(button.value(), KelBmpButton::kOn);
        // After set_value the new frame is already painted: (55, 55) lies inside the button at
        // (50, 50).
        EXPECT_EQ(b.shown_frame(55, 55), c.frames[3]);
        button.set_value(0);
        EXPECT_EQ(b.shown_frame(55, 55), c.frames[0]);
        // Setting a value from code logs nothing; only user input does.
        EXPECT_TRUE(b.take().empty());
    }
}

TEST(KelLed, BreakpointsInterpolateAndAClickSaysWhetherItIsLit) {
    Board b;
    FrameSheet sheet(6, 6, 8);
    KelLed led;
    // Breakpoints pair a value with a frame. Between them the frame is interpolated and rounded
    // down. For example 48, halfway from (32, 2) to (64, 6), gives 4, and 31 gives 2 * 31 / 32 =
    // 1.94, so frame 1. Past the last breakpoint the frames run on to the last frame 7 at the
    // maximum 127, so 100 still gives 6.
    ASSERT_TRUE(led.create(&b.probe, {10, 10}, sheet.sprite, 3, {{32, 2}, {64, 6}}));
    EXPECT_EQ(led.maximum(), 127);
    struct Case {
        int32_t value, frame;
    };
    for (const Case& c :
         {Case{0, 0}, {16, 1}, {31, 1}, {32, 2}, {48, 4}, {64, 6}, {100, 6}, {127, 7}, {-5, 0}, {-20, 7}})
        EXPECT_EQ(led.frame_for(c.value), c.frame) << c.value;
    led.set_value(48);
    EXPECT_EQ(b.shown_frame(12, 12), 4);

    // Without breakpoints the maximum is the frame count less one: 8 frames give 7.
    KelLed plain;
    ASSERT_TRUE(plain.create(&b.probe, {30, 10}, sheet.sprite));
    EXPECT_EQ(plain.maximum(), 7);
    // A value above the maximum shows the last frame.
    plain.set_value(99);
    EXPECT_EQ(plain.frame(), 7);
    b.take();
    // The middle entry of each click carries 1 while the LED is lit and 0 once it is set to 0.
    b.click({32, 12});
    plain.set_value(0);
    b.click({32, 12});
    EXPECT_EQ(b.take(), (Log{"0A00:0,0", "0500:1,0", "0A01:0,0", "0A00:0,0", "0500:0,0", "0A01:0,0"}));
}

TEST(KelVuMeter, OnlyAChangeOfFrameRepaintsAndOnlyTheIndicator) {
    Board b;
    FrameSheet back(40, 20, 1);
    FrameSheet needle(10, 8, 4);
    KelVuMeter meter;
    ASSERT_TRUE(meter.create(&b.probe, {100, 100}, back.sprite, needle.sprite, {5, 6}, 99));
    // The pump clears the damage left by creation, so pending_damage holds only what the two
    // set_value calls cause.
    b.rig.gui.pump();
    meter.set_value(10); // 10 * 4 / 100: still frame 0
    EXPECT_TRUE(b.rig.window.pending_damage().empty());
    // 50 * 4 / 100 = 2, a new frame, so this one repaints.
    meter.set_value(50);
    EXPECT_EQ(meter.frame(), 2);
    ASSERT_EQ(b.rig.window.pending_damage().size(), 1u);
    // Only the needle is damaged: the meter's origin (100, 100) plus the offset {5, 6}, at the
    // needle's 10 x 8 size.
    const KelRect d = b.rig.window.pending_damage().front();
    EXPECT_EQ(d.left, 105);
    EXPECT_EQ(d.top, 106);
    EXPECT_EQ(d.width(), 10);
    EXPECT_EQ(d.height(), 8);
    EXPECT_EQ(b.shown_frame(107, 108), 2);
    EXPECT_EQ(b.shown_frame(101, 101), 0); // the background
}

TEST(KelSelector, DragsStepEveryFifteenPixelsAndTellTheNewValueFirst) {
    struct Case {
        KelAxis axis;
        bool inverted;
        KelPoint move;
        int32_t change;
    };
    // A step needs more than 15 pixels: 15 gives none, 16 gives one, 31 gives two. Upward or
    // rightward motion raises the value and `inverted` reverses that. Motion across the axis, such
    // as a vertical drag on a horizontal selector, changes nothing.
    const Case cases[] = {
        {KelAxis::Vertical, false, {0, -15}, 0},   {KelAxis::Vertical, false, {0, -16}, 1},
        {KelAxis::Vertical, false, {0, -31}, 2},   {KelAxis::Vertical, false, {0, 20}, -1},
        {KelAxis::Vertical, true, {0, -16}, -1},   {KelAxis::Horizontal, false, {16, 0}, 1},
        {KelAxis::Horizontal, false, {0, -40}, 0}, {KelAxis::Horizontal, true, {-40, 0}, 2},
    };
    for (const Case& c : cases) {
        Board b;
        FrameSheet sheet(30, 60, 10);
        KelSelector selector;
        ASSERT_TRUE(selector.create(&b.probe, {100, 100}, sheet.sprite, c.axis, c.inverted));
        // Ten frames give values 0..9.
        EXPECT_EQ(selector.maximum(), 9);
        selector.set_value(5);
        b.take();
        // (115, 130) is the centre of the 30 x 60 selector at (100, 100).
        b.press({115, 130});
        b.rig.move({115 + c.move.x, 130 + c.move.y});
        b.release({115 + c.move.x, 130 + c.move.y});
        EXPECT_EQ(selector.value(), 5 + c.change) << c.move.x << "," << c.move.y;
        // A drag that changes the value logs the new value first, then an entry carrying the
        // starting value 5. A drag that changes nothing logs only the two outer entries.
        Log expected{"0A00:0,0"};
        if (c.change) {
            expected.push_back("0300:" + std::to_string(5 + c.change) + ",0");
            expected.push_back("1001:5,0");
        }
        expected.push_back("0A01:0,0");
        EXPECT_EQ(b.take(), expected);
    }
}

TEST(KelSelector, ShiftMiddleKeysDoubleClickAndCursor) {
    Board b;
    FrameSheet sheet(30, 64, 10);
    KelSelector selector;
    // The last argument, 7, is the value a double click returns to, as the double click below
    // shows.
    ASSERT_TRUE(selector.create(&b.probe, {100, 100}, sheet.sprite, KelAxis::Vertical, false, 7));
    // Measured from the centre: the middle value there, the ends 2 pixels in.
    struct Case {
        int32_t y, value;
    };
    // Points past the ends clamp: y 0 reads like y 2, and y 63 like y 61.
    for (const Case& c : {Case{32, 5}, {2, 9}, {61, 0}, {0, 9}, {63, 0}, {20, 7}})
        EXPECT_EQ(selector.value_at({10, c.y}), c.value) << c.y;
    // A shift-click jumps straight to the value under the pointer: y 102 is 2 pixels into the
    // selector, the top end, so 9.
    b.click({110, 102}, kModShift);
    EXPECT_EQ(selector.value(), 9);
    EXPECT_EQ(b.shown_frame(110, 110), 9);
    // A double click at y 150 would read as a low value by position, but it gives the reset value
    // 7.
    b.double_click({110, 150});
    EXPECT_EQ(selector.value(), 7);
    b.take();
    // PageDown moves 7 to 2, Down moves 2 to 1 and Right moves 1 to 2. Each key logs the new
    // value, then an entry with the old one.
    b.rig.key(kKeyPageDown);
    b.rig.key(kKeyDown);
    b.rig.key(kKeyRight);
    EXPECT_EQ(b.take(), (Log{"0300:2,0", "1001:7,0", "0300:1,0", "1001:2,1", "0300:2,0", "1001:1,1"}));
    // The middle button at y 161, 61 pixels in, the bottom end, sets 0.
    b.press({110, 161}, 0, KelButton::Middle);
    b.release({110, 161}, 0, KelButton::Middle);
    b.rig.advance(200);
    EXPECT_EQ(selector.value(), 0);
    // Hovering shows a cursor along the selector's axis.
    b.rig.move({110, 110});
    EXPECT_EQ(b.rig.native()->cursors.back(), kCursorNorthSouth);
    KelSelector across;
    ASSERT_TRUE(across.create(&b.probe, {200, 100}, sheet.sprite, KelAxis::Horizontal));
    b.rig.move({210, 110});
    EXPECT_EQ(b.rig.native()->cursors.back(), kCursorWestEast);
}

TEST(KelTextSelector, EntriesOfAFixedWidthDraggedFivePixelsAStep) {
    Board b;
    Letters letters;
    FrameSheet border(3, 6, 2);
    KelTextSelector selector;
    // Entries are cut every 4 characters from the string: "SAW ", "SQR " and "TRI".
    ASSERT_TRUE(selector.create(&b.probe, {100, 100}, letters.alphabet, "SAW SQR TRI", 4, &border.sprite));
    EXPECT_EQ(selector.entry_count(), 3);
    EXPECT_EQ(selector.maximum(), 2);
    EXPECT_EQ(selector.entry(1), "SQR ");
    EXPECT_EQ(selector.entry(2), "TRI");
    // The width is 16, which is the larger of "SAW " as drawn (15) and four 4-pixel digits (16),
    // plus a 3-pixel border on each side.
    EXPECT_EQ(selector.size().width, 4 * 4 + 2 * 3);
    EXPECT_EQ(selector.size().height, 6);
    selector.set_value(1);
    EXPECT_EQ(b.shown_frame(100, 102), 0); // the left border
    // The text starts after the 3-pixel border. 'S' covers 103..106 and 'Q' starts 5 pixels later,
    // after the spacing.
    EXPECT_EQ(b.shown_frame(103, 102), Letters::glyph('S'));
    EXPECT_EQ(b.shown_frame(103 + 5, 102), Letters::glyph('Q'));
    // 100 + 3 + 16 = 119 is where the right border begins.
    EXPECT_EQ(b.shown_frame(100 + 19, 102), 1); // the right border after the text
    b.take();
    // A drag of 6 pixels upward is more than the 5 a step needs here, so the value goes from 1 to
    // 2.
    b.press({105, 103});
    b.rig.move({105, 97});
    b.release({105, 97});
    EXPECT_EQ(selector.value(), 2);
    EXPECT_EQ(b.take(), (Log{"0A00:0,0", "0300:2,0", "1001:1,0", "0A01:0,0"}));
    // At the end a key changes nothing but still tells the value, without a commit.
    b.rig.key(kKeyUp);
    EXPECT_EQ(b.take(), (Log{"0300:2,0"}));
    b.rig.move({105, 103});
    EXPECT_EQ(b.rig.native()->cursors.back(), kCursorNorthSouth);
}

// A selector is as wide as its widest entry as drawn, the spacing between its glyphs
// counted (a tempo of "120" with a spacing of 2 was cut to "12"), and never narrower than
// as many digits as an entry has characters.
TEST(KelTextSelector, WideEnoughForEveryEntryAsDrawn) {
    const struct {
        const char* entries;
        int32_t width, spacing, expected;
    } cases[] = {
        {"120", 3, 2, 3 * 4 + 2 * 2},       // three glyphs, two gaps
        {"  1 12120", 3, 2, 3 * 4 + 2 * 2}, // the widest entry decides
        {"1", 1, 2, 4},                     // one glyph: no gap
        {"AB", 2, 0, 8},
        {"12 ", 3, 1, 3 * 4},      // a blank draws nothing: three digits are the least
        {"SAW SQR TRI", 4, 1, 16}, // "SAW " measures 15
    };
    for (const auto& c : cases) {
        Board b;
        Letters letters;
        // Each case overrides the spacing of 1 that Letters sets.
        letters.alphabet.set_spacing(c.spacing);
        // The free function and a created selector must agree on the width.
        EXPECT_EQ(kel_text_selector_width(letters.alphabet, c.entries, c.width), c.expected) << c.entries;
        KelTextSelector selector;
        ASSERT_TRUE(selector.create(&b.probe, {100, 100}, letters.alphabet, c.entries, c.width));
        EXPECT_EQ(selector.size().width, c.expected) << c.entries;
        for (int32_t i = 0; i < selector.entry_count(); ++i)
            EXPECT_LE(kel_alphabet_text_width(letters.alphabet, selector.entry(i)) - c.spacing,
                      selector.size().width)
                << c.entries << " " << i;
    }
}

TEST(KelText, AccentedLettersAreFoldedForTheAlphabet) {
    // Upper-case letters fold to lower case as well, since the alphabet is matched by lower-case
    // letters here.
    EXPECT_EQ(kel_fold_accents("ÀÂÄàâä ÇçÈÉÊËèéêë ÌÎÏìîïÒÔÖòôö ÙÛÜùûüÿ"),
              "aaaaaa cceeeeeeee iiiiiioooooo uuuuuuy");
    EXPECT_EQ(kel_fold_accents("Áñ€x"), "Áñ€x"); // others are kept
    // A sequence cut off at the end becomes one mark.
    EXPECT_EQ(kel_fold_accents("a\xC3"), "a?");
    EXPECT_EQ(kel_fold_accents("\xE9t\xC0\x80\xED\xA0\x80"), "?t?????"); // a mark for every bad byte

    Board b;
    Letters letters;
    KelText text;
    ASSERT_TRUE(text.create(&b.probe, {100, 100}, "École", &letters.alphabet, 1));
    // Each glyph advances 4 + 1 + 1 = 6 pixels here. Five letters give 30, and the second letter
    // covers 106..109, which is why 107 is read.
    EXPECT_EQ(text.size().width, 5 * (4 + 1 + 1));
    EXPECT_EQ(b.shown_frame(101, 102), Letters::glyph('e'));
    EXPECT_EQ(b.shown_frame(107, 102), Letters::glyph('c'));
}

TEST(KelText, ATableNamesValuesAndOtherValuesShowTheirNumber) {
    Board b;
    Letters letters;
    KelText text;
    ASSERT_TRUE(text.create(&b.probe, {100, 100}, "", &letters.alphabet));
    text.set_strings({"Off", "On"});
    // The table is indexed by the value. Values outside it, negatives and INT32_MIN included, show
    // their decimal number, and the width follows the shown text.
    for (const auto& [value, shown] : {std::pair<int32_t, std::string>{0, "Off"},
                                       {1, "On"},
                                       {2, "2"},
                                       {-3, "-3"},
                                       {INT32_MIN, "-2147483648"}}) {
        text.set_value(value);
        EXPECT_EQ(text.text(), shown) << value;
        EXPECT_EQ(text.size().width, kel_alphabet_text_width(letters.alphabet, shown));
    }
    // A text of the interface font takes the font's height; a vertical one turns the size.
    KelText plain, upright;
    ASSERT_TRUE(plain.create(&b.probe, {10, 10}, "Volume"));
    ASSERT_TRUE(upright.create(&b.probe, {10, 40}, "Volume", nullptr, 0, true));
    EXPECT_GT(plain.size().width, plain.size().height);
    EXPECT_EQ(upright.size().width, plain.size().height);
    EXPECT_EQ(upright.size().height, plain.size().width);

    // A text of a fixed width (a file name on the panel) is cut at its edge.
    KelText name;
    ASSERT_TRUE(name.create(&b.probe, {100, 200}, "", &letters.alphabet));
    // The width stays at 12 although eight letters need 40. Glyphs advance 5 here, so A covers
    // 100..103, B covers 105..108 and C starts at 110.
    name.set_fixed_width(12);
    name.set_text("ABCDEFGH");
    EXPECT_EQ(name.size().width, 12);
    EXPECT_EQ(b.shown_frame(111, 202), Letters::glyph('C')); // C spans 110 to 113: cut at 112
    EXPECT_EQ(b.shown_frame(112, 202), -1);
}

TEST(KelText, HugeTextsAndBadBytesStayInBounds) {
    Board b;
    Letters letters;
    // 100 KiB of one letter. The garbage below has only bytes 0x80..0xFF, none of which starts a
    // valid sequence on its own.
    const std::string huge(100 * 1024, 'W');
    std::string garbage;
    for (int i = 0; i < 4096; ++i)
        garbage += static_cast<char>(0x80 + (i * 37) % 128);
    // The cast gives both pointers the same type so the braced list deduces one element type.
    for (const std::string* t : {&huge, static_cast<const std::string*>(&garbage)}) {
        KelText with, without, upright;
        ASSERT_TRUE(with.create(&b.probe, {0, 0}, *t, &letters.alphabet));
        ASSERT_TRUE(without.create(&b.probe, {0, 20}, *t));
        ASSERT_TRUE(upright.create(&b.probe, {0, 40}, *t, &letters.alphabet, 0, true));
        // The text is capped at 255 bytes and the width at the surface's largest side, whatever
        // the input.
        EXPECT_LE(with.text().size(), 255u);
        EXPECT_LE(with.size().width, KelSurface::kMaxSide);
        // Invalidating and pumping forces all three texts to be drawn with their capped contents.
        b.rig.window.invalidate();
        b.rig.gui.pump();
    }
    KelTextSelector selector;
    // A 100 KiB entry width yields no entries, and set_value then leaves the value at 0.
    ASSERT_TRUE(selector.create(&b.probe, {0, 60}, letters.alphabet, huge, 1 << 20));
    EXPECT_EQ(selector.entry_count(), 0);
    selector.set_value(5);
    EXPECT_EQ(selector.value(), 0);
    b.rig.window.invalidate();
    b.rig.gui.pump();
    KelTextSelector refused;
    // A width of 0 per entry is refused.
    EXPECT_FALSE(refused.create(&b.probe, {0, 60}, letters.alphabet, "ABC", 0));
}

TEST(KelCanvasText, ABadSequenceDoesNotStopLaterDrawing) {
    std::vector<uint32_t> pixels(20 * 20, 0);
    // 20 x 20 pixels with a row of 20 * 4 bytes.
    KelCanvas canvas(pixels.data(), 20, 20, 20 * 4);
    canvas.text(0, 10, "\xFF\xFE ok \xC3", 0xFF000000);
    canvas.text(0, 10, "\xF2\xBF\xBF\xBF \xEF\xB7\x90 \xEF\xBF\xBE", 0xFF000000); // noncharacters
    EXPECT_GT(canvas.measure("a\xE0\x80").width, 0.0);
    // The fill after the bad text must still land, and ok() must stay true, which shows the bad
    // sequences left the canvas usable.
    canvas.fill_rect({0, 0, 20, 20}, 0xFF00FF00);
    EXPECT_TRUE(canvas.ok());
    EXPECT_EQ(pixels[5 * 20 + 5], 0xFF00FF00u);
    // A 4-byte sequence past the Unicode range becomes four replacement characters, one per byte,
    // and the 'z' after it is kept.
    EXPECT_EQ(kel_valid_utf8("a\xF4\x90\x80\x80z"), "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz");
    EXPECT_TRUE(kel_is_valid_utf8("Été €"));
}

TEST(KelStaticText, AClickReachesTheParentAtTheCentreAndAHyperlinkUnderlinesWhileHovered) {
    GuiRig rig;
    std::vector<std::string> log;
    Probe parent(&log, "parent");
    // The probe parent covers the whole window, so clicks that the texts pass on reach it.
    parent.create(&rig.window, at(0, 0, 400, 300));
    KelStaticText text, link;
    ASSERT_TRUE(text.create(&parent, at(10, 10, 60, 20)));
    text.set_label("Plain");
    ASSERT_TRUE(link.create(&parent, at(10, 50, 80, 20), true));
    link.set_label("Visit");
    rig.press({12, 12}, KelButton::Left, 0, 1000);
    rig.release({12, 12}, KelButton::Left, 0, 1000);
    // The plain text spans (10, 10, 60, 20), so the parent hears the press at its centre (40, 20)
    // and not at the pointer.
    EXPECT_EQ(log.front(), "left_down parent 40,20 m0");

    rig.move({20, 55});
    EXPECT_TRUE(link.hovering());
    // While hovered the link holds the capture, so it sees the pointer leave and can drop the
    // underline and the hand cursor.
    EXPECT_EQ(rig.window.capture(), &link);
    EXPECT_EQ(rig.native()->cursors.back(), kCursorHand);
    rig.move({200, 200});
    EXPECT_FALSE(link.hovering());
    EXPECT_EQ(rig.window.capture(), nullptr);
    EXPECT_NE(rig.native()->cursors.back(), kCursorHand);
}

TEST(KelControl, SpritesThatNeverSetUpAreRefusedByEveryControl) {
    Board b;
    KelSprite none;
    KelSpriteAlphabet no_letters;
    FrameSheet good(10, 10, 2);
    KelLed led;
    KelVuMeter meter;
    KelBmpButton button;
    KelSelector selector;
    KelTextSelector text_selector;
    KelText text;
    // Each create must fail on a default-constructed sprite or alphabet, and no control may be
    // left as a child of the probe.
    EXPECT_FALSE(led.create(&b.probe, {}, none));
    EXPECT_FALSE(meter.create(&b.probe, {}, good.sprite, none, {}, 10));
    EXPECT_FALSE(button.create(&b.probe, {}, none, 2));
    // Button kinds run 0..3.
    EXPECT_FALSE(button.create(&b.probe, {}, good.sprite, 4)); // no such kind
    EXPECT_FALSE(selector.create(&b.probe, {}, none));
    EXPECT_FALSE(text_selector.create(&b.probe, {}, no_letters, "AB", 1));
    EXPECT_FALSE(text.create(&b.probe, {}, "x", &no_letters));
    EXPECT_EQ(b.probe.children().size(), 0u);
}

TEST(KelControl, FramesAreDrawnSharpAtTwiceTheScale) {
    Board b;
    // The window system reports a scale of 2, so the window's native surface is twice its logical
    // size: 100 logical pixels give 200.
    b.rig.ws.scale_value = 2;
    KelWindow doubled(b.rig.gui);
    KelWindowCreate how;
    how.rect = {0, 0, 100, 100};
    ASSERT_TRUE(doubled.create(how));
    doubled.show();
    // A sheet cut at the window's scale: frames of 3 x 3 logical pixels, 6 x 6 of its own.
    FrameSheet sheet(6, 6, 4);
    sheet.sprite.set_pixel_scale(2);
    KelLed led;
    ASSERT_TRUE(led.create(&doubled, {10, 10}, sheet.sprite));
    EXPECT_EQ(led.size().width, 3);
    led.set_value(2);
    b.rig.gui.pump();
    const auto native = b.rig.ws.state(doubled.native()->id());
    ASSERT_EQ(native->width, 200);
    // The LED at logical (10, 10), 3 wide, covers native 20..25. Each sampled pixel there shows
    // frame 2 at full resolution, and 19 and 26 fall outside it.
    for (const int32_t x : {20, 21, 25})
        for (const int32_t y : {20, 25})
            EXPECT_EQ(frame_at(*native, x, y), 2) << x << "," << y;
    EXPECT_EQ(frame_at(*native, 26, 20), -1);
    EXPECT_EQ(frame_at(*native, 19, 20), -1);
}
