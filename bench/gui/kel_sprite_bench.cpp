// Drawing from sprites: one knob frame composited into the panel's picture (goal: within
// 20 microseconds), and a whole panel's worth (a background copied, then the knobs and
// small controls of a page composited over it; goal: within 1.5 ms at scale 1).
#include <benchmark/benchmark.h>

#include <numbers>

#include "gui/kel_sprite.h"

using namespace kel_gui;

namespace {

// A controls surface of half-covered pixels (so every pixel takes the compositing path)
// and a panel-sized target.
struct SpriteBenchRig {
    KelSurface controls, backgrounds, panel;
    KelSprite knob, small_knob, background;
    SpriteBenchRig() {
        controls.create(1024, 805);
        backgrounds.create(587, 794);
        panel.create(587, 433);
        {
            auto c = controls.context();
            c->fill_rect(controls.bounds(), 0x80402010);
        }
        controls.set_see_through(true);
        const double dead = 2 * std::numbers::pi / 7;
        knob.setup(&controls, {0, 320}, {31, 31}, 31, 25, dead);
        small_knob.setup(&controls, {0, 382}, {23, 22}, 32, 32, dead);
        background.setup(&backgrounds, {0, 73}, {587, 360}, 1, 1);
    }
};

void BM_KnobFrame(benchmark::State& state) {
    SpriteBenchRig rig;
    const KelRect clip = rig.panel.bounds();
    int32_t frame = 0;
    for (auto _ : state) {
        rig.knob.select_frame(frame++ & 31);
        rig.knob.draw(rig.panel, clip, {123, 98});
        benchmark::DoNotOptimize(rig.panel.pixel(130, 100));
    }
}
BENCHMARK(BM_KnobFrame);

void BM_PanelFromSprites(benchmark::State& state) {
    SpriteBenchRig rig;
    const KelRect clip = rig.panel.bounds();
    for (auto _ : state) {
        rig.background.draw(rig.panel, clip, {0, 73});
        // A page holds about 40 knobs and as many small controls.
        for (int i = 0; i < 40; ++i) {
            rig.knob.draw_frame(rig.panel, clip, i, {(i % 12) * 45, 80 + (i / 12) * 70});
            rig.small_knob.draw_frame(rig.panel, clip, i, {(i % 12) * 45 + 10, 120 + (i / 12) * 70});
        }
        benchmark::DoNotOptimize(rig.panel.pixel(10, 100));
    }
}
BENCHMARK(BM_PanelFromSprites);

} // namespace
