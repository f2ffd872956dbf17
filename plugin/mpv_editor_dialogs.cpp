/*
 * Routes the process's message-box, text-input and file-dialog services to an open editor's drawn
 * dialogs. EditorServices is installed when the first MpvEditorDialogs attaches, and each
 * asynchronous request is queued under its mutex. When the newest editor's pump calls take, that
 * editor gets the queue and puts the requests up on the GUI thread. Each queued request carries a
 * show step and a refuse step; the refuse step gives the safe or empty answer if the last editor
 * detaches first. Blocking forms answer at once, and the last detach puts back the services that
 * were installed before.
 */
#include "plugin/mpv_editor_dialogs.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/input_dialogs.h"
#include "gui/kel_path_dialog.h"
#include "gui/kel_place_dialog.h"

namespace {

using kel_gui::KelAnswer;
using kel_gui::KelButtons;
using kel_gui::KelIcon;

// Maps the service's button set onto the GUI's; the trailing return covers any value outside the
// listed enumerators.
KelButtons buttons_of(KelBoxButtons b) {
    switch (b) {
    case KelBoxButtons::Ok:
        return KelButtons::Ok;
    case KelBoxButtons::OkCancel:
        return KelButtons::OkCancel;
    case KelBoxButtons::YesNo:
        return KelButtons::YesNo;
    case KelBoxButtons::YesNoCancel:
        return KelButtons::YesNoCancel;
    }
    return KelButtons::Ok;
}

// Same mapping for icons, with None for anything unlisted.
KelIcon icon_of(KelBoxIcon i) {
    switch (i) {
    case KelBoxIcon::None:
        return KelIcon::None;
    case KelBoxIcon::Information:
        return KelIcon::Information;
    case KelBoxIcon::Warning:
        return KelIcon::Warning;
    case KelBoxIcon::Error:
        return KelIcon::Error;
    case KelBoxIcon::Question:
        return KelIcon::Question;
    }
    return KelIcon::None;
}

// GUI answer back to the service's; an unlisted answer counts as Cancel, the answer that changes
// nothing.
KelBoxAnswer answer_of(KelAnswer a) {
    switch (a) {
    case KelAnswer::Ok:
        return KelBoxAnswer::Ok;
    case KelAnswer::Cancel:
        return KelBoxAnswer::Cancel;
    case KelAnswer::Yes:
        return KelBoxAnswer::Yes;
    case KelAnswer::No:
        return KelBoxAnswer::No;
    }
    return KelBoxAnswer::Cancel;
}

// A longer text than anyone types as a name, short enough to keep the edit box quick.
constexpr std::size_t kTextLimit = 1024;

// The process's services while an editor is open. One object for the process's life, so
// a thread that has just read the installed service never calls into one that has gone.
class EditorServices final : public KelMessageBoxService,
                             public KelInputDialogService,
                             public KelFileDialogService {
  public:
    // What was asked: shown by an editor, or refused (its safe answer) when none is left.
    struct Asked {
        std::function<void(MpvEditorDialogs&)> show;
        std::function<void()> refuse;
    };

    // A function-local static, built on first use and kept until static destruction at exit, so
    // the pointer installed as the process's service stays valid while editors come and go.
    static EditorServices& get() {
        static EditorServices services;
        return services;
    }

    // Only the first attach records what is installed and installs this object. Later attaches
    // just push onto editors_, and the newest one becomes the editor that shows dialogs.
    void attach(MpvEditorDialogs* editor) {
        std::lock_guard<std::mutex> hold(mutex_);
        if (editors_.empty()) {
            previous_box_ = &kel_message_box_service();
            previous_input_ = &kel_input_dialog_service();
            previous_files_ = &kel_file_dialog_service();
            kel_set_message_box_service(this);
            kel_set_input_dialog_service(this);
            kel_set_file_dialog_service(this);
        }
        editors_.push_back(editor);
    }

    // Removes the editor; while others remain, queued requests stay for the new newest editor.
    // After the last one goes, the old services return and the queue is swapped out under the
    // lock. Each refuse step then runs with the mutex released.
    void detach(MpvEditorDialogs* editor) {
        std::deque<Asked> refused;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            editors_.erase(std::remove(editors_.begin(), editors_.end(), editor), editors_.end());
            if (!editors_.empty()) return;
            restore_locked();
            refused.swap(asked_);
        }
        for (Asked& a : refused)
            a.refuse();
    }

    // What the editor that shows dialogs should put up now (nothing for the others).
    std::deque<Asked> take(MpvEditorDialogs* editor) {
        std::lock_guard<std::mutex> hold(mutex_);
        std::deque<Asked> out;
        // Only the back of editors_ receives the queue; any other editor, or no editor at all,
        // gets an empty deque and the requests keep waiting.
        if (!editors_.empty() && editors_.back() == editor) out.swap(asked_);
        return out;
    }

