// The editor's pictures: the process's sprite set ready on the first open (the art decoded
// at the scale, the table cut from it, cursor 11's picture; goal: within 30 ms), and the
// whole window painted from the set at scale 1 (the toolbar band, the browser's pane, the
// top strip and Panel A; goal: within 1.5 ms).
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <vector>

#include "framework/ui_pump.h"
#include "gui/headless/headless_window_system.h"
#include "gui/kel_canvas.h"
#include "instrument/ui/mellora_process_art.h"
#include "plugin/mpv_window_vst.h"

namespace {

void EditorArt_SpriteSetFirstOpen(benchmark::State& state) {
    const auto scale = static_cast<int32_t>(state.range(0));
    std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
    for (auto _ : state) {
        state.PauseTiming();
        mellora_process_art_restart(); // the previous set goes: the next request makes one
        state.ResumeTiming();
        if (!mellora_process_art(scale)) state.SkipWithError("no art");
    }
    mellora_process_art_restart();
}
BENCHMARK(EditorArt_SpriteSetFirstOpen)->Arg(1)->Arg(2)->ArgName("scale")->Unit(benchmark::kMillisecond);

void EditorArt_WholeWindowFromSprites(benchmark::State& state) {
    std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
    kel_gui::KelHeadlessDisplay display;
    MpvWindowVst window(std::make_unique<kel_gui::KelHeadlessWindowSystem>(display, 1));
    if (!window.create(display.add_foreign_window()) || !window.art()) {
        state.SkipWithError("no window or no art");
        return;
    }
    std::vector<uint32_t> picture(static_cast<std::size_t>(MpvWindowVst::kWidth * MpvWindowVst::kHeight));
    kel_gui::KelCanvas canvas(picture.data(), MpvWindowVst::kWidth, MpvWindowVst::kHeight,
                              MpvWindowVst::kWidth * 4);
    const kel_gui::KelRect all{0, 0, MpvWindowVst::kWidth, MpvWindowVst::kHeight};
    for (auto _ : state) {
        window.window().paint_tree(canvas, all);
        benchmark::DoNotOptimize(picture[400 * MpvWindowVst::kWidth + 600]);
    }
}
BENCHMARK(EditorArt_WholeWindowFromSprites)->Unit(benchmark::kMicrosecond);

} // namespace
