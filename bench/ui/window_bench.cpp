// The plug-in window over the real instrument, on the headless window system: one toolbar
// tick with the document's names and marks changed since the last (goal: within 50 µs),
// and the editor opened to its first full frame at scale 1 (goal: within 80 ms).
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>

#include "framework/ui_pump.h"
#include "gui/headless/headless_window_system.h"
#include "mpv/mpv.h"
#include "plugin/mellora_audio_effect.h"
#include "prepatched_common/prepatched_document.h"

namespace {

intptr_t VST2_CALL quiet_host(vst2::Effect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    return opcode == vst2::kHostVersion ? vst2::kVersion : 0;
}

struct OpenEffect {
    kel_gui::KelHeadlessDisplay display;
    MelloraAudioEffect* fx = new MelloraAudioEffect(&quiet_host);
    vst2::Effect* e = fx->effect();
    OpenEffect() {
        fx->editor().set_window_system(
            [this] { return std::make_unique<kel_gui::KelHeadlessWindowSystem>(display, 1); }, 1);
        e->dispatcher(e, vst2::kEffOpen, 0, 0, nullptr, 0);
    }
    ~OpenEffect() { e->dispatcher(e, vst2::kEffClose, 0, 0, nullptr, 0); }
    bool open_editor() {
        const auto frame = static_cast<uintptr_t>(display.add_foreign_window());
        return e->dispatcher(e, vst2::kEffEditOpen, 0, 0, reinterpret_cast<void*>(frame), 0) == 1;
    }
    void close_editor() { e->dispatcher(e, vst2::kEffEditClose, 0, 0, nullptr, 0); }
};

void Window_ToolbarTick(benchmark::State& state) {
    OpenEffect open;
    if (!open.open_editor() || !open.fx->editor().window()->toolbar()) {
        state.SkipWithError("no toolbar");
        return;
    }
    std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
    PrepatchedToolbar& toolbar = *open.fx->editor().window()->toolbar();
    // What a host's thread would have said since the last tick.
    const PrepatchedDocumentWatch::State said{"Glass Bells", "Stage Links", true, true, false};
    bool dirty = false;
    for (auto _ : state) {
        state.PauseTiming();
        PrepatchedDocumentWatch::State next = said;
        next.preset_dirty = dirty = !dirty;
        toolbar.watch().reset(next);
        state.ResumeTiming();
        toolbar.tick();
    }
    open.close_editor();
}
BENCHMARK(Window_ToolbarTick)->Unit(benchmark::kMicrosecond);

void Window_OpenToFirstFullFrame(benchmark::State& state) {
    OpenEffect open;
    for (auto _ : state) {
        if (!open.open_editor()) {
            state.SkipWithError("no editor");
            break;
        }
        state.PauseTiming();
        open.close_editor();
        state.ResumeTiming();
    }
}
BENCHMARK(Window_OpenToFirstFullFrame)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
