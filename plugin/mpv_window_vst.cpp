#include "plugin/mpv_window_vst.h"

MpvWindowVst::MpvWindowVst(std::unique_ptr<kel_gui::KelWindowSystem> system)
    : root_(std::move(system), {kWidth, kHeight}, content_) {}

bool MpvWindowVst::create(kel_gui::KelNativeId parent) {
    return root_.open(parent);
}

bool MpvWindowVst::key_down(uint32_t, uint32_t) {
    // Nothing in the plain window takes keys: the host keeps them.
    return false;
}

bool MpvWindowVst::key_up(uint32_t, uint32_t) {
    return false;
}
