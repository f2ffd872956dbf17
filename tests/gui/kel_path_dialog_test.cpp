// Our own path dialog over a small folder: what it lists and in which order, and what
// each run of keys and clicks answers; the bounded read of a huge folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "gui/kel_keys.h"
#include "gui/kel_path_dialog.h"
#include "tests/framework/platform_test_support.h"
#include "tests/gui/dialog_rig.h"

using namespace kel_gui;
using namespace kel_gui_test;
using mellora::test::TempFolder;

namespace {

// Writes one byte, so the file exists and is not empty.
void touch(const std::string& path) {
    std::ofstream(path) << "x";
}

// tmp/ with two folders (one holding a file), files of the type in mixed case, one of
// another type, a hidden one and one whose name is not UTF-8.
struct PathRig : DialogRig {
    TempFolder tmp;
    // Folders and files are made out of name order, so the listing test shows its own sort;
    // hidden.wav and notes.txt must not be listed, and the bad name is listed dimmed under a
    // changed name.
    PathRig() {
        std::filesystem::create_directory(tmp / "b_dir");
        std::filesystem::create_directory(tmp / "A_dir");
        touch(tmp / "b_dir/inner.wav");
        for (const char* f :
             {"zeta.wav", "Alpha.WAV", "notes.txt", ".hidden.wav", "bad\xFF.wav", "exists.wav"})
            touch(tmp / f);
    }
    // Only .wav files are offered; the match ignores case, since Alpha.WAV is listed.
    KelFileDialogRequest request(const std::string& name = {}, bool multiple = false) const {
        KelFileDialogRequest r;
        r.title = "Choose";
        r.folder = tmp.path();
        r.default_name = name;
        r.types = {{"WAV Audio File (16 bits)", ".wav"}};
        r.multiple = multiple;
        return r;
    }
    // Null while the open dialog is not a path dialog, or when none is open.
    KelPathDialog* path_dialog() const { return dynamic_cast<KelPathDialog*>(dialog()); }
    // Column 0 of each row, with "~" in front of rows the list shows dimmed.
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        KelListView& l = path_dialog()->list();
        for (int32_t i = 0; i < l.row_count(); ++i)
            out.push_back((l.dimmed(i) ? "~" : "") + l.cell(i, 0));
        return out;
    }
    // Each character is sent as key code 0 along with its text, the way typed text reaches a
    // field.
    void type(const std::string& text) {
        for (char c : text) {
            const char s[2] = {c, 0};
            dialog_key(0, 0, s);
        }
    }
    void click_row(int32_t row, uint32_t mods = 0) {
        KelListView& l = path_dialog()->list();
        KelEvent e;
        e.type = KelEventType::ButtonDown;
        e.button = KelButton::Left;
        e.modifiers = mods;
        // A point 20 pixels in and 2 pixels below the top of the row; with a 20-pixel header and
        // 18-pixel rows, row 3 is clicked at 76 below the list's top.
        e.point = {l.position().x + 20, l.position().y + l.header_height() + row * l.row_height() + 2};
        // Each click is timed one second after the previous one.
        e.time_ms = next_time += 1000;
        to_dialog(e);
        e.type = KelEventType::ButtonUp;
        to_dialog(e);
    }
};

// "none" when no answer came, "cancel" for a cancel, else the paths joined by spaces and shortened
// by base; a base of /t and /t/zeta.wav give "/zeta.wav", while a path outside base is kept whole
// behind a "!".
std::string said(const std::optional<KelFileDialogAnswer>& a, const std::string& base) {
    if (!a) return "none";
    if (!a->chosen) return "cancel";
    std::string out;
    for (const std::string& p : a->paths)
        out += (out.empty() ? "" : " ") + (p.rfind(base, 0) == 0 ? p.substr(base.size()) : "!" + p);
    return out;
}

} // namespace

TEST(KelPathDialog, ListsFoldersFirstThenTheFilesOfTheTypesInNameOrder) {
    PathRig rig;
    kel_ask_path(rig.dialogs, rig.request(), false, nullptr);
    ASSERT_NE(rig.path_dialog(), nullptr);
    EXPECT_EQ(rig.path_dialog()->folder(), rig.tmp.path());
    EXPECT_EQ(rig.path_dialog()->folder_field().text(), rig.tmp.path());
    // ".." comes first, then folders with a slash in name order ignoring case, then the matching
    // files in the same order.
    EXPECT_EQ(rig.rows(), (std::vector<std::string>{"..", "A_dir/", "b_dir/", "Alpha.WAV",
                                                    "~bad\xEF\xBF\xBD.wav", "exists.wav", "zeta.wav"}));
    EXPECT_TRUE(rig.path_dialog()->name_field().has_focus());
    // The default button stays disabled while the name field is empty.
    EXPECT_FALSE(rig.dialog()->default_button()->enabled()); // no name yet
}