    // ---- message boxes ----
    KelBoxAnswer show(std::string_view, std::string_view, KelBoxButtons buttons, KelBoxIcon) override {
        // Waiting here would need a nested event loop inside whatever called: the answer
        // that changes nothing instead.
        return kel_safe_answer(buttons);
    }
    // The reply moves into a shared_ptr so the copyable std::function closures for show, refuse
    // and the fallback can all hold it; whichever of them runs answers it.
    void ask(const KelBoxRequest& request, KelBoxReply reply) override {
        auto shared = std::make_shared<KelBoxReply>(std::move(reply));
        const KelBoxButtons buttons = request.buttons;
        queue({[request, shared](MpvEditorDialogs& e) {
                   e.dialogs().message_box(request.title, request.text, buttons_of(request.buttons),
                                           icon_of(request.icon),
                                           [shared](KelAnswer a) { (*shared)(answer_of(a)); });
               },
               [shared, buttons] { (*shared)(kel_safe_answer(buttons)); }},
              [&] { previous_box_->ask(request, std::move(*shared)); });
    }
    // A report has no reply, so it is wrapped as an Ok-only request and carried by the same queue.
    void inform(std::string_view title, std::string_view text, KelBoxIcon icon) override {
        KelBoxRequest request{std::string(title), std::string(text), KelBoxButtons::Ok, icon};
        queue({[request](MpvEditorDialogs& e) {
                   e.dialogs().message_box(request.title, request.text, KelButtons::Ok, icon_of(request.icon),
                                           [](KelAnswer) {});
               },
               // The editor went before the box was up: the log keeps it for the next one.
               [request] { kel_headless_message_box().inform(request.title, request.text, request.icon); }},
              [&] { previous_box_->inform(request.title, request.text, request.icon); });
    }

    // ---- lines of text ----
    KelTextAnswer ask_text(const KelTextRequest&) override { return {}; }
    // Not queued: the blocking form goes straight to the service that was installed before.
    KelLibraryPlaceAnswer choose_library_place(const KelLibraryPlaceRequest& request) override {
        return previous_input_->choose_library_place(request);
    }
    void ask_for_text(const KelTextRequest& request, KelTextReply reply) override {
        auto shared = std::make_shared<KelTextReply>(std::move(reply));
        queue({[request, shared](MpvEditorDialogs& e) {
                   // kTextLimit caps the edit box's length.
                   e.dialogs().text_input(request.title, request.prompt, request.initial, kTextLimit,
                                          [shared](KelAnswer a, const std::string& text) {
                                              KelTextAnswer answer;
                                              // Only Ok counts as chosen, and only then is the
                                              // typed text kept; any other button, or a refusal,
                                              // yields a default KelTextAnswer.
                                              answer.chosen = a == KelAnswer::Ok;
                                              if (answer.chosen) answer.text = text;
                                              (*shared)(std::move(answer));
                                          });
               },
               [shared] { (*shared)(KelTextAnswer{}); }},
              [&] { previous_input_->ask_for_text(request, std::move(*shared)); });
    }
    // Library places go through kel_ask_library_place on the editor's drawn dialogs; refused, the
    // answer is a default KelLibraryPlaceAnswer.
    void ask_for_library_place(const KelLibraryPlaceRequest& request, KelLibraryPlaceReply reply) override {
        auto shared = std::make_shared<KelLibraryPlaceReply>(std::move(reply));
        queue({[request, shared](MpvEditorDialogs& e) {
                   kel_gui::kel_ask_library_place(
                       e.dialogs(), request,
                       [shared](KelLibraryPlaceAnswer answer) { (*shared)(std::move(answer)); });
               },
               [shared] { (*shared)(KelLibraryPlaceAnswer{}); }},
              [&] { previous_input_->ask_for_library_place(request, std::move(*shared)); });
    }

    // ---- files ----
    KelFileDialogAnswer open_file(const KelFileDialogRequest&) override { return {}; }
    // Like open_file, the blocking save answers with nothing chosen at once.
    KelFileDialogAnswer save_file(const KelFileDialogRequest&) override { return {}; }
    void ask_open_file(const KelFileDialogRequest& request, KelFileDialogReply reply) override {
        ask_file(request, std::move(reply), false);
    }
    void ask_save_file(const KelFileDialogRequest& request, KelFileDialogReply reply) override {
        ask_file(request, std::move(reply), true);
    }

