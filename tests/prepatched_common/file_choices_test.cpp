// The instrument's file choices inside the plug-in's application, and the answers that
// come after their asker has gone: "Load Scala File" with a good scale and with files
// that are not scales, the recorder's "Save Audio File", and a document command whose
// window closed while its question was up.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "analog/pm_polyvkey.h"
#include "framework/dialogs.h"
#include "framework/input_dialogs.h"
#include "instrument/recorder_dialog.h"
#include "instrument/scala_dialog.h"
#include "modules/parameter.h"
#include "modules/recorder.h"
#include "prepatched_common/prepatched_document_ui.h"
#include "tests/prepatched_common/document_fixture.h"

namespace mellora::test {
namespace {

// Five-limit just intonation: with the reference note 69, note 69 keeps its pitch
// (0.75 octave above middle C) and note 81 is an octave above it.
const char* const kJustScale =
    "! just.scl\n!\nFive-limit just intonation\n 12\n!\n"
    " 16/15\n 9/8\n 6/5\n 5/4\n 4/3\n 45/32\n 3/2\n 8/5\n 5/3\n 9/5\n 15/8\n 2/1\n";

class FileChoices : public ::testing::Test {
  protected:
    FileChoices() { clear(); }
    ~FileChoices() override { clear(); }
    static void clear() {
        kel_headless_file_dialog().clear();
        kel_headless_message_box().clear();
    }
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = files / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    t_module* keyboard() { return a.doc().mellora_synth()->keyboard; }
    int tuning_type() {
        return static_cast<int>(module_find_parameter(keyboard(), kKeyTuningType)->param->value());
    }
    float pitch(int note) { return pm_polyvkey_pitch_table(keyboard())[note]; }
    std::string scale_name() {
        return module_find_parameter(keyboard(), kKeyScalaScale)->param->display_text();
    }
    // Loads through the headless open dialog answering `path`; what `done` heard.
    int load(const std::string& path) {
        kel_headless_file_dialog().script(path);
        int heard = -1;
        keyboard_load_scala_file(*a.app, owner, [&](bool loaded) { heard = loaded; });
        return heard;
    }

    App a;
    TempFolder files;
    KelOwnerToken owner;
};

TEST_F(FileChoices, AGoodScaleTunesTheKeyboardFromItsReferenceNote) {
    ASSERT_TRUE(a.ok);
    // The keyboard's reference note is 69 (A above middle C) by default.
    ASSERT_EQ(static_cast<int>(module_find_parameter(keyboard(), kKeyTuningNoteRef)->param->value()), 69);
    EXPECT_EQ(load(write("just.scl", kJustScale)), 1);
    const auto requests = kel_headless_file_dialog().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].title, "Load Scala File");
    ASSERT_EQ(requests[0].types.size(), 1u);
    EXPECT_EQ(requests[0].types[0].label, "Scala File");
    EXPECT_EQ(requests[0].types[0].extension, ".scl");
    EXPECT_EQ(tuning_type(), 1);
    EXPECT_NEAR(pitch(69), 0.75f, 1e-6);
    EXPECT_NEAR(pitch(81), 1.75f, 1e-6);
    EXPECT_NEAR(pitch(73), 0.75 + std::log2(5.0 / 4.0), 1e-6); // a just major third
    EXPECT_EQ(scale_name(), "just.scl");
    EXPECT_TRUE(kel_headless_message_box().shown().empty());
}

TEST_F(FileChoices, AFileThatIsNotAScaleSaysSoAndChangesNothing) {
    ASSERT_TRUE(a.ok);
    ASSERT_EQ(load(write("just.scl", kJustScale)), 1);
    const std::string sound = a.sound();
    const float before = pitch(73);
    const std::string bad[] = {
        write("comment.scl", "x\n 1\n 100.0 ! a trailing comment\n"),
        write("count.scl", "x\n twelve\n"),
        write("binary.scl", std::string("\x7f"
                                        "ELF\0\1\2",
                                        7)),
        files / "missing.scl",
        files.path(), // a folder
    };
    for (const std::string& path : bad) {
        SCOPED_TRACE(path);
        kel_headless_message_box().clear();
        EXPECT_EQ(load(path), 0);
        const auto shown = kel_headless_message_box().shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].title, "Warning");
        EXPECT_EQ(shown[0].text, "Error in Scala file.");
        EXPECT_EQ(tuning_type(), 1);
        EXPECT_EQ(pitch(73), before);
        EXPECT_EQ(a.sound(), sound);
    }
    // Cancelled: nothing said, nothing changed.
    kel_headless_message_box().clear();
    kel_headless_file_dialog().script_cancel();
    int heard = -1;
    keyboard_load_scala_file(*a.app, owner, [&](bool loaded) { heard = loaded; });
    EXPECT_EQ(heard, 0);
    EXPECT_TRUE(kel_headless_message_box().shown().empty());
    EXPECT_EQ(a.sound(), sound);
}

