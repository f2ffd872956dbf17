#include "plugin/mpv_editor_vst.h"

#include <mutex>

#include "engine/report.h"
#include "framework/ui_pump.h"
#include "gui/x11/x11_window_system.h"

MpvEditorVst::MpvEditorVst() {
    // The host may ask for the rectangle before any window exists: the size the first
    // one opens at.
    const kel_gui::KelSize s = MpvWindowVst::opening_size();
    width_ = s.width;
    height_ = s.height;
}

MpvEditorVst::~MpvEditorVst() {
    close();
}

void MpvEditorVst::set_window_system(WindowSystemMaker maker, int32_t scale) {
    maker_ = std::move(maker);
    scale_ = scale == 2 ? 2 : 1;
}

int32_t MpvEditorVst::scale() {
    // Chosen once, before the host first asks for the size, and kept.
    if (scale_ == 0) scale_ = kel_gui::kel_x11_process_scale();
    return scale_;
}

vst2::EditorRect* MpvEditorVst::rect() {
    const int32_t s = scale();
    rect_.top = 0;
    rect_.left = 0;
    rect_.bottom = static_cast<int16_t>(height_.load() * s);
    rect_.right = static_cast<int16_t>(width_.load() * s);
    return &rect_;
}

void MpvEditorVst::user_resized(kel_gui::KelSize size) {
    width_ = size.width;
    height_ = size.height;
    const int32_t s = scale();
    if (ask_size_) ask_size_(size.width * s, size.height * s);
}

void MpvEditorVst::size_answered(int32_t width, int32_t height, bool accepted) {
    std::lock_guard<std::mutex> hold(size_mutex_);
    if (!open_size_) return; // the window it was for has gone
    const int32_t s = scale_ > 0 ? scale_ : 1;
    if (accepted) {
        host_size_ = {width / s, height / s};
        return;
    }
    // The host kept its frame: the host reads the old size at once, and the window takes
    // it back at its next tick.
    width_ = host_size_.width;
    height_ = host_size_.height;
    give_back_ = true;
}

void MpvEditorVst::take_back_refused_size() {
    kel_gui::KelSize size;
    {
        std::lock_guard<std::mutex> hold(size_mutex_);
        if (!give_back_) return;
        give_back_ = false;
        size = host_size_;
    }
    if (!window_) return;
    window_->restore_size(size);
    width_ = window_->size().width;
    height_ = window_->size().height;
}

bool MpvEditorVst::open(kel_gui::KelNativeId parent) {
    if (!interface_thread_) interface_thread_ = std::make_unique<KelUiThreadUse>();
    std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
    // A host that opens again without closing gets the new window in place of the old.
    close_locked();
    scale();
    std::unique_ptr<kel_gui::KelWindowSystem> system =
        maker_ ? maker_() : std::unique_ptr<kel_gui::KelWindowSystem>(kel_gui::KelX11WindowSystem::connect());
    if (!system) {
        KEL_WARNING("Memory allocation error.\n");
        return false;
    }
    auto window = std::make_unique<MpvWindowVst>(std::move(system), application_);
    // No frame (0) is no parent either: a window on the bare screen is not an editor.
    if (parent == 0 || !window->create(parent)) {
        KEL_WARNING("Object initialization error.\n");
        return false;
    }
    window_ = std::move(window);
    const kel_gui::KelSize size = window_->size();
    const bool news = size.width != width_.load() || size.height != height_.load();
    width_ = size.width;
    height_ = size.height;
    {
        std::lock_guard<std::mutex> hold(size_mutex_);
        host_size_ = size;
        open_size_ = true;
        give_back_ = false;
    }
    window_->window().on_user_resize = [this](kel_gui::KelSize s) { user_resized(s); };
    window_->window().add_tick([this] { take_back_refused_size(); });
    // A size unlike the one the host read (another editor stored a wider browser since):
    // the host is asked for it.
    if (news) user_resized(size);
    repeat_.up();
    return true;
}

bool MpvEditorVst::is_open() const {
    // A host may close from another thread meanwhile.
    std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
    return window_ != nullptr;
}

void MpvEditorVst::close() {
    {
        std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
        close_locked();
    }
    // Not under the GUI lock: the thread may be waiting for it, and this waits for the
    // thread when it is the last use.
    interface_thread_.reset();
}

void MpvEditorVst::close_locked() {
    if (!window_) return;
    window_.reset();
    {
        std::lock_guard<std::mutex> hold(size_mutex_);
        open_size_ = false;
        give_back_ = false;
    }
    // The next window opens at what the settings say now.
    const kel_gui::KelSize s = MpvWindowVst::opening_size();
    width_ = s.width;
    height_ = s.height;
}

void MpvEditorVst::idle() {
    kel_ui_try_pump();
}

bool MpvEditorVst::key_down(int32_t character, int32_t virtual_key, int32_t modifiers) {
    if (!keyboard_ || !window_) return false;
    if (!repeat_.down(character)) return false;
    const VstWindowKey key = vst_key_to_window_key(character, virtual_key, modifiers);
    std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
    return window_->key_down(key.code, key.modifiers);
}

bool MpvEditorVst::key_up(int32_t character, int32_t virtual_key, int32_t modifiers) {
    if (!keyboard_ || !window_) return false;
    repeat_.up();
    const VstWindowKey key = vst_key_to_window_key(character, virtual_key, modifiers);
    std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
    return window_->key_up(key.code, key.modifiers);
}
