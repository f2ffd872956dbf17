// While an editor is open, the plug-in's questions, reports and file choices reach the
// user as the editor's own dialogs and the desktop's helper, never waiting; when it
// closes, whatever is pending gets its safe answer and the headless services answer again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "framework/dialogs.h"
#include "framework/input_dialogs.h"
#include "framework/ui_pump.h"
#include "gui/kel_keys.h"
#include "gui/kel_path_dialog.h"
#include "gui/kel_place_dialog.h"
#include "tests/plugin/editor_host.h"

namespace mellora::test {
namespace {

using kel_gui::KelHeadlessDisplay;

// Test fixture that opens the editor in its constructor. Members initialise in declaration order,
// so the display exists before the host is handed it, and the foreign window that serves as the
// host's frame exists before open() runs.
struct OpenEditor {
    KelHeadlessDisplay display;
    EditorHost host{display};
    kel_gui::KelNativeId frame = display.add_foreign_window();

    OpenEditor() {
        kel_take_kept_reports(); // what earlier tests left is not ours to show
        open();
    }
    // The dispatcher returns 1 for kEffEditOpen when the editor opened into the given frame.
    void open() { EXPECT_EQ(host.open(frame), 1); }
    void close() { host.call(vst2::kEffEditClose); }
    void pump() {
        std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
        // The pump runs with the GUI lock held. Replies delivered by the pump therefore run under
        // that lock.
        kel_ui_pump_locked();
    }
    kel_gui::KelDialogWindow* up() {
        std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
        MpvWindowVst* w = host.fx().editor().window();
        // Yields the dialog currently up in the editor window. It is nullptr when there is no
        // window or no dialogs object, and tests treat nullptr as "nothing up".
        return w && w->dialogs() ? w->dialogs()->dialogs().current() : nullptr;
    }
    kel_gui::KelNativeId up_id() {
        kel_gui::KelDialogWindow* d = up();
        // 0 means no dialog has a native window, so a key sent then targets window 0.
        return d && d->native() ? d->native()->id() : 0;
    }
    bool editor_blocked() {
        std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
        // window() is dereferenced without a check, so call this only while the editor is open.
        return host.fx().editor().window()->window().blocked();
    }
    void send(kel_gui::KelEvent e) {
        {
            std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
            display.inject(e);
        }
        pump();
    }
    void key_to_dialog(uint32_t key) {
        kel_gui::KelEvent e;
        e.type = kel_gui::KelEventType::KeyDown;
        e.key = key;
        e.window = up_id();
        send(e);
    }
    void click_editor() {
        kel_gui::KelEvent e;
        e.type = kel_gui::KelEventType::ButtonDown;
        e.button = kel_gui::KelButton::Left;
        // An arbitrary point in the editor window, sent to the editor's own id rather than the
        // dialog's.
        e.point = {400, 200};
        e.window = host.window_id();
        send(e);
        // Press and release are sent separately, and each is followed by a pump.
        e.type = kel_gui::KelEventType::ButtonUp;
        send(e);
    }
};

// Two cases: Enter answers Ok and Escape answers Cancel. Each case builds a fresh OpenEditor, so
// no box or block carries over between them.
TEST(EditorDialogs, AQuestionIsOurTopLevelBoxThatBlocksTheEditorUntilEnterOrEscapeAnswersIt) {
    const struct {
        uint32_t key;
        KelBoxAnswer answer;
    } cases[] = {{kel_gui::kKeyEnter, KelBoxAnswer::Ok}, {kel_gui::kKeyEscape, KelBoxAnswer::Cancel}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        OpenEditor ed;
        std::optional<KelBoxAnswer> answer;
        kel_ask({"Delete", "Delete the program?", KelBoxButtons::OkCancel, KelBoxIcon::Question},
                KelBoxReply([&](KelBoxAnswer a) { answer = a; }));
        EXPECT_FALSE(answer); // nothing waits: the box goes up at the next pump
        ed.pump();
        const kel_gui::KelNativeId box = ed.up_id();
        ASSERT_NE(box, 0u);
        {
            std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
            EXPECT_TRUE(ed.display.shown(box));
            EXPECT_EQ(ed.display.kind_of(box), kel_gui::KelWindowKind::Dialog); // a top-level, not a child
        }
        // While the box is up, a full click on the editor must neither answer the question nor
        // replace the box.
        EXPECT_TRUE(ed.editor_blocked());
        ed.click_editor();
        EXPECT_FALSE(answer);
        EXPECT_EQ(ed.up_id(), box);
        ed.key_to_dialog(c.key);
        // An extra pump after the key lets a pending close finish before the checks.
        ed.pump();
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(ed.up(), nullptr);
        EXPECT_FALSE(ed.editor_blocked());
    }
}

TEST(EditorDialogs, ClosingGivesPendingQuestionsTheirSafeAnswersAndPutsBackTheHeadlessServices) {
    // Clearing the headless record first means the count at the end sees only the question asked
    // after closing.
    kel_headless_message_box().clear();
    OpenEditor ed;
    // While the editor is open, questions go to the editor's service instead of the headless one.
    EXPECT_NE(&kel_message_box_service(), &kel_headless_message_box());
    std::optional<KelBoxAnswer> up, waiting;
    std::optional<KelTextAnswer> text;
    kel_inform("Warning", "The disk is nearly full.");
    kel_ask({"Save", "Save the changes?", KelBoxButtons::YesNo, KelBoxIcon::Question},
            KelBoxReply([&](KelBoxAnswer a) { up = a; }));
    ed.pump();
    ASSERT_NE(ed.up(), nullptr); // the report, the question waiting its turn
    // Asked after the pump, so it is queued but never shown.
    kel_input_dialog_service().ask_for_text({"Rename Current Program", "Enter new program name:", "Old"},
                                            KelTextReply([&](KelTextAnswer a) { text = a; }));
    // Asked but never put up: the editor closes before its next pump.
    kel_ask({"Replace", "Replace it?", KelBoxButtons::YesNoCancel, KelBoxIcon::Question},
            KelBoxReply([&](KelBoxAnswer a) { waiting = a; }));
    EXPECT_FALSE(up || text || waiting);
    // Closing answers everything still pending: the YesNo box gets No, the YesNoCancel box gets
    // Cancel, and the text request gets chosen false.
    ed.close();
    EXPECT_EQ(up, KelBoxAnswer::No);
    EXPECT_EQ(waiting, KelBoxAnswer::Cancel);
    ASSERT_TRUE(text);
    EXPECT_FALSE(text->chosen);
    EXPECT_EQ(&kel_message_box_service(), &kel_headless_message_box());
    EXPECT_EQ(&kel_input_dialog_service(), &kel_headless_input_dialog());
    EXPECT_EQ(&kel_file_dialog_service(), &kel_headless_file_dialog());
    // The next question answers at once again.
    std::optional<KelBoxAnswer> later;
    kel_ask({"Save", "Save the changes?", KelBoxButtons::YesNo, KelBoxIcon::Question},
            KelBoxReply([&](KelBoxAnswer a) { later = a; }));
    // The headless service answers inside kel_ask, with No for YesNo.
    EXPECT_EQ(later, KelBoxAnswer::No);
    // One entry: only this question reached the headless service, because the earlier report and
    // questions went to the editor's.
    EXPECT_EQ(kel_headless_message_box().shown().size(), 1u);
}

TEST(EditorDialogs, ReportsMadeWithNoEditorOpenAreShownOnceAsOneBoxAtTheNextOpen) {
    OpenEditor ed;
    // Closing before reporting means both reports are kept rather than shown.
    ed.close();
    kel_inform("Warning", "First report.");
    kel_inform("Error", "Second report.", KelBoxIcon::Error);
    ed.open();
    ed.pump();
    kel_gui::KelDialogWindow* box = ed.up();
    ASSERT_NE(box, nullptr);
    {
        std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
        // The cast proves the box is a message box. Its text lines are joined with newlines so
        // that both reports can be searched for in one string.
        auto* message = dynamic_cast<kel_gui::KelMessageBox*>(box);
        ASSERT_NE(message, nullptr);
        std::string shown;
        for (const std::string& line : message->text_area().lines())
            shown += line + "\n";
        EXPECT_NE(shown.find("First report."), std::string::npos) << shown;
        EXPECT_NE(shown.find("Second report."), std::string::npos) << shown;
    }
    ed.key_to_dialog(kel_gui::kKeyEnter);
    ed.pump();
    EXPECT_EQ(ed.up(), nullptr);
    ed.close();
    // Reopening must not show the reports again, and the kept list must be empty.
    ed.open();
    ed.pump();
    EXPECT_EQ(ed.up(), nullptr); // taken once
    EXPECT_TRUE(kel_kept_reports().empty());
}

TEST(EditorDialogs, ALibraryPlaceIsChosenInOurFolderDialog) {
    OpenEditor ed;
    std::optional<KelLibraryPlaceAnswer> answer;
    KelLibraryPlaceRequest request;
    request.title = "Save Preset As";
    request.name = "Warm Copy";
    // Folder 31 is preselected among the two listed folders, whose ids are 30 and 31.
    request.folder = 31;
    request.folders = {{30, "Tines", 0}, {31, "Mine", 1}};
    kel_input_dialog_service().ask_for_library_place(
        request, KelLibraryPlaceReply([&](KelLibraryPlaceAnswer a) { answer = a; }));
    EXPECT_FALSE(answer);
    ed.pump();
    {
        std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
        auto* place = dynamic_cast<kel_gui::KelLibraryPlaceDialog*>(ed.up());
        ASSERT_NE(place, nullptr);
        EXPECT_EQ(place->folder(), 31);
    }
    EXPECT_TRUE(ed.editor_blocked());
    // The pump inside send() delivers the reply, so the answer is set without a separate pump
    // call.
    ed.key_to_dialog(kel_gui::kKeyEnter);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->chosen);
    EXPECT_EQ(answer->folder, 31);
    EXPECT_EQ(answer->name, "Warm Copy");

