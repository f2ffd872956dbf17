/*
 * Implements the dialog services and the rules for when a question may wait for the user.
 * kel_ask_now decides in a fixed order: an unused answer given beforehand on this thread, then a
 * running rehearsal, then the no-waiting counter, and only then the installed service's waiting
 * show(). KelAnsweredBeforehand and KelRehearsal share one thread-local chain, t_beforehand,
 * linked newest first through previous_. The headless services answer from scripts under their own
 * mutex, and their Ok boxes also go into a bounded queue of kept reports. The service pointers are
 * atomics; a null pointer falls back to the headless singletons.
 */
#include "framework/dialogs.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include "engine/report.h"

namespace {

// Names an answer for log lines; "?" covers a value outside the enum.
const char* answer_name(KelBoxAnswer a) {
    switch (a) {
    case KelBoxAnswer::Ok:
        return "Ok";
    case KelBoxAnswer::Cancel:
        return "Cancel";
    case KelBoxAnswer::Yes:
        return "Yes";
    case KelBoxAnswer::No:
        return "No";
    }
    return "?";
}

// Tells whether the buttons offer an answer, so a scripted answer the box lacks is refused;
// YesNoCancel offers everything but Ok.
bool offers(KelBoxButtons buttons, KelBoxAnswer a) {
    switch (buttons) {
    case KelBoxButtons::Ok:
        return a == KelBoxAnswer::Ok;
    case KelBoxButtons::OkCancel:
        return a == KelBoxAnswer::Ok || a == KelBoxAnswer::Cancel;
    case KelBoxButtons::YesNo:
        return a == KelBoxAnswer::Yes || a == KelBoxAnswer::No;
    case KelBoxButtons::YesNoCancel:
        return a != KelBoxAnswer::Ok;
    }
    return false;
}

// An empty tail never matches, so a type with an empty extension is never picked by name. Example:
// "Take.WAV" ends with ".wav".
bool ends_with_nocase(const std::string& text, const std::string& tail) {
    if (tail.empty() || tail.size() > text.size()) return false;
    for (size_t i = 0; i < tail.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - tail.size() + i])) !=
            std::tolower(static_cast<unsigned char>(tail[i])))
            return false;
    return true;
}

// The dot must come after the last slash and not start the file name: "/x/.cfg" has slash 2 and
// dot 3, and 3 > 3 fails, so it has no extension; "dir.d/file" has none either.
bool has_extension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
}

// Null means the headless service answers.
std::atomic<KelMessageBoxService*> g_box{nullptr};
std::atomic<KelFileDialogService*> g_dialog{nullptr};

// Only the title "Error" gets the error icon; any other title is shown as a warning.
void report_box(const char* title, const char* text) {
    const bool error = std::string_view(title) == "Error";
    kel_inform(title, text, error ? KelBoxIcon::Error : KelBoxIcon::Warning);
}

// Only the interface's threads and the control side come here, never the audio thread.
thread_local int t_no_waiting = 0;
std::atomic<uint64_t> g_refused{0};

std::mutex g_kept_mutex;
// A function-local static, touched only under g_kept_mutex.
std::deque<KelKeptReport>& kept() {
    static std::deque<KelKeptReport> reports;
    return reports;
}

// Drops the oldest reports beyond kKeptReports, so a ninth report pushes out the first.
void keep_report(std::string_view title, std::string_view text, KelBoxIcon icon) {
    std::lock_guard<std::mutex> lock(g_kept_mutex);
    kept().push_back({std::string(title), std::string(text), icon});
    while (kept().size() > static_cast<std::size_t>(kKeptReports))
        kept().pop_front();
}

} // namespace

// The default covers OkCancel and YesNoCancel, both of which answer Cancel.
KelBoxAnswer kel_safe_answer(KelBoxButtons buttons) {
    switch (buttons) {
    case KelBoxButtons::Ok:
        return KelBoxAnswer::Ok;
    case KelBoxButtons::YesNo:
        return KelBoxAnswer::No;
    default:
        return KelBoxAnswer::Cancel;
    }
}

// An in-range index wins even when the path's extension differs. Otherwise the first type whose
// extension ends the path is used, else 0, which is also the result for an empty list. Example:
// types {.wav, .flac}, index -1, "x.FLAC" gives 1.
int kel_file_type_of(const KelFileDialogRequest& request, const std::string& path, int type_index) {
    const int count = static_cast<int>(request.types.size());
    if (type_index >= 0 && type_index < count) return type_index;
    for (int i = 0; i < count; ++i)
        if (ends_with_nocase(path, request.types[i].extension)) return i;
    return 0;
}

std::string kel_with_type_extension(const KelFileDialogRequest& request, std::string path, int type_index) {
    // The empty check keeps types[index] from being read on an empty list; a path that already has
    // some extension, even a foreign one like "take.txt", is returned unchanged.
    if (request.types.empty() || has_extension(path)) return path;
    const int index = kel_file_type_of(request, path, type_index);
    return path + request.types[index].extension;
}

