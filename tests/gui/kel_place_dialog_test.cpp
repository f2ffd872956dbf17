// The library place dialog: the folders offered in the tree's order, the one it starts in,
// the name field, and what each way of closing it answers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gui/kel_keys.h"
#include "gui/kel_place_dialog.h"
#include "tests/gui/dialog_rig.h"

using namespace kel_gui;
using namespace kel_gui_test;

namespace {

// Builds a request whose third folder value is a depth: 0, 1, 2, 1, as the indent checks below
// confirm. The default start folder 21 is the second entry, so the list opens on row 1; from there
// Up reaches 20 and End reaches 23.
KelLibraryPlaceRequest request(int folder = 21) {
    KelLibraryPlaceRequest r;
    r.title = "Save Preset As";
    r.name = "Warm Copy";
    r.folder = folder;
    r.folders = {{20, "Mellora", 0}, {21, "Mine", 1}, {22, "Old", 2}, {23, "Live", 1}};
    return r;
}

// Flattens an answer into one comparable string. It gives "none" when the callback never ran and
// "cancel" when the answer was not chosen. Otherwise it gives "folder:name", so folder 21 with the
// proposed name reads "21:Warm Copy".
std::string said(const std::optional<KelLibraryPlaceAnswer>& a) {
    if (!a) return "none";
    if (!a->chosen) return "cancel";
    return std::to_string(a->folder) + ":" + a->name;
}

} // namespace

// Each case opens a fresh dialog, checks the list and the name field, and then closes it one way.
// Every way must call back exactly once, remove the dialog and unblock the window.
TEST(KelLibraryPlaceDialog, OffersTheFoldersIndentedAndAnswersWhatEachWayOfClosingSays) {
    enum class Do { Enter, Escape, Close, ClickOk, ClickCancel, UpInList, EndInList, DoubleClickRow };
    struct Case {
        int start; // the folder the request names
        Do what;
        const char* expected;
    };
    // The last two cases start from folders the list does not offer, 99 and 0. Both fall back to
    // the first row, folder 20.
    const Case cases[] = {
        {21, Do::Enter, "21:Warm Copy"},     {21, Do::ClickOk, "21:Warm Copy"},
        {21, Do::Escape, "cancel"},          {21, Do::Close, "cancel"},
        {21, Do::ClickCancel, "cancel"},     {21, Do::UpInList, "20:Warm Copy"},
        {21, Do::EndInList, "23:Warm Copy"}, {21, Do::DoubleClickRow, "22:Warm Copy"},
        {99, Do::Enter, "20:Warm Copy"}, // a folder not offered: the first is chosen
        {0, Do::Enter, "20:Warm Copy"},
    };
    for (const Case& c : cases) {
        // Outlives the rig, whose dialogs answer as they close.
        std::optional<KelLibraryPlaceAnswer> answer;
        DialogRig rig;
        // Counting the calls catches a dialog that answers twice, for example once on OK and again
        // when it is destroyed.
        int calls = 0;
        kel_ask_library_place(rig.dialogs, request(c.start), [&](KelLibraryPlaceAnswer a) {
            answer = a;
            ++calls;
        });
        // A null result means some other dialog opened. The ASSERT then ends this case before the
        // dereferences below.
        auto* dialog = dynamic_cast<KelLibraryPlaceDialog*>(rig.dialog());
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(rig.window.blocked());
        EXPECT_FALSE(answer);
        // Rows keep the request's order, and each row's datum holds its folder id. A depth-1 row
        // is indented by some positive step and a depth-2 row by twice that step.
        KelListView& list = dialog->folders();
        ASSERT_EQ(list.row_count(), 4);
        EXPECT_EQ(list.cell(2, 0), "Old");
        EXPECT_EQ(list.datum(3), 23);
        EXPECT_EQ(list.indent(0), 0);
        EXPECT_GT(list.indent(1), 0);
        EXPECT_EQ(list.indent(2), 2 * list.indent(1));
        EXPECT_EQ(list.indent(3), list.indent(1));
        // The proposed name starts focused and wholly selected, so typing replaces it. The second
        // test relies on this when it presses Delete.
        EXPECT_TRUE(dialog->name().has_focus());
        EXPECT_EQ(dialog->name().selected_text(), "Warm Copy");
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
        case Do::ClickOk:
            rig.click_dialog(rig.button_centre(KelAnswer::Ok));
            break;
        case Do::ClickCancel:
            rig.click_dialog(rig.button_centre(KelAnswer::Cancel));
            break;
        // Row 1 is selected, so Up selects row 0, folder 20. Enter then accepts with the name
        // unchanged.
        case Do::UpInList:
            rig.dialog_key(kKeyTab, kModShift); // back from the name to the list
            ASSERT_TRUE(list.has_focus());
            rig.dialog_key(kKeyUp);
            rig.dialog_key(kKeyEnter);
            break;
        case Do::EndInList:
            rig.dialog_key(kKeyTab, kModShift);
            rig.dialog_key(kKeyEnd);
            rig.dialog_key(kKeyEnter);
            break;
        // The point lies in the third data row: below the header by two row heights plus 2 pixels,
        // which is row 2, folder 22.
        case Do::DoubleClickRow: {
            const KelPoint p{list.position().x + 30,
                             list.position().y + list.header_height() + 2 * list.row_height() + 2};
            rig.click_dialog(p);
            KelEvent e;
            e.type = KelEventType::ButtonDown;
            e.button = KelButton::Left;
            e.point = p;
            // The second press is built by hand so that its timestamp can be set close to the
            // first click.
            e.time_ms = rig.next_time + 100; // within the double-click time of the click before
            rig.to_dialog(e);
            break;
        }
        }
        EXPECT_EQ(said(answer), c.expected) << static_cast<int>(c.what) << " from " << c.start;
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(rig.dialog(), nullptr);
        EXPECT_FALSE(rig.window.blocked());
    }
}

