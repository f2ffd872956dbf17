#include "plugin/mpv_window_vst.h"

MpvWindowVst::MpvWindowVst(std::unique_ptr<kel_gui::KelWindowSystem> system)
    : system_(std::move(system)), gui_(std::make_unique<kel_gui::KelGui>(*system_)),
      window_(std::make_unique<kel_gui::KelWindow>(*gui_)) {}

MpvWindowVst::~MpvWindowVst() {
    // The window leaves before the connection that made it.
    window_.reset();
    gui_.reset();
}

bool MpvWindowVst::create(kel_gui::KelNativeId parent) {
    if (!system_->connected()) return false;
    kel_gui::KelWindowCreate how;
    how.kind = kel_gui::KelWindowKind::Child;
    how.parent = parent;
    how.rect = {0, 0, kWidth, kHeight};
    how.background = kel_gui::KelBackground::ButtonFace;
    if (!window_->create(how)) return false;
    window_->show();
    // The first frame goes out now, not at the first pump: a host that idles late still
    // shows the panel at once.
    gui_->paint();
    system_->flush();
    gui_->join_pump();
    return true;
}

bool MpvWindowVst::alive() const {
    return window_->native() && window_->native()->alive() && system_->connected();
}

kel_gui::KelNativeId MpvWindowVst::native_id() const {
    return window_->native() ? window_->native()->id() : 0;
}

namespace {

kel_gui::KelEvent key_event(kel_gui::KelEventType type, uint32_t code, uint32_t modifiers) {
    kel_gui::KelEvent e;
    e.type = type;
    e.key = code;
    // The host's word: 1 Control, 2 Shift (the toolkit's bits), 0x20 Alt.
    e.modifiers = (modifiers & (kel_gui::kModControl | kel_gui::kModShift)) |
                  ((modifiers & 0x20u) ? kel_gui::kModAlt : 0u);
    return e;
}

} // namespace

bool MpvWindowVst::key_down(uint32_t code, uint32_t modifiers) {
    if (!alive()) return false;
    return window_->key_event(key_event(kel_gui::KelEventType::KeyDown, code, modifiers));
}

bool MpvWindowVst::key_up(uint32_t code, uint32_t modifiers) {
    if (!alive()) return false;
    return window_->key_event(key_event(kel_gui::KelEventType::KeyUp, code, modifiers));
}
