#pragma once
// While an editor is open the plug-in's questions and reports reach the user as the
// editor's own drawn dialogs (library places too, in our folder dialog), and its file
// choices come from the desktop's helper, or from our own path dialog when there is none: an
// open editor attaches one of these, which installs the process's dialog services, and
// the last editor to close puts back the ones that were installed before (headless: the
// log and the safe answers).
//
// Nothing asked ever waits. A question, a report or a file choice is queued, from any
// thread but the audio thread, holding only the queue's own lock; the editor's pump
// (framework/ui_pump.h) puts it up and polls the helper. The waiting forms (the library's
// questions in the middle of an operation) would need a nested event loop: they get
// their safe answer at once. When the editor closes, the helper is cancelled and every
// dialog up or waiting gets its safe answer before the window goes. Reports kept while
// no editor was open are shown, once, as one box when an editor opens.
//
// With several editors open, the last one opened shows the dialogs.
//
// Threads: made and destroyed with the GUI lock held, before its editor window goes.
#include <memory>

#include "framework/file_dialog_helper.h"
#include "framework/ui_pump.h"
#include "gui/kel_dialog.h"

class MpvEditorDialogs : public KelUiPumpSource {
  public:
    // `editor` must outlive this object.
    explicit MpvEditorDialogs(kel_gui::KelWindow& editor);
    ~MpvEditorDialogs() override;
    MpvEditorDialogs(const MpvEditorDialogs&) = delete;
    MpvEditorDialogs& operator=(const MpvEditorDialogs&) = delete;

    // Puts up what was asked since the last pump and polls the helper.
    void pump_source() override;

    // Held while the questions go up and the helper's answers go on (ui_timer_loop.h).
    void set_guard(KelUiGuard* guard) { guard_ = guard; }

    kel_gui::KelDialogs& dialogs() { return dialogs_; }
    KelHelperFileDialog& files() { return files_; }

  private:
    // Our drawn path dialog, for when the desktop has no helper (or ours is asked for).
    class BuiltinFiles final : public KelFileDialogService {
      public:
        explicit BuiltinFiles(kel_gui::KelDialogs& dialogs) : dialogs_(dialogs) {}
        // Waiting would need a nested event loop: nothing chosen.
        KelFileDialogAnswer open_file(const KelFileDialogRequest&) override { return {}; }
        KelFileDialogAnswer save_file(const KelFileDialogRequest&) override { return {}; }
        void ask_open_file(const KelFileDialogRequest& request, KelFileDialogReply reply) override;
        void ask_save_file(const KelFileDialogRequest& request, KelFileDialogReply reply) override;

      private:
        kel_gui::KelDialogs& dialogs_;
    };

    KelUiGuard* guard_ = nullptr;
    kel_gui::KelDialogs dialogs_;
    BuiltinFiles builtin_{dialogs_};
    KelHelperFileDialog files_{kel_file_dialog_helper(), &builtin_};
};