TEST(KelPathDialog, KeysAndClicksAnswer) {
    // The keys table in the loop follows this order, so a new step must go in at the same place in
    // both.
    enum Step { Enter, Escape, ShiftTab, Home, End, Down, Backspace, Tab };
    struct Case {
        const char* what;
        bool save;
        bool multiple;
        const char* name;                                // the save dialog's proposed name
        std::vector<std::pair<Step, std::string>> steps; // a key, then text typed (if any)
        const char* expected;
        const char* status = ""; // what the line under the list says at the end, in part
    };
    const std::vector<Case> cases = {
        {"typed name", false, false, "", {{Tab, ""}, {ShiftTab, "zeta.wav"}, {Enter, ""}}, "/zeta.wav"},
        {"empty name: OK grey", false, false, "", {{Enter, ""}}, "none"},
        {"list: into a folder and a file in it",
         false,
         false,
         "",
         {{ShiftTab, ""},
          {Home, ""},
          {Down, ""},
          {Down, ""},
          {Enter, ""},
          {Down, ""},
          {Down, ""},
          {Enter, ""}},
         "/b_dir/inner.wav"},
        {"typed folder then file",
         false,
         false,
         "",
         {{Tab, ""}, {ShiftTab, "b_dir"}, {Enter, "inner.wav"}, {Enter, ""}},
         "/b_dir/inner.wav"},
        {"End then Enter", false, false, "", {{ShiftTab, ""}, {End, ""}, {Enter, ""}}, "/zeta.wav"},
        {"the bad name cannot be chosen",
         false,
         false,
         "",
         {{ShiftTab, ""}, {Home, ""}, {Down, ""}, {Down, ""}, {Down, ""}, {Down, ""}, {Enter, ""}},
         "none",
         "not valid text"},
        {"missing file",
         false,
         false,
         "",
         {{Tab, ""}, {ShiftTab, "nothere.wav"}, {Enter, ""}},
         "none",
         "does not exist"},
        {"Escape", false, false, "", {{Tab, ""}, {ShiftTab, "zeta.wav"}, {Escape, ""}}, "cancel"},
        {"save adds the extension", true, false, "take", {{Enter, ""}}, "/take.wav"},
        {"save keeps another case of it", true, false, "Loud.WAV", {{Enter, ""}}, "/Loud.WAV"},
        {"save over a file: a second OK", true, false, "exists", {{Enter, ""}}, "none", "OK again"},
        {"save over a file, OK twice", true, false, "exists", {{Enter, ""}, {Enter, ""}}, "/exists.wav"},
        {"save a folder's name goes there",
         true,
         false,
         "",
         {{Tab, ""}, {ShiftTab, "A_dir"}, {Enter, ""}},
         "none"},
        {"Backspace in the list goes up, .. too",
         false,
         false,
         "",
         {{ShiftTab, ""},
          {Home, ""},
          {Down, ""},
          {Down, ""},
          {Enter, ""},
          {Backspace, ""},
          {End, ""},
          {Enter, ""}},
         "/zeta.wav"},
    };
    // A fresh folder and dialog for each case, so no case sees another's changes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Outlives the rig, whose dialogs answer as they close.
        std::optional<KelFileDialogAnswer> answer;
        PathRig rig;
        kel_ask_path(rig.dialogs, rig.request(c.name, c.multiple), c.save,
                     [&](KelFileDialogAnswer a) { answer = a; });
        ASSERT_NE(rig.path_dialog(), nullptr);
        for (const auto& [key, text] : c.steps) {
            // Once the dialog has answered and closed, later steps have nothing to reach.
            if (!rig.dialog()) break;
            // The keys of the steps, in the enumeration's order.
            const std::pair<uint32_t, uint32_t> keys[] = {
                {kKeyEnter, 0}, {kKeyEscape, 0}, {kKeyTab, kModShift}, {kKeyHome, 0},
                {kKeyEnd, 0},   {kKeyDown, 0},   {kKeyBackspace, 0},   {kKeyTab, 0}};
            rig.dialog_key(keys[key].first, keys[key].second);
            if (!text.empty() && rig.dialog()) rig.type(text);
        }
        EXPECT_EQ(said(answer, rig.tmp.path()), c.expected);
        // The status line is read only when the case names part of what it must say; the dialog
        // must still be open then.
        if (*c.status) {
            ASSERT_NE(rig.path_dialog(), nullptr);
            EXPECT_NE(rig.path_dialog()->status().find(c.status), std::string::npos)
                << rig.path_dialog()->status();
        }
        // A chosen answer has its first path in path as well.
        if (answer && answer->chosen) {
            EXPECT_EQ(answer->path, answer->paths.front());
        }
    }
}

