#pragma once
// Message boxes and file dialogs as services. The window installs real ones while an
// editor is open; otherwise (and in tests and command-line tools) the headless ones
// answer: they write each request to the log and reply with a scripted answer or the safe
// default (No, Cancel, or a cancelled dialog).
//
// Three ways to reach the user:
//  - ask (asynchronous): the question is put up and the caller returns at once; the
//    answer comes later through a continuation, called exactly once on the interface
//    thread, and dropped when the continuation's owner has gone (KelOwnerToken). Every
//    command of the window asks this way, holding no lock, and acts on the answer.
//  - inform: a box that only informs never waits, wherever it is raised. Reports made
//    while no editor is open go to the log and the last few are kept for the next editor
//    to show (kel_kept_reports); a host's plug-in scan never meets a box.
//  - kel_ask_now (waits): only for the library's questions in the middle of an operation
//    ("Confirm replace", "Import Patch?"). It may be answered only where waiting blocks
//    nobody: never while this thread holds the application's control lock, the
//    reconfiguration gate or the effect's critical section (KelNoWaitingScope marks
//    them). Asked there anyway, it answers the safe default without showing anything and
//    counts the fault (kel_questions_refused), so a host is never blocked by a box.
//
// Threads: kel_message_box_service() may be called from any thread but the audio thread;
// the headless services lock internally. Installing a service is done on the interface
// thread.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum class KelBoxButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class KelBoxIcon { None, Information, Warning, Error, Question };
enum class KelBoxAnswer { Ok, Cancel, Yes, No };

// What the owner of a pending question keeps: a continuation made with its token is
// dropped once the owner (and so the token) has gone. A copy is a new owner.
class KelOwnerToken {
  public:
    KelOwnerToken() : alive_(std::make_shared<char>(0)) {}
    KelOwnerToken(const KelOwnerToken&) : KelOwnerToken() {}
    KelOwnerToken& operator=(const KelOwnerToken&) { return *this; }
    std::weak_ptr<const void> weak() const { return alive_; }

  private:
    std::shared_ptr<char> alive_;
};

// A continuation that runs at most once, and not at all when its owner has gone.
template <class Answer> class KelReply {
  public:
    KelReply() = default;
    // Unowned: for callers that outlive any dialog (tools, tests).
    explicit KelReply(std::function<void(Answer)> then) : then_(std::move(then)) {}
    KelReply(const KelOwnerToken& owner, std::function<void(Answer)> then)
        : owner_(owner.weak()), owned_(true), then_(std::move(then)) {}

    // True when the continuation ran; later calls do nothing.
    bool operator()(Answer answer) {
        if (!then_) return false;
        std::function<void(Answer)> then = std::move(then_);
        then_ = nullptr;
        if (owned_ && owner_.expired()) return false;
        then(std::move(answer));
        return true;
    }
    // Not yet answered, and someone still waits for the answer.
    bool pending() const { return then_ && !(owned_ && owner_.expired()); }

  private:
    std::weak_ptr<const void> owner_;
    bool owned_ = false;
    std::function<void(Answer)> then_;
};

struct KelBoxRequest {
    std::string title, text;
    KelBoxButtons buttons = KelBoxButtons::Ok;
    KelBoxIcon icon = KelBoxIcon::None;
};
using KelBoxReply = KelReply<KelBoxAnswer>;

class KelMessageBoxService {
  public:
    virtual ~KelMessageBoxService() = default;
    // Waits for the answer (a real box runs a nested modal loop): only through
    // kel_ask_now.
    virtual KelBoxAnswer show(std::string_view title, std::string_view text, KelBoxButtons buttons,
                              KelBoxIcon icon) = 0;
    // Puts the question up and returns; `reply` gets the answer. A service that cannot
    // wait answers at once (the default).
    virtual void ask(const KelBoxRequest& request, KelBoxReply reply) {
        reply(show(request.title, request.text, request.buttons, request.icon));
    }
    // An Ok box that nobody waits for.
    virtual void inform(std::string_view title, std::string_view text, KelBoxIcon icon) {
        show(title, text, KelBoxButtons::Ok, icon);
    }
};