TEST_F(FileChoices, TheRecorderTakesTheChosenFileAsADocumentOperation) {
    ASSERT_TRUE(a.ok);
    t_module* recorder = a.doc().mellora_synth()->recorder;
    kel_headless_file_dialog().script(files / "take", 1); // AIFF, its extension added
    int heard = -1;
    recorder_choose_file(*a.app, owner, [&](bool installed) { heard = installed; });
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(recorder_path(recorder), files / "take.aiff");
    // A start is taken again once the choice is over.
    EXPECT_TRUE(recorder_begin_file_choice(recorder));
    recorder_end_file_choice(recorder);
    // Cancelled: the file stays.
    kel_headless_file_dialog().script_cancel();
    recorder_choose_file(*a.app, owner, [&](bool installed) { heard = installed; });
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(recorder_path(recorder), files / "take.aiff");
}

// A file dialog and an input dialog whose answers come when the test gives them.
struct LaterDialogs : KelFileDialogService, KelInputDialogService {
    LaterDialogs() {
        kel_set_file_dialog_service(this);
        kel_set_input_dialog_service(this);
    }
    ~LaterDialogs() override {
        kel_set_file_dialog_service(nullptr);
        kel_set_input_dialog_service(nullptr);
    }
    KelFileDialogAnswer open_file(const KelFileDialogRequest&) override { return {}; }
    KelFileDialogAnswer save_file(const KelFileDialogRequest&) override { return {}; }
    void ask_open_file(const KelFileDialogRequest&, KelFileDialogReply reply) override {
        files.push_back(std::move(reply));
    }
    void ask_save_file(const KelFileDialogRequest&, KelFileDialogReply reply) override {
        files.push_back(std::move(reply));
    }
    KelTextAnswer ask_text(const KelTextRequest&) override { return {}; }
    KelLibraryPlaceAnswer choose_library_place(const KelLibraryPlaceRequest&) override { return {}; }
    void ask_for_text(const KelTextRequest&, KelTextReply reply) override {
        texts.push_back(std::move(reply));
    }
    std::vector<KelFileDialogReply> files;
    std::vector<KelTextReply> texts;
};

TEST_F(FileChoices, AnswersThatComeAfterTheirAskerHasGoneAreDropped) {
    ASSERT_TRUE(a.ok);
    LaterDialogs later;
    const std::string scale = write("just.scl", kJustScale);
    const std::string sound = a.sound();
    bool heard = false;
    {
        KelOwnerToken window;
        keyboard_load_scala_file(*a.app, window, [&](bool) { heard = true; });
        auto ui = std::make_unique<PrepatchedDocumentUi>(a.doc());
        ASSERT_TRUE(ui->handle(PrepatchedDocumentUi::kRenameCurrentProgram));
        EXPECT_TRUE(ui->busy());
        EXPECT_FALSE(ui->handle(PrepatchedDocumentUi::kSwitchToProgram)); // one question at a time
        ui.reset();
    } // the window closes with both questions up
    ASSERT_EQ(later.files.size(), 1u);
    ASSERT_EQ(later.texts.size(), 1u);
    KelFileDialogAnswer chosen;
    chosen.chosen = true;
    chosen.path = scale;
    EXPECT_FALSE(later.files[0](chosen));
    EXPECT_FALSE(later.texts[0]({true, "Renamed"}));
    EXPECT_FALSE(heard);
    EXPECT_EQ(a.sound(), sound);
    EXPECT_NE(a.app->program_bank()->name(a.app->current_program()), "Renamed");
}

} // namespace
} // namespace mellora::test
