/*
 * Exercises the stock widgets (push button, check box, tab order, text wrapping, edit box and
 * combo box) by driving a GuiRig with synthetic presses, moves, wheel turns and key-down events.
 * Each test then reads widget state, callbacks, parent notes and the fake native window. Each
 * test, and each table case, builds its own rig and widgets. The two helpers below turn text into
 * key events the way the window system delivers them, so a typed character arrives with both a key
 * code and its UTF-8 bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "gui/kel_control.h"
#include "gui/kel_edit.h"
#include "gui/kel_keys.h"
#include "gui/kel_list_view.h"
#include "gui/kel_lists.h"
#include "gui/kel_widgets.h"
#include "tests/gui/fake_window_system.h"

using namespace kel_gui;
using namespace kel_gui_test;

namespace {

// A key as the window system delivers it: its code and the characters it types.
void type_key(GuiRig& rig, uint32_t key, const char* text = "", uint32_t mods = 0) {
    // Starts from the rig's key-down event so the target and the other fields are filled in. It
    // then copies at most sizeof e.text - 1 bytes of text, so the copy never writes the buffer's
    // last byte; longer text is cut off.
    KelEvent e = rig.event(KelEventType::KeyDown);
    e.key = key;
    e.modifiers = mods;
    std::memcpy(e.text, text, std::min(std::strlen(text), sizeof e.text - 1));
    rig.send(e);
}

// Splits a UTF-8 string into whole characters and sends each one as a single key-down carrying
// that character's bytes, so a multi-byte character such as é arrives as one event rather than one
// per byte.
void type_text(GuiRig& rig, const char* utf8) {
    for (const char* p = utf8; *p;) {
        std::size_t n = 1;
        // Continuation bytes have the form 10xxxxxx, so this counts the run after the lead byte;
        // for "\xC3\xA9", n becomes 2. The terminating zero fails the test, so the run stops at
        // the string's end.
        while ((static_cast<unsigned char>(p[n]) & 0xC0) == 0x80)
            ++n;
        // Zero-filled so the copied character is null-terminated for type_key's strlen.
        char one[8] = {};
        std::memcpy(one, p, n);
        const char c = one[0];
        uint32_t key = 0;
        // A lower-case letter gets the upper-case key code ('h' gives 'H'), the codes the tests
        // use for letter keys such as 'A' and 'X'. A space gets kKeySpace. Every other character,
        // é included, is sent with key code 0 and only its text.
        if (c >= 'a' && c <= 'z') key = static_cast<uint32_t>(c - 32);
        if (c == ' ') key = kKeySpace;
        type_key(rig, key, one);
        p += n;
    }
}

} // namespace

// A press shows the button down; dragging off shows it up again, and a release away from it is no
// click. A full press and release over it clicks once and gives it the focus. While it is focused,
// Space and Enter each click it, other keys do not, and a disabled button ignores even a direct
// click().
TEST(KelPushButton, AClickCountsOnlyWhenReleasedOverTheButtonAndKeysPressTheFocusedOne) {
    GuiRig rig;
    KelPushButton button;
    button.create(&rig.window, at(10, 10, 80, 24, 7));
    int clicks = 0;
    button.on_click = [&] { ++clicks; };

    rig.press({20, 20});
    EXPECT_TRUE(button.pressed());
    rig.move({200, 200}); // dragged off: shown up again
    EXPECT_FALSE(button.pressed());
    rig.release({200, 200});
    EXPECT_EQ(clicks, 0);

    rig.press({20, 20}, KelButton::Left, 0, 1000);
    rig.release({21, 21}, KelButton::Left, 0, 1010);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(button.has_focus());

    rig.key(kKeySpace);
    rig.key(kKeyEnter);
    rig.key('A'); // other keys go on
    // One click from the mouse, one from Space and one from Enter.
    EXPECT_EQ(clicks, 3);

    button.enable(false);
    button.click();
    EXPECT_EQ(clicks, 3);
}

// A click turns the box on, Space turns it off, and a press whose release lands outside changes
// nothing, so on_change hears exactly true then false. The parent's last note is kNotifyClicked,
// with value1 equal to the 3 passed as at()'s last argument. Its value2 is 0, matching the last
// state heard, false.
TEST(KelCheckBox, SpaceAndAClickToggleItAndTellTheParentTheNewState) {
    GuiRig rig;
    Probe parent;
    parent.create(&rig.window, at(0, 0, 300, 200));
    KelCheckBox box;
    box.create(&parent, at(10, 10, 120, 20, 3));
    std::vector<bool> heard;
    box.on_change = [&](bool on) { heard.push_back(on); };

    rig.press({15, 15});
    rig.release({15, 15});
    rig.key(kKeySpace);
    rig.press({15, 15}, KelButton::Left, 0, 5000);
    rig.release({250, 150}, KelButton::Left, 0, 5010); // released outside: no toggle
    EXPECT_EQ(heard, (std::vector<bool>{true, false}));
    ASSERT_FALSE(parent.notes.empty());
    EXPECT_EQ(parent.notes.back().code, kNotifyClicked);
    EXPECT_EQ(parent.notes.back().value1, 3);
    EXPECT_EQ(parent.notes.back().value2, 0);
}

// The group box itself takes no place in the order, but its check box does. The check box comes
// ahead of a because the group was created before a. The disabled and hidden buttons are left out,
// and kel_focus_next walks this list, wrapping at both ends.
TEST(KelTabOrder, TabWalksTheFocusableShownEnabledWidgetsInCreationOrderRoundTheEnds) {
    GuiRig rig;
    KelGroupBox group;
    group.create(&rig.window, at(0, 0, 300, 200));
    KelPushButton a, b_disabled, c, d_hidden;
    KelCheckBox inner;
    a.create(&rig.window, at(0, 210, 50, 20));
    inner.create(&group, at(10, 20, 100, 20));
    b_disabled.create(&rig.window, at(60, 210, 50, 20));
    c.create(&rig.window, at(120, 210, 50, 20));
    d_hidden.create(&rig.window, at(180, 210, 50, 20));
    b_disabled.enable(false);
    d_hidden.hide();

    EXPECT_EQ(kel_tab_order(rig.window), (std::vector<KelActiveRect*>{&inner, &a, &c}));
    struct Step {
        bool backward;
        KelActiveRect* expected;
    };
    // Nothing has the focus at first, so the first forward step lands on inner. A forward step
    // from c wraps to inner; a backward step from inner wraps to c and the next goes to a.
    const Step steps[] = {{false, &inner}, {false, &a}, {false, &c}, {false, &inner}, {true, &c}, {true, &a}};
    for (const Step& s : steps) {
        EXPECT_TRUE(kel_focus_next(rig.window, s.backward));
        EXPECT_TRUE(s.expected->has_focus());
    }
}

// Wraps a paragraph, an empty paragraph, and a word wider than 80 pixels followed by a bad byte.
// It checks the width bound on every line rather than exact break positions.
TEST(KelWrapText, LinesFitTheWidthBreakingAtSpacesThenInsideLongWords) {
    const int32_t width = 80;
    const auto lines =
        kel_wrap_text("one two three four five six seven\n\nxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx \xff", width);
    ASSERT_GE(lines.size(), 5u);
    for (const std::string& l : lines)
        EXPECT_LE(kel_measure_text(l).width, width) << l;
    // rfind with start position 0 can only match at the start, so this checks that the first line
    // begins with "one two".
    EXPECT_EQ(lines.front().rfind("one two", 0), 0u);
    // The "\n\n" leaves an empty line between the two paragraphs.
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::string()), lines.end()); // the empty paragraph
    EXPECT_EQ(lines.back(), "\xEF\xBF\xBD");                                      // the bad byte, marked
    std::string joined;
    for (const std::string& l : lines)
        joined += l;
    // The long word holds 32 x characters and "six" one more, so a total of 33 shows that
    // splitting the word inside itself lost nothing.
    EXPECT_EQ(std::count(joined.begin(), joined.end(), 'x'), 33); // nothing of the long word (nor "six") lost
}

// --- the edit box ---

struct EditRig : GuiRig {
    // One edit box per rig. The label supplies its starting text, and the box is focused so the
    // rig's keys reach it. A multi-line box is 120 pixels tall, a single-line one 22.
    KelEditBox edit;
    explicit EditRig(bool multiline = false, const char* text = "") {
        KelRectCreate how = at(10, 10, 200, multiline ? 120 : 22);
        how.label = text;
        edit.create(&window, how, multiline);
        edit.take_focus();
    }
};

// Each case makes a fresh box, sets anchor and caret, sends the keys and checks the text and both
// selection ends. Offsets are in bytes: in "a\xC3\xA9z", é takes bytes 1 and 2, so Left from 3
// goes to 1 and Backspace from 3 removes both bytes. In "abc\nx\nabc", Down from offset 2 passes
// through the one-character line, and the second Down lands at offset 8, column 2 again, so the
// wanted column survives the short line.
TEST(KelEditBox, KeysMoveSelectAndEditByWholeCharacters) {
    struct Case {
        const char* name;
        bool multiline;
        const char* text;
        std::size_t anchor, caret; // before
        std::vector<std::pair<uint32_t, uint32_t>> keys;
        const char* after;
        std::size_t after_anchor, after_caret;
    };
    const char* e_acute = "a\xC3\xA9z"; // a é z
    const Case cases[] = {
        {"left over a two-byte character", false, e_acute, 3, 3, {{kKeyLeft, 0}}, e_acute, 1, 1},
        {"right over it", false, e_acute, 1, 1, {{kKeyRight, 0}}, e_acute, 3, 3},
        {"backspace removes all its bytes", false, e_acute, 3, 3, {{kKeyBackspace, 0}}, "az", 1, 1},
        {"delete removes it", false, e_acute, 1, 1, {{kKeyDelete, 0}}, "az", 1, 1},
        {"shift extends",
         false,
         "abcd",
         1,
         1,
         {{kKeyRight, kModShift}, {kKeyRight, kModShift}},
         "abcd",
         1,
         3},
        {"left collapses a selection to its start", false, "abcd", 1, 3, {{kKeyLeft, 0}}, "abcd", 1, 1},
        {"home and end", false, "abcd", 2, 2, {{kKeyHome, 0}, {kKeyEnd, kModShift}}, "abcd", 0, 4},
        {"control+right goes by words", false, "one two", 0, 0, {{kKeyRight, kModControl}}, "one two", 4, 4},
        {"control+backspace removes a word",
         false,
         "one two",
         7,
         7,
         {{kKeyBackspace, kModControl}},
         "one ",
         4,
         4},
        {"control+A then delete", false, "abcd", 0, 0, {{'A', kModControl}, {kKeyDelete, 0}}, "", 0, 0},
        {"enter in one line does nothing", false, "ab", 1, 1, {{kKeyEnter, 0}}, "ab", 1, 1},
        {"enter in several lines breaks", true, "ab", 1, 1, {{kKeyEnter, 0}}, "a\nb", 2, 2},
        {"down keeps the column",
         true,
         "abc\nx\nabc",
         2,
         2,
         {{kKeyDown, 0}, {kKeyDown, 0}},
         "abc\nx\nabc",
         8,
         8},
        {"up from the first line stays", true, "abc\nabc", 1, 1, {{kKeyUp, 0}}, "abc\nabc", 1, 1},
        {"home goes to the line's start", true, "abc\nabc", 6, 6, {{kKeyHome, 0}}, "abc\nabc", 4, 4},
        {"control+end goes to the text's end",
         true,
         "abc\nabc",
         0,
         0,
         {{kKeyEnd, kModControl}},
         "abc\nabc",
         7,
         7},
    };
    for (const Case& c : cases) {
        EditRig rig(c.multiline, c.text);
        // select takes the anchor first and the caret second. When they differ the range is a
        // selection, as in "left collapses a selection to its start", where 1 to 3 becomes 1.
        rig.edit.select(c.anchor, c.caret);
        for (const auto& [key, mods] : c.keys)
            rig.key(key, mods);
        EXPECT_EQ(rig.edit.text(), c.after) << c.name;
        EXPECT_EQ(rig.edit.anchor(), c.after_anchor) << c.name;
        EXPECT_EQ(rig.edit.caret(), c.after_caret) << c.name;
    }
}

// A plain 'X' is bound as a shortcut, yet typing "hix" puts an x in the box, so text keys reach
// the focused box before accelerators. Seven characters typed give seven on_change calls, each é
// counting once. A Backspace after moving the caret starts a new undo step; Control+Z undoes it
// and a second Control+Z redoes it. Typing "abc" after set_text is undone as one step, back to the
// empty text.
TEST(KelEditBox, TypingGoesToTheBoxBeforeShortcutsAndUndoesAsOneStep) {
    EditRig rig;
    rig.window.menu_bar().accelerators.push_back({'X', 0, 501}); // a plain letter as a shortcut
    int changes = 0;
    rig.edit.on_change = [&] { ++changes; };
    type_text(rig, "hix \xC3\xA9t\xC3\xA9");
    EXPECT_EQ(rig.edit.text(), "hix \xC3\xA9t\xC3\xA9");
    EXPECT_EQ(changes, 7);

    // Left puts the caret before the last é, so Backspace removes the t.
    rig.key(kKeyLeft);
    rig.key(kKeyBackspace); // a new step
    EXPECT_EQ(rig.edit.text(), "hix \xC3\xA9\xC3\xA9");
    rig.key('Z', kModControl);
    EXPECT_EQ(rig.edit.text(), "hix \xC3\xA9t\xC3\xA9");
    rig.key('Z', kModControl); // undoing again redoes
    EXPECT_EQ(rig.edit.text(), "hix \xC3\xA9\xC3\xA9");

    rig.edit.set_text("");
    type_text(rig, "abc");
    rig.key('Z', kModControl); // typing in a row is one step
    EXPECT_EQ(rig.edit.text(), "");
}

// Control+C copies "hello"; End then Control+V appends it; selecting bytes 5 to 11 and pressing
// Control+X cuts " world" into the clipboard. Pasting "two\r\nlines\n" into a one-line box turns
// each of its three break bytes into a space, hence two spaces after "two" and one before
// "hellohello". Once the box is read-only, Delete, Backspace, cut, paste and typing leave the text
// alone, while select_all and copy still work.
TEST(KelEditBox, CutCopyPasteGoThroughTheClipboardAndReadOnlyRefusesEdits) {
    EditRig rig(false, "hello world");
    rig.edit.select(0, 5);
    rig.key('C', kModControl);
    EXPECT_EQ(kel_process_clipboard().text(), "hello");
    rig.key(kKeyEnd);
    rig.key('V', kModControl);
    EXPECT_EQ(rig.edit.text(), "hello worldhello");
    rig.edit.select(5, 11);
    rig.key('X', kModControl);
    EXPECT_EQ(rig.edit.text(), "hellohello");
    EXPECT_EQ(kel_process_clipboard().text(), " world");

    kel_process_clipboard().set_text("two\r\nlines\n");
    rig.edit.select(0, 0);
    rig.edit.paste(); // one line: breaks become spaces
    EXPECT_EQ(rig.edit.text(), "two  lines hellohello");

    rig.edit.set_read_only(true);
    rig.edit.select_all();
    // The casts give the initializer list a single element type.
    for (uint32_t key : {static_cast<uint32_t>(kKeyDelete), static_cast<uint32_t>(kKeyBackspace)})
        rig.key(key);
    rig.key('X', kModControl);
    rig.key('V', kModControl);
    type_text(rig, "q");
    EXPECT_EQ(rig.edit.text(), "two  lines hellohello");
    rig.key('C', kModControl); // copying still works
    EXPECT_EQ(kel_process_clipboard().text(), "two  lines hellohello");
}

// The limit counts bytes: typing twelve letters keeps ten. With eight bytes in the box, a 4 MB
// paste of é fits one é (8 + 2 = 10) but not the next (12). With nine bytes even one é (11) is too
// many, and no half of it goes in. Lowering the limit to 4 cuts the existing text to "abcd".
TEST(KelEditBox, TheLimitIsNeverPassedAndAHugePasteIsCutAtAWholeCharacter) {
    EditRig rig;
    rig.edit.set_limit(10);
    type_text(rig, "abcdefghijkl");
    EXPECT_EQ(rig.edit.text(), "abcdefghij");

    rig.edit.set_text("abcdefgh");
    rig.edit.select(8, 8);
    std::string huge;
    for (int i = 0; i < 2 * 1024 * 1024; ++i)
        huge += "\xC3\xA9"; // 4 MB of two-byte characters
    kel_process_clipboard().set_text(huge);
    rig.key('V', kModControl);
    EXPECT_EQ(rig.edit.text(), "abcdefgh\xC3\xA9"); // the second é would pass the limit
    rig.edit.set_text("abcdefghi");
    rig.key('V', kModControl);
    EXPECT_EQ(rig.edit.text(), "abcdefghi"); // half a character never goes in
    rig.edit.set_limit(4);
    EXPECT_EQ(rig.edit.text(), "abcd");
}

// Each bad byte is kept as a replacement mark. The lone \xFF and the \xC3 cut off by the newline
// become one mark each, and the three bytes after c become three marks. The pasted pair becomes
// two marks, the first six bytes of the text. The newline still splits the text into two lines,
// and a repaint follows.
TEST(KelEditBox, BadUtf8IsShownAndKeptWithReplacementMarks) {
    EditRig rig(true);
    rig.edit.set_text("a\xFF"
                      "b\xC3"
                      "\nc\xED\xA0\x80");
    EXPECT_EQ(rig.edit.text(), "a\xEF\xBF\xBD"
                               "b\xEF\xBF\xBD\nc\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    kel_process_clipboard().set_text("\xC0\xAF");
    rig.edit.select(0, 0);
    rig.edit.paste();
    EXPECT_EQ(rig.edit.text().substr(0, 6), "\xEF\xBF\xBD\xEF\xBF\xBD");
    rig.window.invalidate();
    rig.gui.pump(); // drawn without trouble
    EXPECT_EQ(rig.edit.line_count(), 2);
}

// 100 KB of text comes back unchanged, and typing at its end and at its start both land:
// Control+End then z, Control+Home then a. Control+End then scrolls so that first_line passes 100,
// and a repaint follows.
TEST(KelEditBox, AHundredKilobyteTextIsEditedAtBothEnds) {
    EditRig rig(true);
    rig.edit.set_limit(1 << 20);
    std::string big;
    for (int i = 0; big.size() < 100 * 1024; ++i)
        big += "line " + std::to_string(i) + (i % 7 ? " " : "\n");
    rig.edit.set_text(big);
    EXPECT_EQ(rig.edit.text(), big);
    rig.key(kKeyEnd, kModControl);
    type_text(rig, "z");
    rig.key(kKeyHome, kModControl);
    type_text(rig, "a");
    EXPECT_EQ(rig.edit.text(), "a" + big + "z");
    EXPECT_EQ(rig.edit.first_line(), 0);
    rig.key(kKeyEnd, kModControl);
    EXPECT_GT(rig.edit.first_line(), 100); // the caret's line is in view
    rig.window.invalidate();
    rig.gui.pump();

    // A single 100 KB line: scroll_x is already past 0 after set_text, so the view sits near the
    // far end. A press near the left edge (x 15, with the box at 10) therefore lands within the
    // last 100 characters, not at the start.
    EditRig line;
    line.edit.set_limit(1 << 20);
    line.edit.set_text(std::string(100 * 1024, 'm'));
    EXPECT_GT(line.edit.scroll_x(), 0);
    line.press({15, 20});
    EXPECT_LT(line.edit.caret(), 100u * 1024u); // a click finds its place in the long line
    EXPECT_GT(line.edit.caret(), 100u * 1024u - 100u);
}

// With three lines there is no bar. The 51-line text (50 "line i" lines plus "last") overflows, so
// a vertical bar appears and takes kScrollBarSize off the visible width. The view shows the last
// line because the caret is at the end. In each check below, the vertical offset is first_line
// times the line height. shown is the number of lines that fit in 120 pixels less the padding at
// top and bottom.
TEST(KelEditBox, SeveralLinesTallerThanTheBoxScrollWithABarAndTheWheel) {
    EditRig rig(true, "one\ntwo\nthree");
    EXPECT_EQ(rig.edit.scroll_bar(KelAxis::Vertical), nullptr); // it fits: no bar
    std::string text;
    for (int i = 0; i < 50; ++i)
        text += "line " + std::to_string(i) + "\n";
    text += "last";
    rig.edit.set_text(text);
    const int32_t h = kel_line_height();
    const int32_t shown = (120 - 2 * KelEditBox::kPadding) / h;
    ASSERT_NE(rig.edit.scroll_bar(KelAxis::Vertical), nullptr);
    EXPECT_EQ(rig.edit.visible_size().width, 200 - kScrollBarSize);
    EXPECT_EQ(rig.edit.first_line(), 51 - shown); // the caret, at the end, in view
    EXPECT_EQ(rig.edit.scroll_offset().y, rig.edit.first_line() * h);
    EXPECT_EQ(rig.edit.max_scroll(KelAxis::Vertical), (51 - shown) * h);

    // A positive wheel_y scrolls up here; the combo test sends -3 to scroll down. The caret stays
    // at the text's end.
    rig.wheel({60, 60}, 0, 3); // away from the user: back towards the top
    const int32_t after_wheel = rig.edit.first_line();
    EXPECT_LT(after_wheel, 51 - shown);
    EXPECT_EQ(rig.edit.scroll_offset().y, after_wheel * h);
    EXPECT_EQ(rig.edit.caret(), text.size()); // the wheel leaves the caret alone

    rig.key(kKeyHome, kModControl);
    EXPECT_EQ(rig.edit.first_line(), 0);
    EXPECT_EQ(rig.edit.scroll_offset().y, 0);
    // Half a bar-width in from the box's right edge and 4 pixels above its bottom is the bar's
    // lower arrow. Clicking it scrolls one line and does not move the caret.
    rig.press({10 + 200 - kScrollBarSize / 2, 10 + 120 - 4}); // the bar's lower arrow
    rig.release({10 + 200 - kScrollBarSize / 2, 10 + 120 - 4});
    EXPECT_EQ(rig.edit.first_line(), 1);
    EXPECT_EQ(rig.edit.caret(), 0u); // a press on the bar is no click in the text
    // Inserting x at offset 0 scrolls back to the caret's line, so first_line returns to 0.
    type_text(rig, "x");             // typing brings the caret back into view
    EXPECT_EQ(rig.edit.first_line(), 0);
    rig.key(kKeyPageDown);
    rig.key(kKeyPageDown);
    EXPECT_GE(rig.edit.first_line(), 1);
    EXPECT_EQ(rig.edit.scroll_offset().y, rig.edit.first_line() * h);
    rig.window.invalidate();
    rig.gui.pump();

    // Selecting all and deleting leaves one empty line, so the bar is removed and the visible
    // width is 200 again.
    rig.key('A', kModControl);
    rig.key(kKeyDelete);
    EXPECT_EQ(rig.edit.scroll_bar(KelAxis::Vertical), nullptr); // fits again: the bar goes
    EXPECT_EQ(rig.edit.first_line(), 0);
    EXPECT_EQ(rig.edit.visible_size().width, 200);
}

// x_c is the window x where 'c' starts: the box's left edge at 10, plus its padding, plus the
// width of "ab". One pixel past it still puts the caret at 2. Dragging to just past the start of
// 'e' puts the caret at 4, selecting "cd", and the pointer shows the I-beam.
TEST(KelEditBox, AClickPlacesTheCaretAndADragSelects) {
    EditRig rig(false, "abcdef");
    const int32_t x_c = 10 + KelEditBox::kPadding + static_cast<int32_t>(kel_measure_text("ab").width);
    const int32_t x_e = 10 + KelEditBox::kPadding + static_cast<int32_t>(kel_measure_text("abcd").width);
    rig.press({x_c + 1, 20});
    EXPECT_EQ(rig.edit.caret(), 2u);
    rig.move({x_e + 1, 20});
    rig.release({x_e + 1, 20});
    EXPECT_EQ(rig.edit.selected_text(), "cd");
    EXPECT_EQ(rig.native()->cursors.back(), kCursorIBeam);
}

// Each case builds a combo of 130 items, renaming items 1 to 4 so typed letters have matches, then
// selects from, focuses the combo and sends the keys. Page Down from 125 stops at 129, the last
// item. Lower-case typed text matches names that start with capitals. "m" finds 1 and a second "m"
// walks on to 2. "modu" narrows to 3 because Mod Wheel stops matching at the fourth letter. After
// a 1500 ms pause, "p" starts a new search and finds 4.
TEST(KelComboBoxKeys, KeysStepPageAndGoToTheEndsAndTypedLettersFindItems) {
    struct Case {
        const char* name;
        int32_t from;
        std::vector<std::pair<uint32_t, const char*>> keys; // a key with its text
        int64_t pause_ms;                                   // between the keys
        int32_t expected;
    };
    const Case cases[] = {
        {"down", 3, {{kKeyDown, ""}}, 0, 4},
        {"up at the top stays", 0, {{kKeyUp, ""}}, 0, 0},
        {"page down", 0, {{kKeyPageDown, ""}}, 0, KelComboBox::kComboPage},
        {"page down stops at the end", 125, {{kKeyPageDown, ""}}, 0, 129},
        {"end", 3, {{kKeyEnd, ""}}, 0, 129},
        {"home", 50, {{kKeyHome, ""}}, 0, 0},
        {"a letter finds the next item starting with it", 0, {{'M', "m"}}, 0, 1},
        {"the same letter again walks on", 0, {{'M', "m"}, {'M', "m"}}, 0, 2},
        {"letters in a row make a prefix", 0, {{'M', "m"}, {'O', "o"}, {'D', "d"}, {'U', "u"}}, 0, 3},
        {"after a pause a letter starts over", 0, {{'M', "m"}, {'P', "p"}}, 1500, 4},
        {"no match leaves the choice", 7, {{'Q', "q"}}, 0, 7},
    };
    for (const Case& c : cases) {
        GuiRig rig;
        KelComboBox combo;
        combo.create(&rig.window, at(10, 10, 150, 22, 4));
        for (int i = 0; i < 130; ++i) {
            std::string text = "Controller " + std::to_string(i);
            if (i == 1) text = "Mod Wheel";
            if (i == 2) text = "Main Volume";
            if (i == 3) text = "Modulation Depth";
            if (i == 4) text = "Pan";
            combo.add_item(text, i);
        }
        combo.select(c.from);
        combo.take_focus();
        for (const auto& [key, text] : c.keys) {
            type_key(rig, key, text);
            // The clock moves on after every key, so with a pause set each key begins a fresh
            // search.
            if (c.pause_ms) rig.advance(c.pause_ms, c.pause_ms);
        }
        EXPECT_EQ(combo.selected(), c.expected) << c.name;
    }
}

// With item 100 selected and the list opened, the list window lies within the screen in screen
// coordinates. It is exactly kDropDownRows rows tall, so the 130 items need a vertical bar. The
// top row is chosen so that row 100 is among the visible rows.
TEST(KelComboBoxKeys, ADropDownOfManyItemsFitsTheScreenAndScrolls) {
    GuiRig rig;
    KelComboBox combo;
    combo.create(&rig.window, at(10, 10, 150, 22));
    for (int i = 0; i < 130; ++i)
        combo.add_item("Controller " + std::to_string(i), i);
    combo.select(100);
    ASSERT_TRUE(combo.open_list());
    // to_screen turns the list window's origin into screen coordinates so the list can be compared
    // with the screen rectangle.
    const KelPoint o = combo.list_window()->native()->to_screen({0, 0});
    const KelRect r{o.x, o.y, o.x + combo.list_window()->size().width,
                    o.y + combo.list_window()->size().height};
    EXPECT_LE(r.height(), rig.ws.screen.height());
    EXPECT_GE(r.top, 0);
    EXPECT_LE(r.bottom, rig.ws.screen.bottom);
    KelListView& list = *combo.list_view();
    EXPECT_EQ(list.row_count(), 130); // every item still there
    EXPECT_EQ(r.height(), KelComboBox::kDropDownRows * list.row_height());
    ASSERT_NE(list.scroll_bar(KelAxis::Vertical), nullptr);
    // The current item in view.
    EXPECT_LE(list.top_row(), 100);
    EXPECT_GT(list.top_row() + KelComboBox::kDropDownRows, 100);
    combo.close_list();
}

// A press and release on the closed combo drops the list, and has_input_hook is true exactly while
// the list is open. While it is open, keys move only the highlight: Enter chooses and closes, and
// Escape closes keeping 5. Page Down from 5 moves kDropDownRows rows. Item 3 is an ordinary
// Controller here, so "m" finds Mod Wheel and "ma" finds Main Volume.
TEST(KelComboBoxKeys, TheDroppedListTakesTheKeysAndChoosesOnEnter) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, const char*>> keys;
        int32_t expected; // the choice after the keys
        bool still_open;
    };
    const Case cases[] = {
        {"down and enter", {{kKeyDown, ""}, {kKeyEnter, ""}}, 6, false},
        {"escape keeps the choice", {{kKeyDown, ""}, {kKeyDown, ""}, {kKeyEscape, ""}}, 5, false},
        {"keys move the highlight only", {{kKeyDown, ""}, {kKeyDown, ""}}, 5, true},
        {"page down", {{kKeyPageDown, ""}, {kKeyEnter, ""}}, 5 + KelComboBox::kDropDownRows, false},
        {"end", {{kKeyEnd, ""}, {kKeyEnter, ""}}, 129, false},
        {"home", {{kKeyHome, ""}, {kKeyEnter, ""}}, 0, false},
        {"typed letters", {{'M', "m"}, {'A', "a"}, {kKeyEnter, ""}}, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuiRig rig;
        KelComboBox combo;
        combo.create(&rig.window, at(10, 10, 150, 22, 4));
        for (int i = 0; i < 130; ++i)
            combo.add_item(i == 1   ? "Mod Wheel"
                           : i == 2 ? "Main Volume"
                                    : "Controller " + std::to_string(i),
                           i);
        combo.select(5);
        rig.press({20, 20});
        rig.release({20, 20});
        ASSERT_TRUE(combo.list_open());
        for (const auto& [key, text] : c.keys) {
            // Built by hand, like type_key, and sent through the rig.
            KelEvent e = rig.event(KelEventType::KeyDown);
            e.key = key;
            std::memcpy(e.text, text, std::strlen(text));
            rig.send(e);
        }
        EXPECT_EQ(combo.selected(), c.expected);
        EXPECT_EQ(combo.list_open(), c.still_open);
        EXPECT_EQ(rig.gui.has_input_hook(), c.still_open);
    }

    // A press outside closes it unchanged; a wheel over it scrolls it.
    GuiRig rig;
    KelComboBox combo;
    combo.create(&rig.window, at(10, 10, 150, 22, 4));
    for (int i = 0; i < 130; ++i)
        combo.add_item("Controller " + std::to_string(i), i);
    combo.select(0);
    ASSERT_TRUE(combo.open_list());
    const KelPoint o = combo.list_window()->native()->to_screen({0, 0});
    // A wheel event given only a type, a screen point 20 pixels inside the list and wheel_y -3. It
    // scrolls the list so top_row leaves 0.
    KelEvent wheel;
    wheel.type = KelEventType::Wheel;
    wheel.root_point = {o.x + 20, o.y + 20};
    wheel.wheel_y = -3;
    rig.send(wheel);
    EXPECT_GT(combo.list_view()->top_row(), 0);
    // A left press 400 pixels right of the list's origin falls outside it, closing the list and
    // keeping selection 0.
    rig.screen_event(KelEventType::ButtonDown, {o.x + 400, o.y + 20}, KelButton::Left);
    EXPECT_FALSE(combo.list_open());
    EXPECT_EQ(combo.selected(), 0);
}
