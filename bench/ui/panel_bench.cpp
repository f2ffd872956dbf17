// The instrument panel over the real instrument, on the headless window system: a tick
// draining 1,000 queued values (goal: within 2 ms) and a knob's drag step from the
// pointer's motion to the presented frame at scale 1 (goal: within 1 ms); the plug-in's
// menu from the request to its first level drawn, every item's state asked (goal: within
// 30 ms).
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>

#include "bench/ui/headless_effect.h"
#include "framework/ui_pump.h"
#include "gui/headless/headless_window_system.h"
#include "gui/kel_menu.h"
#include "instrument/ui/mellora_player.h"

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

} // namespace
