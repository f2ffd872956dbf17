// File dialogs from a helper process, driven by a fake helper (a shell script) that
// answers, cancels, crashes, prints garbage or never ends as each case asks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/file_dialog_helper.h"
#include "tests/framework/platform_test_support.h"

namespace {

using mellora::test::ScopedEnv;
using mellora::test::TempFolder;

// Writes its arguments, one a line, to $FAKE_ARGS, then acts out $FAKE_MODE.
constexpr const char* kFakeHelper = R"(#!/bin/sh
printf '%s\n' "$@" > "$FAKE_ARGS"
echo $$ > "$FAKE_ARGS.pid"
case "$FAKE_MODE" in
  answer) printf '%s\n' "$FAKE_OUT" ;;
  cancel) exit 1 ;;
  crash) kill -SEGV $$ ;;
  garbage) printf '\377\376\001 not a path\n' ;;
  relative) printf 'song.wav\n' ;;
  answer-then-fail) printf '/tmp/song.wav\n'; exit 3 ;;
  hang) sleep 600 ;;
esac
)";

// Writes the shell script into a temporary folder as an executable helper; each run overwrites the
// arguments file and the pid file, so both describe only the latest run.
struct FakeHelper {
    TempFolder folder;
    std::string program = folder / "fake-dialog";
    std::string args_file = folder / "args";
    FakeHelper() {
        std::ofstream(program) << kFakeHelper;
        // The script must be executable, or starting the helper fails before it can write
        // anything.
        chmod(program.c_str(), 0755);
    }
    KelFileDialogHelper helper() const { return {KelFileDialogHelper::Kind::Zenity, program}; }
    // Returns 0 when no pid file was written, which reaped() treats as not reaped.
    int pid() const {
        int pid = 0;
        std::ifstream(args_file + ".pid") >> pid;
        return pid;
    }
    std::vector<std::string> arguments() const {
        std::ifstream in(args_file);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
};

// A real folder, so the Zenity arguments carry --filename=/tmp/untitled, folder and default name
// joined.
KelFileDialogRequest audio_request() {
    return {"Save Audio File",
            "/tmp",
            "untitled",
            {{"WAV Audio File (16 bits)", ".wav"}, {"AIFF Audio File (16 bits)", ".aiff"}}};
}

// Polls until the dialog has answered (bounded: a helper that never ends fails the
// test instead of hanging it).
bool run_to_answer(KelHelperFileDialog& dialog, const bool& answered) {
    // poll drives the helper: it reads its output, reaps it and calls the reply; nothing answers
    // between calls.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!answered && std::chrono::steady_clock::now() < deadline) {
        dialog.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return answered;
}

// waitpid fails with ECHILD only when the pid is no longer a child, meaning the dialog already
// reaped it; a zombie would be reaped here instead and return its pid, so the result is false.
bool reaped(int pid) {
    int status = 0;
    return pid > 0 && waitpid(pid, &status, WNOHANG) == -1 && errno == ECHILD;
}

// Processes of the group that are still running (not zombies waiting for a reaper).
int live_members(int group) {
    int live = 0;
    // Scans every process on Linux; entries without a readable stat line, such as non-process
    // directories or processes that just exited, are skipped.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;
        // The command name in parentheses may itself contain spaces or ')', so fields are read
        // after the last ')'.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        char state = 0;
        int parent = 0, pgrp = 0;
        // The fields after the name are the state, the parent pid and the process group id, in
        // that order.
        fields >> state >> parent >> pgrp;
        if (pgrp == group && state != 'Z') ++live;
    }
    return live;
}

} // namespace

