// The headless message box and file dialogs, and the engine reports routed to the box.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/report.h"
#include "framework/critical_section.h"
#include "framework/dialogs.h"
#include "tests/framework/platform_test_support.h"

namespace {

// Two filters, so a type index of 0 means WAV and 1 means AIFF; the empty folder and the default
// name "untitled" are what the dialog tests read back from the recorded request.
KelFileDialogRequest audio_request() {
    return {"Save Audio File",
            "",
            "untitled",
            {{"WAV Audio File (16 bits)", ".wav"}, {"AIFF Audio File (16 bits)", ".aiff"}}};
}

} // namespace

// With nothing scripted, each button set answers its least committing choice: Ok when Ok is the
// only button, otherwise Cancel if offered, else No.
TEST(HeadlessMessageBox, UnscriptedBoxesAnswerTheSafeDefault) {
    struct Case {
        KelBoxButtons buttons;
        KelBoxAnswer expected;
    };
    const Case cases[] = {
        {KelBoxButtons::Ok, KelBoxAnswer::Ok},
        {KelBoxButtons::OkCancel, KelBoxAnswer::Cancel},
        {KelBoxButtons::YesNo, KelBoxAnswer::No},
        {KelBoxButtons::YesNoCancel, KelBoxAnswer::Cancel},
    };
    // Collects log lines written while it lives, so the test can count how often a box was logged.
    mellora::test::LogCapture log;
    KelHeadlessMessageBox box;
    for (const Case& c : cases)
        EXPECT_EQ(box.show("Question", "Sure?", c.buttons, KelBoxIcon::Question), c.expected);
    // Every box is recorded, answered by script or by default, in the order shown.
    EXPECT_EQ(box.shown().size(), 4u);
    EXPECT_EQ(log.count_containing("message box \"Question\": Sure?"), 4);
}

TEST(HeadlessMessageBox, ScriptedAnswersAreUsedInOrderWhenTheBoxOffersThem) {
    KelHeadlessMessageBox box;
    box.script(KelBoxAnswer::Yes);
    box.script(KelBoxAnswer::Yes); // a Yes/No box cannot answer Ok...
    box.script(KelBoxAnswer::Cancel);
    EXPECT_EQ(box.show("Question", "a", KelBoxButtons::YesNo, KelBoxIcon::Question), KelBoxAnswer::Yes);
    // The Ok box still uses up the second scripted Yes even though it cannot give it, and falls
    // back to Ok; that is why the next Yes/No box meets Cancel, which it also cannot give, and
    // answers No; the fourth finds the script empty and answers No.
    EXPECT_EQ(box.show("Warning", "b", KelBoxButtons::Ok, KelBoxIcon::Warning), KelBoxAnswer::Ok);
    EXPECT_EQ(box.show("Question", "c", KelBoxButtons::YesNo, KelBoxIcon::Question), KelBoxAnswer::No);
    EXPECT_EQ(box.show("Question", "d", KelBoxButtons::YesNo, KelBoxIcon::Question), KelBoxAnswer::No);
    const auto shown = box.shown();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[1].title, "Warning");
    EXPECT_EQ(shown[1].text, "b");
    EXPECT_EQ(shown[1].icon, KelBoxIcon::Warning);
}