    // Asked and still up when the editor closes: nothing chosen.
    answer.reset();
    // The same request is asked again, this time to show that a dialog still up at close answers
    // with nothing chosen.
    kel_input_dialog_service().ask_for_library_place(
        request, KelLibraryPlaceReply([&](KelLibraryPlaceAnswer a) { answer = a; }));
    ed.pump();
    ASSERT_NE(ed.up(), nullptr);
    ed.close();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->chosen);
}

TEST(EditorDialogs, AFileChoiceComesFromTheHelperThroughThePump) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "mellora-editor-dialogs";
    std::filesystem::create_directories(dir);
    const std::filesystem::path script = dir / "fake-helper";
    {
        std::ofstream out(script);
        // The script prints one path. The test expects that line of the helper's output to come
        // back as the chosen path.
        out << "#!/bin/sh\necho /tmp/chosen.wav\n";
    }
    // owner_all makes the script executable.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // The third argument 1 overwrites any existing value, so the service is pointed at this
    // script.
    ASSERT_EQ(setenv("MELLORA_FILE_DIALOG", script.c_str(), 1), 0);
    {
        // The editor lives in its own scope so it closes before the variable is unset and the
        // folder removed.
        OpenEditor ed;
        std::optional<KelFileDialogAnswer> answer;
        KelFileDialogRequest request;
        request.title = "Save Audio File";
        request.types = {{"WAV Audio File (16 bits)", ".wav"}};
        kel_file_dialog_service().ask_save_file(
            request, KelFileDialogReply([&](KelFileDialogAnswer a) { answer = a; }));
        EXPECT_FALSE(answer);
        // Generous: only a machine that is far behind takes long to start a shell script.
        for (int i = 0; i < 2000 && !answer; ++i) {
            ed.pump();
            if (!answer) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->chosen);
        EXPECT_EQ(answer->path, "/tmp/chosen.wav");
    }
    // Unset so later tests do not pick up the helper.
    unsetenv("MELLORA_FILE_DIALOG");
    std::filesystem::remove_all(dir);
}