  private:
    // Shared by both asynchronous file forms. save selects the method called, either on the
    // editor's helper dialog or, with no editor left, on the previous file service.
    void ask_file(const KelFileDialogRequest& request, KelFileDialogReply reply, bool save) {
        auto shared = std::make_shared<KelFileDialogReply>(std::move(reply));
        queue({[request, shared, save](MpvEditorDialogs& e) {
                   if (save)
                       e.files().ask_save_file(request, std::move(*shared));
                   else
                       e.files().ask_open_file(request, std::move(*shared));
               },
               [shared] { (*shared)(KelFileDialogAnswer{}); }},
              [&] {
                  if (save)
                      previous_files_->ask_save_file(request, std::move(*shared));
                  else
                      previous_files_->ask_open_file(request, std::move(*shared));
              });
    }

    // Queued for the editor's next pump; with no editor (a thread that read the service
    // just as the last editor closed) what was there before answers.
    void queue(Asked asked, const std::function<void()>& without_editor) {
        {
            // The lock is released before without_editor runs, so the earlier service is called
            // with nothing of ours held.
            std::lock_guard<std::mutex> hold(mutex_);
            if (!editors_.empty()) {
                asked_.push_back(std::move(asked));
                return;
            }
        }
        without_editor();
    }

    // Called with mutex_ held. A saved service that is the headless one is put back as null rather
    // than as its own pointer.
    void restore_locked() {
        kel_set_message_box_service(previous_box_ == &kel_headless_message_box() ? nullptr : previous_box_);
        kel_set_input_dialog_service(previous_input_ == &kel_headless_input_dialog() ? nullptr
                                                                                     : previous_input_);
        kel_set_file_dialog_service(previous_files_ == &kel_headless_file_dialog() ? nullptr
                                                                                   : previous_files_);
    }

    std::mutex mutex_;
    // Attached editors in attach order; the back one shows dialogs.
    std::vector<MpvEditorDialogs*> editors_;
    // Requests waiting for the newest editor's next pump, oldest first.
    std::deque<Asked> asked_;
    // Headless defaults until the first attach records what was installed.
    KelMessageBoxService* previous_box_ = &kel_headless_message_box();
    KelInputDialogService* previous_input_ = &kel_headless_input_dialog();
    KelFileDialogService* previous_files_ = &kel_headless_file_dialog();
};

// The reports kept while no editor was open, as one box.
void show_kept_reports(kel_gui::KelDialogs& dialogs) {
    // Taking the reports empties the kept list, so each report is shown once.
    const std::vector<KelKeptReport> kept = kel_take_kept_reports();
    if (kept.empty()) return;
    std::string text;
    KelBoxIcon icon = KelBoxIcon::None;
    for (const KelKeptReport& r : kept) {
        if (!text.empty()) text += "\n\n";
        text += r.text;
        // Texts are joined with a blank line, and the box takes the last report's title. The icon
        // follows each report in turn but stays Error once reached: Warning, Error, Information
        // gives Error, while Information then Warning gives Warning.
        if (icon != KelBoxIcon::Error) icon = r.icon;
    }
    dialogs.message_box(kept.back().title, text, KelButtons::Ok, icon_of(icon), [](KelAnswer) {});
}

} // namespace

// Attaching first makes requests from here on queue for this editor. Pump registration lets
// pump_source show them, and kept reports go up at once.
MpvEditorDialogs::MpvEditorDialogs(kel_gui::KelWindow& editor) : dialogs_(editor) {
    EditorServices::get().attach(this);
    kel_ui_pump_add(this);
    show_kept_reports(dialogs_);
}

// Leaving the pump first stops pump_source during teardown. The helper is cancelled and the drawn
// dialogs are closed before detach, which for the last editor refuses anything still queued.
MpvEditorDialogs::~MpvEditorDialogs() {
    kel_ui_pump_remove(this);
    files_.cancel();
    dialogs_.close_all();
    EditorServices::get().detach(this);
}

void MpvEditorDialogs::pump_source() {
    // The answers go on to their commands, which may change the library.
    const KelUiGuardTry guarded(guard_);
    // If the guard is not taken, this pump does nothing and the queue waits for the next one.
    if (!guarded) return;
    // take hands over requests only when this is the newest editor.
    for (auto& asked : EditorServices::get().take(this))
        asked.show(*this);
    files_.poll();
}

void MpvEditorDialogs::BuiltinFiles::ask_open_file(const KelFileDialogRequest& request,
                                                   KelFileDialogReply reply) {
    // Held in a shared_ptr so the callback handed to kel_ask_path stays copyable.
    auto shared = std::make_shared<KelFileDialogReply>(std::move(reply));
    kel_gui::kel_ask_path(dialogs_, request, false,
                          [shared](KelFileDialogAnswer a) { (*shared)(std::move(a)); });
}

void MpvEditorDialogs::BuiltinFiles::ask_save_file(const KelFileDialogRequest& request,
                                                   KelFileDialogReply reply) {
    auto shared = std::make_shared<KelFileDialogReply>(std::move(reply));
    kel_gui::kel_ask_path(dialogs_, request, true,
                          [shared](KelFileDialogAnswer a) { (*shared)(std::move(a)); });
}
