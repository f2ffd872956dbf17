#pragma once
// File dialogs from the desktop's own helper program, run as a process of its own: the
// plug-in's window never waits for it, and a helper that crashes or hangs takes nothing
// of the host with it.
//
// The helper is chosen by MELLORA_FILE_DIALOG when it is set: "builtin" for our own path
// dialog, otherwise a program (a path, or a name looked up on PATH) that takes zenity's
// arguments, or kdialog's when its name says kdialog. Unset: zenity, else kdialog, from
// PATH; neither installed: our own. Both helpers are optional.
//
// A dialog is spawned without a shell (its arguments a list), its standard output read
// through a non-blocking pipe: poll() (the editor's pump calls it) gathers what it wrote
// and, once it has ended and been reaped, answers the continuation. Its answer is used
// only when it exited with status 0 and wrote one absolute path a line (several for a
// multi-selection) of valid UTF-8 without control characters: anything else (a crash,
// garbage, a path holding a newline) is a cancel, logged. The request's types are the
// helper's filters; the save dialog adds the picked type's extension to a name without
// one, as the headless dialog does (the helpers do not say which filter was picked: the
// path's extension tells, else the first type). One dialog is up at a time; a second
// waits its turn. cancel() (the editor closes) answers every dialog "cancelled", kills
// the helper's process group and reaps it, so no process and no zombie outlives the
// editor.
//
// Threads: the interface thread only (asks, poll, cancel, destruction). A continuation
// may ask again or cancel, but must not destroy the service that calls it.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/dialogs.h"

struct KelFileDialogHelper {
    enum class Kind { Builtin, Zenity, Kdialog };
    Kind kind = Kind::Builtin;
    std::string program; // the executable's path; empty for Builtin
};

// A helper's standard output as an answer: absolute paths of valid UTF-8 without control
// characters, one a line (a last newline allowed), exactly one unless `several`. False,
// with `paths` empty, for anything else.
bool kel_parse_file_dialog_output(std::string_view output, bool several, std::vector<std::string>& paths);

// The helper as MELLORA_FILE_DIALOG and PATH choose it (see above). A named helper that
// cannot be found is logged and gives our own.
KelFileDialogHelper kel_file_dialog_helper();

class KelHelperFileDialog : public KelFileDialogService {
  public:
    // `builtin` answers when the helper is ours (the window's drawn path dialog); none:
    // such a dialog is cancelled at once.
    explicit KelHelperFileDialog(KelFileDialogHelper helper = kel_file_dialog_helper(),
                                 KelFileDialogService* builtin = nullptr);
    ~KelHelperFileDialog() override;
    KelHelperFileDialog(const KelHelperFileDialog&) = delete;
    KelHelperFileDialog& operator=(const KelHelperFileDialog&) = delete;

    // Waiting forms: poll until the helper has answered. Where nobody may wait (a lock
    // held, framework/dialogs.h), cancelled at once without a helper.
    KelFileDialogAnswer open_file(const KelFileDialogRequest& request) override;
    KelFileDialogAnswer save_file(const KelFileDialogRequest& request) override;
    void ask_open_file(const KelFileDialogRequest& request, KelFileDialogReply reply) override;
    void ask_save_file(const KelFileDialogRequest& request, KelFileDialogReply reply) override;

    // The pump's part; never waits. True while a dialog is up or waiting its turn.
    bool poll();
    // Every dialog up or waiting is answered "cancelled"; the helper is killed and
    // reaped before this returns.
    void cancel();

    const KelFileDialogHelper& helper() const { return helper_; }
    // The running helper's process id, 0 when none (for tests that look for zombies).
    int running_process() const;

  private:
    void ask(const KelFileDialogRequest& request, bool save, KelFileDialogReply reply);
    struct Impl;
    KelFileDialogHelper helper_;
    KelFileDialogService* builtin_;
    std::unique_ptr<Impl> impl_;
};
