#pragma once
// The plug-in's effect opened over a host that answers nothing, its editor on a headless
// display at scale 1: what the window's benchmarks measure.
#include <memory>

#include "gui/headless/headless_window_system.h"
#include "plugin/mellora_audio_effect.h"

namespace mellora::bench {

inline intptr_t VST2_CALL quiet_host(vst2::Effect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    return opcode == vst2::kHostVersion ? vst2::kVersion : 0;
}

struct HeadlessEffect {
    kel_gui::KelHeadlessDisplay display;
    MelloraAudioEffect* fx = new MelloraAudioEffect(&quiet_host);
    vst2::Effect* e = fx->effect();
    HeadlessEffect() {
        fx->editor().set_window_system(
            [this] { return std::make_unique<kel_gui::KelHeadlessWindowSystem>(display, 1); }, 1);
        e->dispatcher(e, vst2::kEffOpen, 0, 0, nullptr, 0);
    }
    ~HeadlessEffect() { e->dispatcher(e, vst2::kEffClose, 0, 0, nullptr, 0); }
    HeadlessEffect(const HeadlessEffect&) = delete;
    HeadlessEffect& operator=(const HeadlessEffect&) = delete;
    // Opens the editor in a new frame of the display: it presents its first frame at once.
    bool open_editor() {
        const auto frame = static_cast<uintptr_t>(display.add_foreign_window());
        return e->dispatcher(e, vst2::kEffEditOpen, 0, 0, reinterpret_cast<void*>(frame), 0) == 1;
    }
    void close_editor() { e->dispatcher(e, vst2::kEffEditClose, 0, 0, nullptr, 0); }
};

} // namespace mellora::bench
