// The instrument panel over the real instrument, on the headless window system: a tick
// draining 1,000 queued values (goal: within 2 ms) and a knob's drag step from the
// pointer's motion to the presented frame at scale 1 (goal: within 1 ms); the plug-in's
// menu from the request to its first level drawn, every item's state asked (goal: within
// 30 ms); an open editor whose meters move, ticking at the default responsiveness (goal:
// under 1 % of a core).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "bench/ui/headless_effect.h"
#include "framework/kel_registry.h"
#include "framework/ui_pump.h"
#include "gui/headless/headless_window_system.h"
#include "gui/kel_menu.h"
#include "instrument/mellora_module_ids.h"
#include "instrument/ui/mellora_player.h"
#include "modules/level.h"

namespace {

// An open effect with its editor open; null panel when it failed.
struct OpenPanel : mellora::bench::HeadlessEffect {
    MelloraPlayer* panel = nullptr;
    OpenPanel() {
        if (open_editor()) panel = fx->editor().window()->player();
    }
};

void Panel_TickDrainingAThousandValues(benchmark::State& state) {
    OpenPanel open;
    if (!open.panel) {
        state.SkipWithError("no panel");
        return;
    }
    std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
    KelSplitGuiQueueWriter& queue = open.fx->application()->parameters()->gui_queue();
    const auto layout = mellora_panel_layout();
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 1000; ++i) {
            const PanelControl& row = layout[static_cast<std::size_t>(i) % layout.size()];
            if (row.module >= 0) queue.push_int(row.param, row.module, i % 128);
        }
        state.ResumeTiming();
        open.panel->tick();
    }
}
BENCHMARK(Panel_TickDrainingAThousandValues)->Unit(benchmark::kMicrosecond);

void Panel_PluginMenuOpens(benchmark::State& state) {
    OpenPanel open;
    MpvWindowVst* window = open.fx->editor().window();
    if (!open.panel || !window) {
        state.SkipWithError("no panel");
        return;
    }
    std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
    kel_gui::KelMenuTracker& menus = window->gui().menus();
    for (auto _ : state) {
        if (!window->open_plugin_menu({4, 4})) {
            state.SkipWithError("the menu did not open");
            return;
        }
        menus.paint_pending();
        state.PauseTiming();
        menus.close();
        state.ResumeTiming();
    }
}
BENCHMARK(Panel_PluginMenuOpens)->Unit(benchmark::kMicrosecond);

void Panel_KnobDragStepToPresentedFrame(benchmark::State& state) {
    OpenPanel open;
    if (!open.panel) {
        state.SkipWithError("no panel");
        return;
    }
    std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
    kel_gui::KelControl* knob = open.panel->control_named("reverb time");
    kel_gui::KelPoint p{15, 20};
    knob->left_down(p, 0);
    int step = 0;
    for (auto _ : state) {
        p.y += (step++ / 40) % 2 ? 1 : -1; // up and down across the range
        knob->mouse_move(p, 0);
        open.fx->editor().window()->gui().paint();
    }
    knob->left_up(p, 0);
}
BENCHMARK(Panel_KnobDragStepToPresentedFrame)->Unit(benchmark::kMicrosecond);

// One tick of the window as a playing instrument gives it: both meters move (and the
// panel repaints them), then the frame goes out. "core_percent" is the share of one core
// these ticks take at the default responsiveness's period.
void Panel_TickWithMovingMeters(benchmark::State& state) {
    OpenPanel open;
    MpvWindowVst* window = open.fx->editor().window();
    if (!open.panel || !window) {
        state.SkipWithError("no panel");
        return;
    }
    std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
    KelSplitGuiQueueWriter& queue = open.fx->application()->parameters()->gui_queue();
    const auto presents_before = open.display.present_count();
    int level = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        level = (level + 7) % 128;
        queue.push_int(kLevelReportLevel, kIdLevelLeft, level);
        queue.push_int(kLevelReportLevel, kIdLevelRight, 127 - level);
        open.panel->tick();
        window->window().run_ticks();
        window->gui().paint();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int period = MpvRegistry::refreshPeriodMs(MpvRegistry::kDefaultResponsiveness);
    // Seconds per tick × ticks per second, in percent of one core.
    state.counters["core_percent"] =
        seconds / static_cast<double>(state.iterations()) * (1000.0 / period) * 100.0;
    state.counters["presents_per_tick"] =
        static_cast<double>(open.display.present_count() - presents_before) /
        static_cast<double>(state.iterations());
}
BENCHMARK(Panel_TickWithMovingMeters)->Unit(benchmark::kMicrosecond);

} // namespace
