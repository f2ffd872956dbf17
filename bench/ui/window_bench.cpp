// The plug-in window over the real instrument, on the headless window system: one toolbar
// tick with the document's names and marks changed since the last (goal: within 50 µs),
// and the editor opened to its first full frame at scale 1 (goal: within 80 ms).
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>

#include "bench/ui/headless_effect.h"
#include "framework/ui_pump.h"
#include "mpv/mpv.h"
#include "prepatched_common/prepatched_document.h"

namespace {

using OpenEffect = mellora::bench::HeadlessEffect;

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
