#include "plugin/mpv_editor_vst.h"

#include <mutex>

#include "engine/report.h"
#include "framework/ui_pump.h"
#include "gui/x11/x11_window_system.h"

MpvEditorVst::MpvEditorVst() = default;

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
    rect_.bottom = static_cast<int16_t>(MpvWindowVst::kHeight * s);
    rect_.right = static_cast<int16_t>(MpvWindowVst::kWidth * s);
    return &rect_;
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
    window_.reset();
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
