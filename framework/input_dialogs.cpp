/*
 * The headless dialog answers both kinds of request from one queue of scripted replies, oldest
 * first, and records every request it is asked before taking a reply. The service lookup hands out
 * the installed service, or this headless one while none is installed. The mutex guards only the
 * queue and the two request lists.
 */
#include "framework/input_dialogs.h"

#include <atomic>

#include "engine/report.h"

namespace {

// Atomic, so one thread may install a service while another looks it up, with no lock; null stands
// for the headless dialog.
std::atomic<KelInputDialogService*> g_service{nullptr};

} // namespace

KelHeadlessInputDialog::Reply KelHeadlessInputDialog::next() {
    // An empty script answers cancelled, so a dialog nobody scripted renames, switches or saves
    // nothing.
    if (script_.empty()) return {false, 0, {}};
    Reply r = std::move(script_.front());
    script_.pop_front();
    return r;
}

KelTextAnswer KelHeadlessInputDialog::ask_text(const KelTextRequest& request) {
    KelTextAnswer answer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the reply is taken, so a test sees the request even when it was
        // cancelled.
        text_requests_.push_back(request);
        Reply r = next();
        answer.chosen = r.chosen;
        answer.text = std::move(r.text);
    }
    // Logged after the lock is released, so the log call never runs while mutex_ is held.
    KEL_LOG("input dialog \"%s\": %s", request.title.c_str(),
            answer.chosen ? answer.text.c_str() : "(cancelled)");
    return answer;
}

KelLibraryPlaceAnswer KelHeadlessInputDialog::choose_library_place(const KelLibraryPlaceRequest& request) {
    KelLibraryPlaceAnswer answer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        place_requests_.push_back(request);
        Reply r = next();
        answer.chosen = r.chosen;
        // Both kinds share one queue: a reply scripted with script_text lands here as folder 0
        // with its text as the name.
        answer.folder = r.folder;
        answer.name = std::move(r.text);
    }
    KEL_LOG("library dialog \"%s\": %s", request.title.c_str(),
            answer.chosen ? answer.name.c_str() : "(cancelled)");
    return answer;
}

void KelHeadlessInputDialog::script_text(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_.push_back({true, 0, std::move(text)});
}

void KelHeadlessInputDialog::script_place(int folder, std::string name) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_.push_back({true, folder, std::move(name)});
}

void KelHeadlessInputDialog::script_cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    script_.push_back({false, 0, {}});
}

std::vector<KelTextRequest> KelHeadlessInputDialog::text_requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_requests_;
}

std::vector<KelLibraryPlaceRequest> KelHeadlessInputDialog::place_requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return place_requests_;
}

void KelHeadlessInputDialog::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    script_.clear();
    text_requests_.clear();
    place_requests_.clear();
}

KelHeadlessInputDialog& kel_headless_input_dialog() {
    // A function-local static, built on first use and shared by the whole process.
    static KelHeadlessInputDialog dialog;
    return dialog;
}

KelInputDialogService& kel_input_dialog_service() {
    KelInputDialogService* s = g_service.load();
    return s ? *s : kel_headless_input_dialog();
}

void kel_set_input_dialog_service(KelInputDialogService* service) {
    g_service.store(service);
}