std::vector<KelKeptReport> kel_kept_reports() {
    std::lock_guard<std::mutex> lock(g_kept_mutex);
    return {kept().begin(), kept().end()};
}

// Copying and clearing under one lock means a report made between them is neither lost nor handed
// over twice.
std::vector<KelKeptReport> kel_take_kept_reports() {
    std::lock_guard<std::mutex> lock(g_kept_mutex);
    std::vector<KelKeptReport> reports(kept().begin(), kept().end());
    kept().clear();
    return reports;
}

KelNoWaitingScope::KelNoWaitingScope() {
    kel_no_waiting_enter();
}

KelNoWaitingScope::~KelNoWaitingScope() {
    kel_no_waiting_leave();
}

void kel_no_waiting_enter() {
    ++t_no_waiting;
}

void kel_no_waiting_leave() {
    // Clamped at zero, so an unmatched leave cannot make the count negative and block later
    // waiting.
    if (t_no_waiting > 0) --t_no_waiting;
}

bool kel_may_wait_for_user() {
    return t_no_waiting == 0;
}

namespace {
thread_local KelAnsweredBeforehand* t_beforehand = nullptr;
} // namespace

// Pushes itself onto this thread's chain; the destructor restores previous_, so scopes must end in
// the reverse order of their creation.
KelAnsweredBeforehand::KelAnsweredBeforehand(std::string title, KelBoxAnswer answer)
    : title(std::move(title)), answer(answer), previous_(t_beforehand) {
    t_beforehand = this;
}

KelAnsweredBeforehand::~KelAnsweredBeforehand() {
    t_beforehand = previous_;
}

// The rehearsal a thread is in, found in its chain of answers given beforehand (one
// thread-local for both: a plug-in's thread-local storage is kept as small as it was).
KelRehearsal::KelRehearsal() {
    // entry_ has already joined the chain as a member. used = true keeps kel_ask_now from ever
    // taking it as an answer, and rehearsal_ lets current() find it.
    entry_.rehearsal_ = this;
    entry_.used = true;
}

KelRehearsal::~KelRehearsal() = default;

KelRehearsal* KelRehearsal::current() {
    // Walks newest to oldest, so the innermost rehearsal is found.
    for (KelAnsweredBeforehand* b = t_beforehand; b; b = b->previous_)
        if (b->rehearsal_) return b->rehearsal_;
    return nullptr;
}

KelBoxAnswer kel_ask_now(const KelBoxRequest& request) {
    // The oldest unused answer of that title: the scopes are made in the order asked.
    KelAnsweredBeforehand* given = nullptr;
    // The chain runs newest first, so keeping the last match yields the oldest. Example: scopes A
    // then B, both titled "Import Patch?": the first ask takes A, the second B.
    for (KelAnsweredBeforehand* b = t_beforehand; b; b = b->previous_)
        if (!b->used && b->title == request.title) given = b;
    if (given) {
        given->used = true;
        return given->answer;
    }
    // Checked after the answers given beforehand, so a question already answered is not recorded
    // as one the rehearsal would ask.
    if (KelRehearsal* rehearsal = KelRehearsal::current()) {
        rehearsal->questions.push_back(request);
        return kel_safe_answer(request.buttons);
    }
    // A thread inside any KelNoWaitingScope or holding the control mutex gets the safe answer with
    // nothing shown.
    if (!kel_may_wait_for_user()) {
        const KelBoxAnswer answer = kel_safe_answer(request.buttons);
        g_refused.fetch_add(1);
        KEL_LOG("<fault> question \"%s\" asked while holding what others wait for: answered %s unseen",
                request.title.c_str(), answer_name(answer));
        return answer;
    }
    // The service may run a nested modal loop here, which is why this is reached only when no lock
    // is held.
    return kel_message_box_service().show(request.title, request.text, request.buttons, request.icon);
}

uint64_t kel_questions_refused() {
    return g_refused.load();
}

void kel_ask(const KelBoxRequest& request, KelBoxReply reply) {
    kel_message_box_service().ask(request, std::move(reply));
}

void kel_inform(std::string_view title, std::string_view text, KelBoxIcon icon) {
    // During a rehearsal the report is kept as "title: text" instead of being shown, so the real
    // run tells it once.
    if (KelRehearsal* rehearsal = KelRehearsal::current()) {
        rehearsal->reports.push_back(std::string(title) + ": " + std::string(text));
        return;
    }
    kel_message_box_service().inform(title, text, icon);
}