// Installing the platform message box routes KEL_WARNING and KEL_ERROR to the current service,
// which here is the local headless box, with titles and icons taken from the report kind.
TEST(PlatformMessageBox, EngineReportsReachTheInstalledService) {
    mellora::test::LogCapture log;
    KelHeadlessMessageBox box;
    kel_set_message_box_service(&box);
    kel_install_platform_message_box();
    KEL_WARNING("The factory library was restored.");
    // Read just before the error, so the check below proves the error adds exactly one to the
    // count.
    const int errors = kel_error_count();
    KEL_ERROR("Can't open database:  %s", "cannot create database");
    // The box and the service are cleared before the test's checks, so no later report reaches the
    // local box once it is destroyed.
    kel_set_message_box(nullptr);
    kel_set_message_box_service(nullptr);

    EXPECT_EQ(kel_error_count(), errors + 1);
    const auto shown = box.shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].title, "Warning");
    EXPECT_EQ(shown[0].text, "The factory library was restored.");
    EXPECT_EQ(shown[0].icon, KelBoxIcon::Warning);
    EXPECT_EQ(shown[1].title, "Error");
    EXPECT_EQ(shown[1].text, "Can't open database:  cannot create database");
    EXPECT_EQ(shown[1].icon, KelBoxIcon::Error);
    // An error report offers only Ok, so showing it asks nothing of the user.
    EXPECT_EQ(shown[1].buttons, KelBoxButtons::Ok);
    EXPECT_EQ(log.count_containing("<error> Can't open database:  cannot create database"), 1);
    // Setting a null service falls back to the shared headless box, not to nothing.
    EXPECT_EQ(&kel_message_box_service(), &kel_headless_message_box());
}

// The scripted path decides the type: an extension matching a filter, compared without case, picks
// that filter and keeps the path as typed; a bare path takes the given type index and gains its
// extension; an unknown extension gets index 0.
TEST(HeadlessFileDialog, CancelsUnlessAPathIsScriptedOrStanding) {
    KelHeadlessFileDialog dialog;
    // Nothing scripted and no standing path, so the dialog cancels.
    EXPECT_FALSE(dialog.save_file(audio_request()).chosen);

    dialog.script("/tmp/take.AIFF");  // type taken from the extension
    dialog.script("/tmp/take", 1);    // extension added from the chosen type
    dialog.script("/tmp/other.flac"); // unknown extension: first type, kept as typed
    dialog.script_cancel();
    auto a = dialog.save_file(audio_request());
    EXPECT_TRUE(a.chosen);
    EXPECT_EQ(a.path, "/tmp/take.AIFF");
    EXPECT_EQ(a.type_index, 1);
    a = dialog.save_file(audio_request());
    EXPECT_EQ(a.path, "/tmp/take.aiff");
    EXPECT_EQ(a.type_index, 1);
    a = dialog.save_file(audio_request());
    EXPECT_EQ(a.path, "/tmp/other.flac");
    EXPECT_EQ(a.type_index, 0);
    a = dialog.save_file(audio_request());
    EXPECT_FALSE(a.chosen);
    EXPECT_TRUE(a.path.empty());

    dialog.set_standing_path("/tmp/tool.wav"); // a tool's command line answers every dialog
    a = dialog.open_file(audio_request());
    EXPECT_TRUE(a.chosen);
    EXPECT_EQ(a.path, "/tmp/tool.wav");
    // Six requests: the unscripted save, four scripted saves and the open; cancelled requests are
    // recorded too.
    EXPECT_EQ(dialog.requests().size(), 6u);
    EXPECT_EQ(dialog.requests().front().title, "Save Audio File");
    EXPECT_EQ(dialog.requests().front().default_name, "untitled");
}

namespace {

// A service whose questions stay up until the test answers them, as a window's do.
class LaterBox : public KelMessageBoxService {
  public:
    // Counts synchronous waits; the test expects none, showing that kel_ask never falls back to
    // show.
    KelBoxAnswer show(std::string_view, std::string_view, KelBoxButtons, KelBoxIcon) override {
        ++waited;
        return KelBoxAnswer::Ok;
    }
    // Holds the reply without calling it, so the test decides when, and whether, each question is
    // answered.
    void ask(const KelBoxRequest&, KelBoxReply reply) override { pending.push_back(std::move(reply)); }
    void inform(std::string_view, std::string_view, KelBoxIcon) override { ++informed; }
    // Replies in the order the questions were asked.
    std::vector<KelBoxReply> pending;
    int waited = 0, informed = 0;
};

} // namespace