// Each case starts a fresh dialog: one path without an extension on a save gains the first type's
// extension; a second line in a single answer, a relative path among several, an empty answer, a
// non-zero exit, a signal or bytes that are not UTF-8 all answer not chosen.
TEST(FileDialogHelper, OnlyAnAbsoluteUtf8PathFromAHelperThatExitedWellIsAnAnswer) {
    struct Case {
        const char* mode;
        const char* out;
        bool save, multiple;
        bool chosen;
        std::vector<std::string> paths;
    };
    const std::string accent = "/tmp/Caf\xC3\xA9 take.aiff";
    const Case cases[] = {
        {"answer", "/tmp/take.wav", true, false, true, {"/tmp/take.wav"}},
        {"answer", "/tmp/take", true, false, true, {"/tmp/take.wav"}}, // the type's extension added
        {"answer", accent.c_str(), true, false, true, {accent}},       // UTF-8 passes
        {"answer", "/tmp/two\nlines.wav", true, false, false, {}},     // a path holding a newline
        {"answer", "/tmp/a.mx3\n/tmp/b.mx3", false, true, true, {"/tmp/a.mx3", "/tmp/b.mx3"}},
        {"answer", "/tmp/a.mx3\nb.mx3", false, true, false, {}}, // the same fault among several
        {"answer", "", false, false, false, {}},
        {"cancel", "", true, false, false, {}},
        {"crash", "", true, false, false, {}},
        {"garbage", "", false, false, false, {}},
        {"relative", "", true, false, false, {}},
        {"answer-then-fail", "", true, false, false, {}},
    };
    FakeHelper fake;
    // Set once for all cases; mode and output are set per case and restored as each iteration
    // ends.
    ScopedEnv args("FAKE_ARGS", fake.args_file);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.out);
        ScopedEnv mode("FAKE_MODE", std::string(c.mode));
        ScopedEnv out("FAKE_OUT", std::string(c.out));
        KelHelperFileDialog dialog(fake.helper());
        KelFileDialogRequest request = audio_request();
        request.multiple = c.multiple;
        KelOwnerToken owner;
        KelFileDialogAnswer answer;
        bool answered = false;
        // Sets the flag that run_to_answer waits for.
        KelFileDialogReply reply(owner, [&](KelFileDialogAnswer a) {
            answer = std::move(a);
            answered = true;
        });
        if (c.save)
            dialog.ask_save_file(request, std::move(reply));
        else
            dialog.ask_open_file(request, std::move(reply));
        ASSERT_TRUE(run_to_answer(dialog, answered));
        EXPECT_EQ(answer.chosen, c.chosen);
        EXPECT_EQ(answer.paths, c.paths);
        if (c.chosen) {
            EXPECT_EQ(answer.path, c.paths.front());
        }
        // Every case, including the crash, must leave the helper reaped.
        EXPECT_TRUE(reaped(fake.pid())) << "left a zombie";
        // With no dialog queued and no helper running, poll returns false.
        EXPECT_FALSE(dialog.poll());
    }
}

// The title holds shell quoting and substitution characters and arrives as one argument,
// unchanged, so the helper is started with an argument list, not through a shell.
TEST(FileDialogHelper, TheRequestReachesTheHelperAsAnArgumentList) {
    FakeHelper fake;
    ScopedEnv args("FAKE_ARGS", fake.args_file);
    ScopedEnv mode("FAKE_MODE", std::string("cancel"));
    KelHelperFileDialog dialog(fake.helper());
    KelFileDialogRequest request = audio_request();
    request.title = "Save \"Audio\" $(File); `x`"; // never read by a shell
    // The blocking form; in cancel mode it returns not chosen.
    const KelFileDialogAnswer answer = dialog.save_file(request);
    EXPECT_FALSE(answer.chosen);
    EXPECT_EQ(fake.arguments(),
              (std::vector<std::string>{"--file-selection", "--title=Save \"Audio\" $(File); `x`", "--save",
                                        "--confirm-overwrite", "--filename=/tmp/untitled",
                                        "--file-filter=WAV Audio File (16 bits) | *.wav",
                                        "--file-filter=AIFF Audio File (16 bits) | *.aiff"}));
    // Allowing several files adds --multiple, and an open request drops --save and
    // --confirm-overwrite.
    request.multiple = true;
    dialog.open_file(request);
    const auto open = fake.arguments();
    EXPECT_NE(std::find(open.begin(), open.end(), "--multiple"), open.end());
    EXPECT_EQ(std::find(open.begin(), open.end(), "--save"), open.end());

    // kdialog's own arguments when the helper is kdialog (the filter is one argument of
    // two lines).
    KelHelperFileDialog kdialog({KelFileDialogHelper::Kind::Kdialog, fake.program});
    kdialog.open_file(request);
    // The fake helper writes each argument on its own line, so the title arrives as one argument
    // whatever its characters.
    EXPECT_EQ(fake.arguments(),
              (std::vector<std::string>{"--getopenfilename", "/tmp", "*.wav|WAV Audio File (16 bits)",
                                        "*.aiff|AIFF Audio File (16 bits)", "--multiple", "--separate-output",
                                        "--title", request.title}));
}