KelBoxAnswer KelHeadlessMessageBox::show(std::string_view title, std::string_view text, KelBoxButtons buttons,
                                         KelBoxIcon icon) {
    KelBoxAnswer answer = kel_safe_answer(buttons);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A scripted answer is used up even when the buttons do not offer it. Example: Yes
        // scripted for an Ok box is popped, and the box answers Ok.
        if (!script_.empty()) {
            if (offers(buttons, script_.front())) answer = script_.front();
            script_.pop_front();
        }
        shown_.push_back({std::string(title), std::string(text), buttons, icon, answer});
    }
    // Runs after mutex_ is released, so g_kept_mutex is never taken while mutex_ is held.
    if (buttons == KelBoxButtons::Ok) keep_report(title, text, icon);
    KEL_LOG("message box \"%.*s\": %.*s -> %s", static_cast<int>(title.size()), title.data(),
            static_cast<int>(text.size()), text.data(), answer_name(answer));
    return answer;
}

void KelHeadlessMessageBox::script(KelBoxAnswer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_.push_back(answer);
}

std::vector<KelHeadlessMessageBox::Shown> KelHeadlessMessageBox::shown() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_;
}

void KelHeadlessMessageBox::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    script_.clear();
    shown_.clear();
}

KelFileDialogAnswer KelHeadlessFileDialog::answer(const char* kind, const KelFileDialogRequest& request,
                                                  bool save) {
    KelFileDialogAnswer result;
    int type_index = -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
        // A scripted reply comes first, then the standing path, else the dialog is cancelled; a
        // scripted reply with an empty path counts as a cancel.
        if (!script_.empty()) {
            Reply r = std::move(script_.front());
            script_.pop_front();
            result.chosen = r.chosen && !r.path.empty();
            result.path = std::move(r.path);
            type_index = r.type_index;
        } else if (!standing_.empty()) {
            result.chosen = true;
            result.path = standing_;
        }
    }
    // Splits on '\n' and skips empty pieces: "a\n\nb\n" gives {a, b}. The loop ends once start
    // passes the size; if no piece is left, the dialog counts as cancelled.
    if (result.chosen && !save && request.multiple) {
        std::size_t start = 0;
        while (start <= result.path.size()) {
            const std::size_t end = std::min(result.path.find('\n', start), result.path.size());
            if (end > start) result.paths.push_back(result.path.substr(start, end - start));
            start = end + 1;
        }
        result.chosen = !result.paths.empty();
        result.path = result.chosen ? result.paths.front() : std::string();
    }
    if (result.chosen) {
        // The scripted index, or the path's extension, picks the type. A save then gets that
        // type's extension, and a single answer is also put into paths.
        result.type_index = kel_file_type_of(request, result.path, type_index);
        if (save) result.path = kel_with_type_extension(request, std::move(result.path), result.type_index);
        if (result.paths.empty()) result.paths.push_back(result.path);
        KEL_LOG("%s dialog \"%s\": %s", kind, request.title.c_str(), result.path.c_str());
    } else {
        result.path.clear();
        KEL_LOG("%s dialog \"%s\": cancelled", kind, request.title.c_str());
    }
    return result;
}

KelFileDialogAnswer KelHeadlessFileDialog::open_file(const KelFileDialogRequest& request) {
    return answer("open", request, false);
}

KelFileDialogAnswer KelHeadlessFileDialog::save_file(const KelFileDialogRequest& request) {
    return answer("save", request, true);
}

void KelHeadlessFileDialog::script(std::string path, int type_index) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_.push_back({true, std::move(path), type_index});
}

void KelHeadlessFileDialog::script_cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A cancelled entry's type index is never read.
    script_.push_back({false, {}, 0});
}

void KelHeadlessFileDialog::set_standing_path(std::string path) {
    std::lock_guard<std::mutex> lock(mutex_);
    standing_ = std::move(path);
}

std::vector<KelFileDialogRequest> KelHeadlessFileDialog::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void KelHeadlessFileDialog::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    script_.clear();
    standing_.clear();
    requests_.clear();
}

KelHeadlessMessageBox& kel_headless_message_box() {
    static KelHeadlessMessageBox box;
    return box;
}

KelHeadlessFileDialog& kel_headless_file_dialog() {
    static KelHeadlessFileDialog dialog;
    return dialog;
}

KelMessageBoxService& kel_message_box_service() {
    KelMessageBoxService* s = g_box.load();
    // With no installed service, the process's headless box answers.
    return s ? *s : kel_headless_message_box();
}

void kel_set_message_box_service(KelMessageBoxService* service) {
    g_box.store(service);
}

KelFileDialogService& kel_file_dialog_service() {
    KelFileDialogService* s = g_dialog.load();
    return s ? *s : kel_headless_file_dialog();
}

void kel_set_file_dialog_service(KelFileDialogService* service) {
    g_dialog.store(service);
}

void kel_install_platform_message_box() {
    // Engine reports then reach the installed service through report_box.
    kel_set_message_box(report_box);
}