// A reply is bound to an owner token: once the owner is gone the reply stops being pending and
// calling it runs nothing, and a reply runs at most once.
TEST(AskedQuestions, AnswerOnceAndOnlyWhileTheirOwnerLives) {
    LaterBox box;
    kel_set_message_box_service(&box);
    std::vector<std::string> heard;
    auto owner = std::make_unique<KelOwnerToken>();
    KelOwnerToken staying;
    kel_ask({"Delete", "Sure?", KelBoxButtons::YesNo, KelBoxIcon::Question},
            KelBoxReply(*owner, [&](KelBoxAnswer) { heard.push_back("gone owner"); }));
    kel_ask({"Delete", "Sure?", KelBoxButtons::YesNo, KelBoxIcon::Question},
            KelBoxReply(staying,
                        [&](KelBoxAnswer a) { heard.push_back(a == KelBoxAnswer::Yes ? "yes" : "no"); }));
    // Informing never waits, and asking returned before any answer.
    kel_inform("Warning", "Disk full.");
    // The service is removed first, but the replies it stored stay usable; they do not depend on
    // the service still being installed.
    kel_set_message_box_service(nullptr);
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(box.informed, 1);
    EXPECT_EQ(box.waited, 0);
    ASSERT_EQ(box.pending.size(), 2u);

    owner.reset(); // the window closed
    EXPECT_FALSE(box.pending[0].pending());
    // Calling a reply returns whether its callback actually ran.
    EXPECT_FALSE(box.pending[0](KelBoxAnswer::Yes));
    EXPECT_TRUE(box.pending[1].pending());
    EXPECT_TRUE(box.pending[1](KelBoxAnswer::Yes));
    EXPECT_FALSE(box.pending[1](KelBoxAnswer::No)); // a second answer is not heard
    EXPECT_EQ(heard, std::vector<std::string>{"yes"});
}

// Headless services answer synchronously, so the reply has already run by the time ask returns.
TEST(AskedQuestions, HeadlessServicesAnswerBeforeTheyReturn) {
    KelHeadlessMessageBox box;
    box.script(KelBoxAnswer::Yes);
    KelOwnerToken owner;
    KelBoxAnswer answer = KelBoxAnswer::Cancel;
    box.ask({"Save All Programs", "Proceed?", KelBoxButtons::YesNo, KelBoxIcon::Question},
            KelBoxReply(owner, [&](KelBoxAnswer a) { answer = a; }));
    EXPECT_EQ(answer, KelBoxAnswer::Yes);

    KelHeadlessFileDialog dialog;
    // One scripted string with two newline-ended lines gives two paths when the request allows
    // several; the single path is then the first of them.
    dialog.script("/tmp/a.mx3\n/tmp/b.mx3\n");
    KelFileDialogRequest request = audio_request();
    request.multiple = true;
    KelFileDialogAnswer files;
    dialog.ask_open_file(request, KelFileDialogReply(owner, [&](KelFileDialogAnswer a) { files = a; }));
    EXPECT_TRUE(files.chosen);
    EXPECT_EQ(files.paths, (std::vector<std::string>{"/tmp/a.mx3", "/tmp/b.mx3"}));
    EXPECT_EQ(files.path, "/tmp/a.mx3");
}

TEST(KeptReports, TheLastFewReportsWithoutAnEditorWaitForTheNextOne) {
    mellora::test::LogCapture log;
    // Empties whatever earlier tests left, so the kept list holds only this test's reports.
    kel_take_kept_reports();
    for (int i = 0; i < kKeptReports + 3; ++i)
        kel_inform("Warning", "report " + std::to_string(i));
    // A question with an empty reply; it must not appear among the kept reports, which hold only
    // what was informed.
    kel_ask({"Question", "not a report", KelBoxButtons::YesNo, KelBoxIcon::Question}, KelBoxReply());
    const auto kept = kel_kept_reports();
    ASSERT_EQ(kept.size(), static_cast<std::size_t>(kKeptReports));
    EXPECT_EQ(kept.front().text, "report 3");
    EXPECT_EQ(kept.back().text, "report " + std::to_string(kKeptReports + 2));
    EXPECT_EQ(log.count_containing("message box \"Warning\": report 0"), 1); // the log has them all
    EXPECT_EQ(kel_take_kept_reports().size(), static_cast<std::size_t>(kKeptReports));
    EXPECT_TRUE(kel_kept_reports().empty());
}