// One rig hosts three dialogs in turn, and their answers are collected in order into heard.
TEST(KelLibraryPlaceDialog, OkIsGreyWithoutANameOrAFolder) {
    DialogRig rig;
    std::vector<std::string> heard;
    const auto then = [&](KelLibraryPlaceAnswer a) { heard.push_back(said(a)); };
    kel_ask_library_place(rig.dialogs, request(), then);
    auto* dialog = dynamic_cast<KelLibraryPlaceDialog*>(rig.dialog());
    ASSERT_NE(dialog, nullptr);
    // The start folder 21 is row 1.
    EXPECT_EQ(dialog->folders().selection(), std::vector<int32_t>{1});
    rig.dialog_key(kKeyDelete); // the whole proposed name was selected
    EXPECT_EQ(dialog->name().text(), "");
    // An empty name disables the default button. Enter and a click on OK are both ignored, so the
    // same dialog object remains.
    EXPECT_FALSE(dialog->default_button()->enabled());
    rig.dialog_key(kKeyEnter); // refused: the dialog stays
    rig.click_dialog(rig.button_centre(KelAnswer::Ok));
    EXPECT_EQ(rig.dialog(), dialog);
    // One typed character enables OK again, and Enter answers "21:b", the first entry in heard.
    rig.dialog_key('B', 0, "b");
    EXPECT_TRUE(dialog->default_button()->enabled());
    rig.dialog_key(kKeyEnter);

    // Nowhere to put it: OK stays grey whatever the name; Escape still answers.
    KelLibraryPlaceRequest nowhere = request();
    nowhere.folders.clear();
    kel_ask_library_place(rig.dialogs, nowhere, then);
    ASSERT_NE(rig.dialog(), nullptr);
    // With no folders nothing can be selected, so OK stays disabled even though the name is not
    // empty.
    EXPECT_FALSE(rig.dialog()->default_button()->enabled());
    rig.dialog_key(kKeyEnter);
    EXPECT_NE(rig.dialog(), nullptr);
    // Escape still answers: this gives the second "cancel".
    rig.dialog_key(kKeyEscape);

    // The editor closing with the dialog up: not chosen.
    kel_ask_library_place(rig.dialogs, request(), then);
    // close_all ends the open dialog, and its callback still runs unchosen: the third "cancel".
    rig.dialogs.close_all();
    EXPECT_EQ(heard, (std::vector<std::string>{"21:b", "cancel", "cancel"}));
}