TEST(EditorDialogs, WithoutAHelperTheFileChoiceIsOurOwnPathDialog) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "mellora-editor-path-dialog";
    std::filesystem::create_directories(dir);
    // The value "builtin" is what the test uses to get the editor's own path dialog instead of a
    // helper.
    ASSERT_EQ(setenv("MELLORA_FILE_DIALOG", "builtin", 1), 0);
    {
        OpenEditor ed;
        std::optional<KelFileDialogAnswer> answer;
        KelFileDialogRequest request;
        request.title = "Save Audio File";
        request.folder = dir.string();
        // The default name "untitled" plus the first type's ".wav" gives dir/untitled.wav with
        // type_index 0 once Enter accepts it.
        request.default_name = "untitled";
        request.types = {{"WAV Audio File (16 bits)", ".wav"}, {"AIFF Audio File (16 bits)", ".aiff"}};
        kel_file_dialog_service().ask_save_file(
            request, KelFileDialogReply([&](KelFileDialogAnswer a) { answer = a; }));
        EXPECT_FALSE(answer);
        ed.pump();
        {
            std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
            auto* path = dynamic_cast<kel_gui::KelPathDialog*>(ed.up());
            ASSERT_NE(path, nullptr);
            EXPECT_EQ(path->folder(), dir.string());
        }
        EXPECT_TRUE(ed.editor_blocked());
        ed.key_to_dialog(kel_gui::kKeyEnter);
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->chosen);
        EXPECT_EQ(answer->path, (dir / "untitled.wav").string());
        EXPECT_EQ(answer->type_index, 0);
    }
    unsetenv("MELLORA_FILE_DIALOG");
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace mellora::test