// While this thread holds the control mutex or a critical section, kel_ask_now shows nothing and
// returns the box's default at once (No for Yes/No, Cancel for Ok/Cancel), adding one to the
// refusal count each time.
TEST(WaitingQuestions, AreRefusedWhileTheThreadHoldsWhatOthersWaitFor) {
    KelHeadlessMessageBox box;
    kel_set_message_box_service(&box);
    const KelBoxRequest replace{"Confirm replace", "Replace it?", KelBoxButtons::YesNo, KelBoxIcon::Question};
    // The refusal counter is global, so only the growth from this baseline is checked.
    const uint64_t refused = kel_questions_refused();
    box.script(KelBoxAnswer::Yes);
    EXPECT_EQ(kel_ask_now(replace), KelBoxAnswer::Yes);
    KelControlMutex control;
    KelCriticalSection section;
    {
        std::lock_guard<KelControlMutex> hold(control);
        EXPECT_FALSE(kel_may_wait_for_user());
        box.script(KelBoxAnswer::Yes);
        // Refused before the box is reached: the Yes scripted just above is never consumed, so the
        // box ends with one shown question.
        EXPECT_EQ(kel_ask_now(replace), KelBoxAnswer::No); // unseen: the safe answer
    }
    EXPECT_TRUE(kel_may_wait_for_user());
    {
        KelCriticalSectionGuard hold(section);
        EXPECT_EQ(kel_ask_now({"Import", "Go on?", KelBoxButtons::OkCancel, KelBoxIcon::Question}),
                  KelBoxAnswer::Cancel);
    }
    // Another thread holding the lock does not stop this one.
    std::lock_guard<KelControlMutex> hold(control);
    // The hold belongs to this thread; another thread may still wait for the user.
    std::thread other([&] { EXPECT_TRUE(kel_may_wait_for_user()); });
    other.join();
    kel_set_message_box_service(nullptr);
    EXPECT_EQ(kel_questions_refused(), refused + 2);
    EXPECT_EQ(box.shown().size(), 1u);
}

// Inside a rehearsal, questions are recorded instead of shown and answered No, and informs are
// kept as "title: text"; answers given beforehand are matched by title and used in the order they
// were made.
TEST(Dialogs, ARehearsalLearnsTheQuestionsUnseenAndAnswersGivenBeforehandComeInTheirOrder) {
    KelHeadlessMessageBox box;
    kel_set_message_box_service(&box);
    const KelBoxRequest patch{"Import Patch?", "Import the new one?", KelBoxButtons::YesNo,
                              KelBoxIcon::Question};
    const uint64_t refused = kel_questions_refused();
    {
        KelNoWaitingScope locked; // a rehearsal counts no fault, even where nobody may wait
        KelRehearsal rehearsal;
        // Recorded in the rehearsal and answered No without reaching the box and without counting
        // a refusal, even inside the no-waiting scope.
        EXPECT_EQ(kel_ask_now(patch), KelBoxAnswer::No);
        kel_inform("Warning", "Could not import instrument.");
        EXPECT_EQ(rehearsal.questions.size(), 1u);
        EXPECT_EQ(rehearsal.reports, std::vector<std::string>{"Warning: Could not import instrument."});
    }
    {
        KelNoWaitingScope locked;
        // Both answers are for the same title; the one constructed first serves the first
        // question.
        KelAnsweredBeforehand first("Import Patch?", KelBoxAnswer::Yes);
        KelAnsweredBeforehand second("Import Patch?", KelBoxAnswer::No);
        EXPECT_EQ(kel_ask_now(patch), KelBoxAnswer::Yes);
        EXPECT_EQ(kel_ask_now(patch), KelBoxAnswer::No);
        EXPECT_TRUE(first.used && second.used);
    }
    kel_set_message_box_service(nullptr);
    // Neither the rehearsal nor the answers given beforehand counted a refusal, and the box showed
    // nothing.
    EXPECT_EQ(kel_questions_refused(), refused);
    EXPECT_TRUE(box.shown().empty());
}