struct KelFileType {
    std::string label;     // "WAV Audio File (16 bits)"
    std::string extension; // ".wav"
};

struct KelFileDialogRequest {
    std::string title;
    std::string folder;       // where the dialog starts; empty for the system's choice
    std::string default_name; // proposed file name (save)
    std::vector<KelFileType> types;
    bool multiple = false; // open: several files may be chosen (paths)
};

struct KelFileDialogAnswer {
    bool chosen = false;                 // false: the user cancelled
    std::string path;                    // full path, UTF-8 (the first one when several)
    int type_index = 0;                  // index into the request's types of the type the user picked
    std::vector<std::string> paths = {}; // every chosen file (path alone when one)
};
using KelFileDialogReply = KelReply<KelFileDialogAnswer>;

class KelFileDialogService {
  public:
    virtual ~KelFileDialogService() = default;
    // Wait for the answer.
    virtual KelFileDialogAnswer open_file(const KelFileDialogRequest& request) = 0;
    virtual KelFileDialogAnswer save_file(const KelFileDialogRequest& request) = 0;
    // Put the dialog up and return; `reply` gets the answer. By default at once.
    virtual void ask_open_file(const KelFileDialogRequest& request, KelFileDialogReply reply) {
        reply(open_file(request));
    }
    virtual void ask_save_file(const KelFileDialogRequest& request, KelFileDialogReply reply) {
        reply(save_file(request));
    }
};

// The extension a save dialog adds to a name typed without one: the picked type's.
// A type index out of range picks the type whose extension `path` ends with (without
// regard to case), else the first; answers the index used.
int kel_file_type_of(const KelFileDialogRequest& request, const std::string& path, int type_index);
std::string kel_with_type_extension(const KelFileDialogRequest& request, std::string path, int type_index);

// The answer that changes nothing, what a user who walks away would cause: Ok for an Ok
// box, otherwise No for Yes/No and Cancel for the boxes that have it.
KelBoxAnswer kel_safe_answer(KelBoxButtons buttons);

// Answers from a script, first in first out; an answer that the box's buttons do not
// offer, or an empty script, gives the safe answer. Its Ok boxes are reports made while
// no editor is open: they are also kept (kel_kept_reports).
class KelHeadlessMessageBox : public KelMessageBoxService {
  public:
    struct Shown {
        std::string title, text;
        KelBoxButtons buttons;
        KelBoxIcon icon;
        KelBoxAnswer answer;
    };

    KelBoxAnswer show(std::string_view title, std::string_view text, KelBoxButtons buttons,
                      KelBoxIcon icon) override;
    void script(KelBoxAnswer answer);
    std::vector<Shown> shown() const;
    void clear();

  private:
    mutable std::mutex mutex_;
    std::deque<KelBoxAnswer> script_;
    std::vector<Shown> shown_;
};

// Answers file dialogs from a script, then from a standing answer (a tool's path given
// on its command line), else cancelled. A scripted type index of -1 picks the type whose
// extension the path ends with (without regard to case), else the first; a save path
// without an extension gets the picked type's extension, as a save dialog adds it.
class KelHeadlessFileDialog : public KelFileDialogService {
  public:
    KelFileDialogAnswer open_file(const KelFileDialogRequest& request) override;
    KelFileDialogAnswer save_file(const KelFileDialogRequest& request) override;

    // Several paths for a dialog that allows several files: separated by '\n'.
    void script(std::string path, int type_index = -1);
    void script_cancel();
    // Empty: no standing answer.
    void set_standing_path(std::string path);
    std::vector<KelFileDialogRequest> requests() const;
    void clear();

  private:
    KelFileDialogAnswer answer(const char* kind, const KelFileDialogRequest& request, bool save);

    struct Reply {
        bool chosen;
        std::string path;
        int type_index;
    };
    mutable std::mutex mutex_;
    std::deque<Reply> script_;
    std::string standing_;
    std::vector<KelFileDialogRequest> requests_;
};

