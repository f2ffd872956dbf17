// The recorder's save dialog: what it asks for, what a cancel or an unusable answer
// leaves, and the start requests it keeps out while it is open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/dialogs.h"
#include "framework/files.h"
#include "instrument/recorder_dialog.h"
#include "tests/modules/recorder_rig.h"

namespace {

// A recorder whose files are chosen through the headless save dialog.
struct DialogRig : recorder_test::RecorderRig {
    // The headless dialog is cleared both on construction and on destruction, so scripted answers
    // and recorded requests do not carry over between tests.
    DialogRig() { kel_headless_file_dialog().clear(); }
    ~DialogRig() { kel_headless_file_dialog().clear(); }
    // Scripts the next answer, a path and a type index where 0 is the first type offered, then
    // runs recorder_choose_file and returns its result.
    bool choose_in_dialog(const std::string& path, int type = 0) {
        kel_headless_file_dialog().script(path, type);
        return recorder_choose_file(m);
    }
};

} // namespace

TEST(RecorderFileChoice, AsksForAWavOrAiffFileAndReportsTheChoice) {
    DialogRig rig;
    rig.seen.told_ids.clear();
    // Type 1 picks the second offered type, AIFF.
    ASSERT_TRUE(rig.choose_in_dialog(rig.folder / "song.aiff", 1));
    const auto requests = kel_headless_file_dialog().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].title, "Save Audio File");
    EXPECT_EQ(requests[0].default_name, "untitled");
    ASSERT_EQ(requests[0].types.size(), 2u);
    EXPECT_EQ(requests[0].types[0].label, "WAV Audio File (16 bits)");
    EXPECT_EQ(requests[0].types[0].extension, ".wav");
    EXPECT_EQ(requests[0].types[1].label, "AIFF Audio File (16 bits)");
    EXPECT_EQ(requests[0].types[1].extension, ".aiff");
    EXPECT_EQ(rig.seen.told_ids, (std::vector<int>{6, 7, 4, 5}));
    // Only the file name reaches the panel as a string; the full path stays in recorder_path.
    EXPECT_EQ(rig.seen.strings, (std::vector<std::string>{"song.aiff"}));
    EXPECT_EQ(recorder_file_name(rig.m), "song.aiff");
    EXPECT_EQ(recorder_path(rig.m), rig.folder / "song.aiff");
    auto* sink = dynamic_cast<KelGenericSoundSink*>(recorder_sink(rig.m));
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sink->file_type(), KelSoundFileType::Aiff);
    EXPECT_EQ(sink->poll_period_ms(), 100);
}

TEST(RecorderFileChoice, CancelOrAnUnusablePathLeavesTheRecorderUnchanged) {
    DialogRig rig;
    kel_headless_file_dialog().script_cancel();
    // After a cancel, recorder_choose_file returns false.
    EXPECT_FALSE(recorder_choose_file(rig.m));
    EXPECT_FALSE(rig.choose_in_dialog(rig.folder / "missing-folder/x.wav"));
    // A path longer than the recorder keeps is refused, not cut to another file's name.
    std::string deep = rig.folder.path();
    // Each step adds 201 characters until the path reaches at least 2100. The folders are really
    // created, so the path's length alone can make the choice fail.
    while (deep.size() < 2100)
        deep += "/" + std::string(200, 'd');
    ASSERT_TRUE(kel_create_folder_chain(deep));
    EXPECT_FALSE(rig.choose_in_dialog(deep + "/long.wav"));
    // After all three refusals there is still no sink, the path reads "empty", and the state text
    // writes filename empty with format 0.
    EXPECT_EQ(recorder_sink(rig.m), nullptr);
    EXPECT_EQ(recorder_path(rig.m), "empty");
    KelTextWriter out;
    module_write_state(rig.m, out);
    EXPECT_NE(out.str().find(" filename empty\n"), std::string::npos);
    EXPECT_NE(out.str().find(" format   0\n"), std::string::npos);
}

namespace {

// A dialog during which the audio thread asks to start recording.
class StartingDialog : public KelFileDialogService {
  public:
    // Stands in for the save dialog: while it is open, save_file sends a start and records the
    // recording parameter. It then tries a second choice and answers second.wav with type 0.
    explicit StartingDialog(DialogRig& rig) : rig_(rig) {}
    KelFileDialogAnswer open_file(const KelFileDialogRequest&) override { return {}; }
    KelFileDialogAnswer save_file(const KelFileDialogRequest&) override {
        rig_.send(kRecorderStart);
        recording_during = rig_.param(kRecorderParamRecording);
        nested = recorder_choose_file(rig_.m); // a second dialog is refused
        return {true, rig_.folder / "second.wav", 0};
    }
    // These start values are ones the test rejects, so passing shows that save_file ran.
    int recording_during = -1;
    bool nested = true;

  private:
    DialogRig& rig_;
};

} // namespace

TEST(RecorderFileChoice, StartDuringTheDialogIsIgnoredAndChoosingStopsARecording) {
    DialogRig rig;
    ASSERT_TRUE(rig.choose_in_dialog(rig.folder / "first.wav"));
    rig.send(kRecorderStart);
    ASSERT_EQ(rig.param(kRecorderParamRecording), 1);
    // Choosing a file while recording must stop the recording and tell the panel. It leaves
    // exactly one dialog request, which recorder_take_dialog_request gives once and then reports
    // none.
    rig.send(kRecorderChooseFile); // the panel's file button
    EXPECT_EQ(rig.param(kRecorderParamRecording), 0);
    EXPECT_TRUE(rig.seen.was_told(kRecorderChooseFile));
    EXPECT_TRUE(recorder_take_dialog_request(rig.m));
    EXPECT_FALSE(recorder_take_dialog_request(rig.m));

    StartingDialog dialog(rig);
    kel_set_file_dialog_service(&dialog);
    EXPECT_TRUE(recorder_choose_file(rig.m));
    // The dialog object lives on this test's stack, so the service is reset before it goes away.
    kel_set_file_dialog_service(nullptr);
    EXPECT_EQ(dialog.recording_during, 0);
    EXPECT_FALSE(dialog.nested);
    EXPECT_EQ(recorder_file_name(rig.m), "second.wav");
    // Once the dialog has closed, a start is accepted again.
    rig.send(kRecorderStart);
    EXPECT_EQ(rig.param(kRecorderParamRecording), 1);
}