// A helper that never exits keeps polling busy without an answer; cancel kills it, answers every
// queued dialog cancelled in order, and reaps it.
TEST(FileDialogHelper, ClosingKillsAHelperThatNeverEndsAndAnswersEveryDialogCancelled) {
    FakeHelper fake;
    ScopedEnv args("FAKE_ARGS", fake.args_file);
    ScopedEnv mode("FAKE_MODE", std::string("hang"));
    KelHelperFileDialog dialog(fake.helper());
    KelOwnerToken owner;
    std::vector<std::string> heard;
    dialog.ask_save_file(audio_request(), KelFileDialogReply(owner, [&](KelFileDialogAnswer a) {
                             heard.push_back(a.chosen ? "chosen" : "cancelled");
                         }));
    // A second dialog waits its turn behind the first.
    dialog.ask_open_file(audio_request(), KelFileDialogReply(owner, [&](KelFileDialogAnswer a) {
                             heard.push_back(a.chosen ? "chosen" : "cancelled");
                         }));
    // Only the first dialog's helper is running; the second waits in the queue.
    const int pid = dialog.running_process();
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 20; ++i) {
        // poll returns true while a helper is still running.
        EXPECT_TRUE(dialog.poll());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(dialog.running_process(), pid);
    dialog.cancel(); // the editor closes
    EXPECT_EQ(heard, (std::vector<std::string>{"cancelled", "cancelled"}));
    EXPECT_EQ(dialog.running_process(), 0);
    EXPECT_TRUE(reaped(pid)) << "left a zombie";
    // A killed grandchild leaves the group as soon as the kernel has torn it down.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The helper's pid is used as a process group id, so its sleeping child is counted with it;
    // members may linger briefly after the kill.
    while (live_members(pid) > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(live_members(pid), 0) << "left the helper's children running";
}

// MELLORA_FILE_DIALOG picks the helper: "builtin" selects the built-in one, an existing program
// named kdialog selects Kdialog, any other existing program Zenity, and a missing file falls back
// to the built-in one.
TEST(FileDialogHelper, TheEnvironmentNamesTheHelper) {
    FakeHelper fake;
    const std::string kdialog = fake.folder / "kdialog";
    std::ofstream(kdialog) << kFakeHelper;
    chmod(kdialog.c_str(), 0755);
    struct Case {
        std::string value;
        KelFileDialogHelper::Kind kind;
        std::string program;
    };
    const Case cases[] = {
        {"builtin", KelFileDialogHelper::Kind::Builtin, ""},
        {fake.program, KelFileDialogHelper::Kind::Zenity, fake.program},
        {kdialog, KelFileDialogHelper::Kind::Kdialog, kdialog},
        {fake.folder / "missing", KelFileDialogHelper::Kind::Builtin, ""},
    };
    for (const Case& c : cases) {
        ScopedEnv named("MELLORA_FILE_DIALOG", c.value);
        const KelFileDialogHelper helper = kel_file_dialog_helper();
        EXPECT_EQ(helper.kind, c.kind) << c.value;
        EXPECT_EQ(helper.program, c.program) << c.value;
    }
    // Neither helper on PATH: our own, which cancels until the drawn one exists.
    ScopedEnv none("MELLORA_FILE_DIALOG", std::nullopt);
    ScopedEnv path("PATH", fake.folder / "nothing-here");
    EXPECT_EQ(kel_file_dialog_helper().kind, KelFileDialogHelper::Kind::Builtin);
    KelHelperFileDialog builtin;
    // The built-in dialog cancels every request.
    EXPECT_FALSE(builtin.save_file(audio_request()).chosen);
}