TEST(KelPathDialog, ControlAndShiftChooseSeveralFilesWhereSeveralAreAllowed) {
    for (const bool multiple : {true, false}) {
        // Outlives the rig, whose dialogs answer as they close.
        std::optional<KelFileDialogAnswer> answer;
        PathRig rig;
        kel_ask_path(rig.dialogs, rig.request({}, multiple), false,
                     [&](KelFileDialogAnswer a) { answer = a; });
        ASSERT_NE(rig.path_dialog(), nullptr);
        // Rows 3, 5 and 6 are Alpha.WAV, exists.wav and zeta.wav; the Shift range passes over the
        // bad name at row 4, which the answer leaves out.
        rig.click_row(3);              // Alpha.WAV
        rig.click_row(5, kModShift);   // to exists.wav, over the bad name
        rig.click_row(6, kModControl); // and zeta.wav
        rig.dialog_key(kKeyEnter);
        // Where only one file is allowed, each click replaces the choice, so the last one wins.
        EXPECT_EQ(said(answer, rig.tmp.path()), multiple ? "/Alpha.WAV /exists.wav /zeta.wav" : "/zeta.wav");
    }
}

TEST(KelPathDialog, AFolderTypedInTheFolderFieldIsShown) {
    PathRig rig;
    kel_ask_path(rig.dialogs, rig.request(), false, nullptr);
    KelPathDialog* d = rig.path_dialog();
    ASSERT_NE(d, nullptr);
    // From the name field, Shift+Tab reaches the list and then the folder field.
    rig.dialog_key(kKeyTab, kModShift); // the list
    rig.dialog_key(kKeyTab, kModShift); // the folder field
    ASSERT_TRUE(d->folder_field().has_focus());
    d->folder_field().select_all();
    rig.type(rig.tmp / "b_dir/");
    rig.dialog_key(kKeyEnter);
    // The trailing slash is dropped from the folder that is stored.
    EXPECT_EQ(d->folder(), rig.tmp / "b_dir");
    EXPECT_EQ(rig.rows(), (std::vector<std::string>{"..", "inner.wav"}));
    d->folder_field().select_all();
    rig.dialog_key(kKeyTab, kModShift);
    rig.dialog_key(kKeyTab, kModShift);
    rig.type("/no/such/folder");
    rig.dialog_key(kKeyEnter);
    // An unknown folder leaves the folder as it was and reports on the status line.
    EXPECT_EQ(d->folder(), rig.tmp / "b_dir"); // unchanged
    EXPECT_NE(d->status().find("no such folder"), std::string::npos);
}

TEST(KelPathDialog, AHugeFolderIsReadOnlySoFarAndTheListSaysSo) {
    TempFolder tmp;
    const std::size_t n = kMaxFolderEntries + 5;
    for (std::size_t i = 0; i < n; ++i)
        std::ofstream(tmp / ("f" + std::to_string(i) + ".wav"));
    // A limit of 7 gives 7 entries marked incomplete.
    const KelFolderListing few = kel_read_folder(tmp.path(), 7);
    EXPECT_FALSE(few.complete);
    EXPECT_EQ(few.entries.size(), 7u);
    // A folder that does not exist is reported as not readable rather than as empty.
    EXPECT_FALSE(kel_read_folder(tmp / "none").readable);

    DialogRig rig;
    KelFileDialogRequest r;
    r.folder = tmp.path();
    kel_ask_path(rig.dialogs, r, false, nullptr);
    auto* d = dynamic_cast<KelPathDialog*>(rig.dialog());
    ASSERT_NE(d, nullptr);
    KelListView& l = d->list();
    // The dialog reads at most kMaxFolderEntries files, so the five extra files never show; the
    // last row is a dimmed note saying the list is cut short.
    ASSERT_EQ(l.row_count(), static_cast<int32_t>(kMaxFolderEntries) + 2); // "..", the files, the note
    EXPECT_TRUE(l.dimmed(l.row_count() - 1));
    EXPECT_NE(l.cell(l.row_count() - 1, 0).find("10,000"), std::string::npos);
}
