/*
 * Tests the dialog manager reached as `rig.dialogs`: message boxes, text input, queueing and how
 * dialogs block the editor. A DialogRig holds an editor window, a fake window system and the
 * manager. Each request opens a transient top-level dialog over the editor, or queues it while
 * another is up. The answer reaches the caller's continuation only when the dialog closes, through
 * a key, a click, the close button, close_all or the rig's destruction. While a dialog is up the
 * editor refuses input. A closed dialog's window is freed on a later tick.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "gui/kel_dialog.h"
#include "gui/kel_keys.h"
#include "gui/kel_menu.h"
#include "gui/kel_tooltip.h"
#include "tests/gui/dialog_rig.h"
#include "tests/gui/fake_window_system.h"

using namespace kel_gui;
using namespace kel_gui_test;

namespace {

// Indexes the names by the enumerator's value, so the array must list them in KelAnswer's order.
// An empty optional gives "none".
std::string name(std::optional<KelAnswer> a) {
    if (!a) return "none";
    const char* names[] = {"Ok", "Cancel", "Yes", "No"};
    return names[static_cast<int>(*a)];
}

} // namespace

TEST(KelMessageBox, EveryKindAnswersItsButtonsEnterEscapeAndTheCloseButton) {
    enum class Do { Enter, Escape, Close, ClickYes, ClickNo, ClickOk, ClickCancel };
    struct Case {
        KelButtons kind;
        Do what;
        const char* expected;
    };
    // Enter gives the first button, Ok or Yes. Escape and the close button give the safe answer:
    // Cancel where there is one, otherwise No, and Ok when Ok is the only button.
    const Case cases[] = {
        {KelButtons::Ok, Do::Enter, "Ok"},
        {KelButtons::Ok, Do::Escape, "Ok"},
        {KelButtons::Ok, Do::Close, "Ok"},
        {KelButtons::OkCancel, Do::Enter, "Ok"},
        {KelButtons::OkCancel, Do::Escape, "Cancel"},
        {KelButtons::OkCancel, Do::Close, "Cancel"},
        {KelButtons::OkCancel, Do::ClickCancel, "Cancel"},
        {KelButtons::YesNo, Do::Enter, "Yes"},
        {KelButtons::YesNo, Do::Escape, "No"},
        {KelButtons::YesNo, Do::Close, "No"},
        {KelButtons::YesNo, Do::ClickNo, "No"},
        {KelButtons::YesNoCancel, Do::ClickYes, "Yes"},
        {KelButtons::YesNoCancel, Do::ClickNo, "No"},
        {KelButtons::YesNoCancel, Do::Escape, "Cancel"},
        {KelButtons::YesNoCancel, Do::Close, "Cancel"},
        {KelButtons::Ok, Do::ClickOk, "Ok"},
    };
    for (const Case& c : cases) {
        // Both outlive the rig, whose dialogs answer as they close.
        std::optional<KelAnswer> answer;
        int calls = 0;
        DialogRig rig;
        // The continuation records the answer and counts its calls, so a second call on close
        // would show up.
        rig.dialogs.message_box("Title", "Save the changes?", c.kind, KelIcon::Question, [&](KelAnswer a) {
            answer = a;
            ++calls;
        });
        ASSERT_NE(rig.dialog(), nullptr);
        EXPECT_FALSE(answer); // nothing waits: the answer comes later, from the pump
        switch (c.what) {
        case Do::Enter:
            rig.dialog_key(kKeyEnter);
            break;
        case Do::Escape:
            rig.dialog_key(kKeyEscape);
            break;
        case Do::Close:
            rig.close_dialog();
            break;
        case Do::ClickYes:
            rig.click_dialog(rig.button_centre(KelAnswer::Yes));
            break;
        case Do::ClickNo:
            rig.click_dialog(rig.button_centre(KelAnswer::No));
            break;
        case Do::ClickOk:
            rig.click_dialog(rig.button_centre(KelAnswer::Ok));
            break;
        case Do::ClickCancel:
            rig.click_dialog(rig.button_centre(KelAnswer::Cancel));
            break;
        }
        EXPECT_EQ(name(answer), c.expected) << static_cast<int>(c.kind) << " " << static_cast<int>(c.what);
        // Exactly one call, whichever way the dialog closed.
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(rig.dialog(), nullptr);
        // Closing lifts the block on the editor at once, before the window itself is freed.
        EXPECT_FALSE(rig.window.blocked());
        rig.advance(100); // the finished window is freed on the next tick
        EXPECT_TRUE(rig.ws.alive(KelWindowKind::Dialog).empty());
    }
}

TEST(KelDialogs, ADialogIsATransientTopLevelCentredOverTheEditorAndKeptOnTheScreen) {
    DialogRig rig;
    rig.dialogs.message_box("Note", "Short.", KelButtons::Ok, KelIcon::Information, nullptr);
    const auto s = rig.dialog_state();
    EXPECT_EQ(s->kind, KelWindowKind::Dialog);
    // The dialog's native parent is the editor's native window, so it stays tied to the editor.
    EXPECT_EQ(s->parent, rig.window.native()->id());
    EXPECT_TRUE(s->visible);
    EXPECT_EQ(s->title, "Note");
    // The editor spans (100, 50)-(500, 350): the dialog's centre is its centre.
    EXPECT_NEAR((s->rect.left + s->rect.right) / 2, 300, 1);
    EXPECT_NEAR((s->rect.top + s->rect.bottom) / 2, 200, 1);
    // Closes the first box, so the next request opens at once instead of waiting behind it.
    rig.dialog_key(kKeyEnter);

    // The editor now reaches past the right and bottom of the 1024 x 768 screen the checks below
    // assume, so centring over it would put the dialog off screen.
    rig.window.native()->move_resize({900, 700, 1300, 1000}); // the editor mostly off the screen
    rig.dialogs.message_box("Note", "Short.", KelButtons::Ok, KelIcon::None, nullptr);
    const auto t = rig.dialog_state();
    EXPECT_LE(t->rect.right, 1024);
    EXPECT_LE(t->rect.bottom, 768);
    EXPECT_GE(t->rect.left, 0);
}

TEST(KelDialogs, DialogUnitsComeFromTheInterfaceFontAndLaidOutButtonsFollowThem) {
    const KelDialogUnits u = kel_dialog_units();
    const KelTextExtent e = kel_measure_text("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // The horizontal unit is a quarter of the average width of the 52 letters, and the vertical
    // unit an eighth of the font's full height.
    EXPECT_DOUBLE_EQ(u.x, e.width / 52 / 4);
    EXPECT_DOUBLE_EQ(u.y, (e.ascent + e.descent) / 8);
    EXPECT_GT(u.x, 1.0); // DejaVu Sans at the interface size: some 1.7 pixels
    DialogRig rig;
    rig.dialogs.message_box("", "x", KelButtons::OkCancel, KelIcon::None, nullptr);
    ASSERT_NE(rig.dialog()->default_button(), nullptr);
    // A dialog button is 50 x 14 dialog units, turned into pixels by the same units.
    EXPECT_EQ(rig.dialog()->default_button()->size().width, u.px_x(50));
    EXPECT_EQ(rig.dialog()->default_button()->size().height, u.px_y(14));
    // The default button takes the focus when the dialog opens.
    EXPECT_TRUE(rig.dialog()->default_button()->has_focus());
}

TEST(KelDialogs, WhileADialogIsUpTheEditorRefusesMouseAndKeysAndItsMenusAndTooltipClose) {
    DialogRig rig;
    std::vector<std::string> log;
    Probe probe(&log, "panel");
    probe.create(&rig.window, at(0, 0, 400, 300));
    probe.set_tooltip("tip");
    // The probe would take the focus on a press, so a press reaching it would show in the log.
    probe.take_focus_on_press = true;
    KelMenu menu;
    menu.insert(0, "Item", 5);
    // An open popup menu must be closed when a dialog blocks the editor.
    rig.window.popup_menu(menu, {10, 10});
    ASSERT_TRUE(rig.gui.menus().is_open());

    rig.dialogs.message_box("", "Wait.", KelButtons::Ok, KelIcon::Warning, nullptr);
    EXPECT_TRUE(rig.window.blocked());
    EXPECT_FALSE(rig.gui.menus().is_open());
    // Counts how often the dialog was brought forward before the refused input below.
    const int focus_before = rig.dialog_state()->focus_taken;
    log.clear();
    rig.press({50, 50});
    rig.release({50, 50});
    rig.move({60, 60});
    rig.key('A');
    rig.wheel({50, 50}, 0, 1);
    // The long advance would normally show the probe's tooltip.
    rig.advance(2000); // no tooltip either
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(rig.window.tooltip()->shown());
    EXPECT_GT(rig.dialog_state()->focus_taken, focus_before); // a refused press brings the dialog forward
    KelEvent host_key = rig.event(KelEventType::KeyDown);
    host_key.key = 'B';
    // key_event returning false tells the host the key was not used.
    EXPECT_FALSE(rig.window.key_event(host_key)); // nor keys the host hands on

    rig.dialog_key(kKeyEnter);
    rig.press({50, 50}, KelButton::Left, 0, 9000);
    // After the dialog closes, the same press reaches the probe again.
    EXPECT_EQ(log.size(), 1u); // and back after it
}

TEST(KelDialogs, ASecondQuestionWaitsItsTurnAndTheClosingEditorGivesEverySafeAnswers) {
    DialogRig rig;
    std::vector<std::string> heard;
    rig.dialogs.message_box("", "first", KelButtons::YesNo, KelIcon::None,
                            [&](KelAnswer a) { heard.push_back("first " + name(a)); });
    rig.dialogs.text_input("", "second", "x", 100, [&](KelAnswer a, const std::string& t) {
        heard.push_back("second " + name(a) + " " + t);
    });
    // The text input waits in the queue and only one dialog window exists.
    EXPECT_EQ(rig.dialogs.waiting(), 1u);
    EXPECT_EQ(rig.ws.alive(KelWindowKind::Dialog).size(), 1u); // one at a time
    // Answering the first dialog opens the queued one, so the editor stays blocked.
    rig.dialog_key(kKeyEnter);
    EXPECT_EQ(heard, (std::vector<std::string>{"first Yes"}));
    ASSERT_NE(rig.dialog(), nullptr);
    EXPECT_TRUE(rig.window.blocked());

    rig.dialogs.message_box("", "third", KelButtons::YesNoCancel, KelIcon::None,
                            [&](KelAnswer a) { heard.push_back("third " + name(a)); });
    rig.dialogs.message_box("", "fourth", KelButtons::YesNo, KelIcon::None,
                            [&](KelAnswer a) { heard.push_back("fourth " + name(a)); });
    rig.dialogs.close_all(); // the editor closes
    // close_all answers the open dialog and then each queued one in order, each with its safe
    // answer. The text input answers Cancel with empty text, YesNoCancel answers Cancel and YesNo
    // answers No.
    EXPECT_EQ(heard, (std::vector<std::string>{"first Yes", "second Cancel ", "third Cancel", "fourth No"}));
    EXPECT_FALSE(rig.window.blocked());
    EXPECT_EQ(rig.dialog(), nullptr);

    {
        std::optional<KelAnswer> late;
        auto rig2 = std::make_unique<DialogRig>();
        rig2->dialogs.message_box("", "q", KelButtons::OkCancel, KelIcon::None,
                                  [&](KelAnswer a) { late = a; });
        // Destroying the rig with a dialog still up answers Cancel, so the continuation is still
        // called once.
        rig2.reset(); // the whole editor goes with the dialog up
        EXPECT_EQ(name(late), "Cancel");
    }
}

TEST(KelDialogs, AContinuationWhoseOwnerHasGoneIsDroppedAndOneMayAskAgain) {
    DialogRig rig;
    int dropped = 0;
    auto owner = std::make_shared<int>(0);
    rig.dialogs.message_box(
        "", "gone", KelButtons::Ok, KelIcon::None, [&](KelAnswer) { ++dropped; }, owner);
    owner.reset();
    rig.dialog_key(kKeyEnter);
    EXPECT_EQ(dropped, 0);

    // A continuation that asks the next question at once.
    std::vector<std::string> heard;
    rig.dialogs.message_box("", "one", KelButtons::YesNo, KelIcon::None, [&](KelAnswer a) {
        heard.push_back("one " + name(a));
        // Asking from inside a continuation opens the next dialog at once, so the editor stays
        // blocked without a gap.
        rig.dialogs.message_box("", "two", KelButtons::OkCancel, KelIcon::None,
                                [&](KelAnswer b) { heard.push_back("two " + name(b)); });
    });
    rig.dialog_key(kKeyEscape);
    ASSERT_NE(rig.dialog(), nullptr);
    EXPECT_TRUE(rig.window.blocked());
    rig.close_dialog();
    EXPECT_EQ(heard, (std::vector<std::string>{"one No", "two Cancel"}));

    // No editor window: nothing can show, the safe answer comes at once.
    rig.window.destroy();
    std::optional<KelAnswer> at_once;
    rig.dialogs.message_box("", "x", KelButtons::YesNo, KelIcon::None, [&](KelAnswer a) { at_once = a; });
    // Without an editor window no dialog can show, so the safe answer is given during the call
    // itself.
    EXPECT_EQ(name(at_once), "No");
}

TEST(KelTextInputDialog, EditsLimitAndAnswers) {
    DialogRig rig;
    std::vector<std::string> heard;
    const auto then = [&](KelAnswer a, const std::string& t) { heard.push_back(name(a) + ":" + t); };
    // At most 6 characters, with "old" as the starting text.
    rig.dialogs.text_input("Rename", "New name:", "old", 6, then);
    auto* input = dynamic_cast<KelTextInputDialog*>(rig.dialog());
    ASSERT_NE(input, nullptr);
    EXPECT_TRUE(input->edit().has_focus());
    // The starting text is selected, so the first key replaces it.
    EXPECT_EQ(input->edit().selected_text(), "old"); // typing replaces it
    for (const char* c : {"n", "e", "w", "e", "r", "s", "t"})
        rig.dialog_key(static_cast<uint32_t>(std::toupper(c[0])), 0, c);
    rig.dialog_key(kKeyEnter);

    rig.dialogs.text_input("Rename", "New name:", "keep", 100, then);
    rig.dialog_key('X', 0, "x");
    // Escape answers Cancel with empty text, not the edited "keepx".
    rig.dialog_key(kKeyEscape);

    rig.dialogs.text_input("", "", "", 8, then);
    std::string huge(3 * 1024 * 1024, 'p');
    kel_process_clipboard().set_text(huge);
    // A paste of 3 MiB is cut to the limit of 8, giving eight 'p'.
    rig.dialog_key('V', kModControl);
    rig.dialog_key(kKeyTab); // to the OK button, which Enter then presses
    rig.dialog_key(kKeyEnter);

    // The invalid byte arrives in the answer as a replacement character, with the letters around
    // it kept.
    rig.dialogs.text_input("", "",
                           "a\xFF"
                           "b",
                           100, then);
    rig.click_dialog(rig.button_centre(KelAnswer::Ok));
    EXPECT_EQ(heard, (std::vector<std::string>{"Ok:newers", "Cancel:", "Ok:pppppppp",
                                               "Ok:a\xEF\xBF\xBD"
                                               "b"}));
}

TEST(KelDialogs, ADialogLargerThanTheScreenIsCutToItAndScrolls) {
    DialogRig rig;
    std::string text;
    // 3000 lines, far taller than the screen.
    for (int i = 0; i < 3000; ++i)
        text += "Line " + std::to_string(i) + " of a long report.\n";
    rig.dialogs.message_box("", text, KelButtons::Ok, KelIcon::Error, nullptr);
    auto* box = dynamic_cast<KelMessageBox*>(rig.dialog());
    ASSERT_NE(box, nullptr);
    const auto s = rig.dialog_state();
    // The dialog is cut to the screen height and the text area inside it scrolls.
    EXPECT_LE(s->rect.height(), 768);
    EXPECT_GT(box->text_area().max_scroll(KelAxis::Vertical), 0); // the text scrolls inside
    // Scrolling past the end stops at the largest offset.
    box->text_area().scroll_vertically(1000000);
    EXPECT_EQ(box->text_area().scroll_offset().y, box->text_area().max_scroll(KelAxis::Vertical));
    rig.dialog_key(kKeyEnter);

    rig.ws.screen = {0, 0, 160, 120}; // a screen smaller than any dialog
    // On a 160 x 120 screen the dialog is cut to the screen and scrolls as a whole, on either
    // axis.
    rig.dialogs.text_input("", "A prompt of several words that wraps.", "", 10, nullptr);
    const auto t = rig.dialog_state();
    EXPECT_LE(t->rect.width(), 160);
    EXPECT_LE(t->rect.height(), 120);
    EXPECT_GT(rig.dialog()->max_scroll(KelAxis::Vertical) + rig.dialog()->max_scroll(KelAxis::Horizontal), 0);
    rig.dialog_key(kKeyEscape);
}

TEST(KelDialogs, ScrollingALongMessageShowsItsLaterLines) {
    DialogRig rig;
    std::string text = "FIRST\n";
    // 400 blank lines push the row of # far below the first view.
    for (int i = 0; i < 400; ++i)
        text += "\n";
    text += "##########";
    rig.dialogs.message_box("", text, KelButtons::Ok, KelIcon::None, nullptr);
    auto* box = dynamic_cast<KelMessageBox*>(rig.dialog());
    ASSERT_NE(box, nullptr);
    KelWrappedText& area = box->text_area();
    const auto ink_in_area = [&] {
        rig.gui.pump();
        const auto s = rig.dialog_state();
        const KelPoint o = area.absolute_position();
        int dark = 0;
        for (int32_t y = o.y; y < o.y + area.visible_size().height; ++y)
            for (int32_t x = o.x; x < o.x + area.visible_size().width; ++x)
                dark += (s->pixel(x, y) & 0xFF) < 0x80;
        return dark;
    };
    const int top = ink_in_area();
    EXPECT_GT(top, 0); // "FIRST"
    area.scroll_vertically(area.max_scroll(KelAxis::Vertical));
    const int bottom = ink_in_area();
    EXPECT_GT(bottom, top); // the row of # is darker than FIRST, and FIRST is gone
}