// The installed services; nullptr restores the headless ones.
KelMessageBoxService& kel_message_box_service();
void kel_set_message_box_service(KelMessageBoxService* service);
KelFileDialogService& kel_file_dialog_service();
void kel_set_file_dialog_service(KelFileDialogService* service);
// The process's headless services (installed until something else is).
KelHeadlessMessageBox& kel_headless_message_box();
KelHeadlessFileDialog& kel_headless_file_dialog();

// The reports (Ok boxes) made while no editor was open, the last kKeptReports of them,
// oldest first, for the editor that opens next to show.
struct KelKeptReport {
    std::string title, text;
    KelBoxIcon icon = KelBoxIcon::None;
};
constexpr int kKeptReports = 8;
std::vector<KelKeptReport> kel_kept_reports();
// Hands them over and forgets them (the editor that shows them).
std::vector<KelKeptReport> kel_take_kept_reports();

// Marks the calling thread as holding something that others wait for (the control
// lock, the reconfiguration gate, the effect's critical section) for its lifetime: no
// question may wait for the user on it meanwhile.
class KelNoWaitingScope {
  public:
    KelNoWaitingScope();
    ~KelNoWaitingScope();
    KelNoWaitingScope(const KelNoWaitingScope&) = delete;
    KelNoWaitingScope& operator=(const KelNoWaitingScope&) = delete;
};
void kel_no_waiting_enter();
void kel_no_waiting_leave();
// True when the calling thread holds nothing that others wait for.
bool kel_may_wait_for_user();
// The library's mid-operation questions: asked through the installed service's waiting
// show() where that is allowed; elsewhere the safe answer, logged and counted.
KelBoxAnswer kel_ask_now(const KelBoxRequest& request);
// Questions refused so far because they were asked where nobody may wait (a fault).
uint64_t kel_questions_refused();
// A question the user answered before the operation that would ask it: while the scope
// lives, kel_ask_now on this thread answers the first request of that title with the
// given answer, unseen (it was seen a moment ago). Lets a flow ask first, holding
// nothing, and act under its locks afterwards. Several scopes of one title answer the
// requests in the order the scopes were made.
class KelAnsweredBeforehand {
  public:
    KelAnsweredBeforehand(std::string title, KelBoxAnswer answer);
    ~KelAnsweredBeforehand();
    KelAnsweredBeforehand(const KelAnsweredBeforehand&) = delete;
    KelAnsweredBeforehand& operator=(const KelAnsweredBeforehand&) = delete;

    std::string title;
    KelBoxAnswer answer;
    bool used = false;

  private:
    friend class KelRehearsal;
    friend KelBoxAnswer kel_ask_now(const KelBoxRequest& request);
    KelAnsweredBeforehand* previous_;
    class KelRehearsal* rehearsal_ = nullptr; // set on a rehearsal's own entry
};

// An operation tried first to learn what it would ask (it is then undone by its caller,
// a rolled-back transaction): while the scope lives, kel_ask_now on this thread records
// each request not answered beforehand and gives its safe answer, and kel_inform records
// the reports instead of showing them, so that the real run, with the answers, tells
// them once.
class KelRehearsal {
  public:
    KelRehearsal();
    ~KelRehearsal();
    KelRehearsal(const KelRehearsal&) = delete;
    KelRehearsal& operator=(const KelRehearsal&) = delete;

    std::vector<KelBoxRequest> questions;
    std::vector<std::string> reports;
    // The rehearsal the calling thread is in; null when none.
    static KelRehearsal* current();

  private:
    // Its entry in the thread's chain of answers: no title matches it.
    KelAnsweredBeforehand entry_{std::string(), KelBoxAnswer::Cancel};
};

// Shortcuts to the installed service.
void kel_ask(const KelBoxRequest& request, KelBoxReply reply);
void kel_inform(std::string_view title, std::string_view text, KelBoxIcon icon = KelBoxIcon::Warning);

// Routes the engine's warning and error reports (engine/report.h) to the installed
// message-box service: an Ok box titled "Warning" or "Error" with the matching icon.
// Headless, each report then appears twice in the log: as the report's trace line and
// as the box the user would have seen.
void kel_install_platform_message_box();
