// The toolkit's pump and painting: an empty pump of an open editor's tree (the cost of
// every idle call of the host), a full repaint of a tree of 100 rectangles at the
// editor's size, and one step of a knob's drag from the motion event to the presented
// picture (goal: within 1 ms). The window system here shows nothing, so only the toolkit is measured.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/gui/null_window_system.h"
#include "framework/ui_timer_loop.h"
#include "gui/kel_gui.h"
#include "gui/kel_knob.h"
#include "gui/kel_window.h"

using namespace kel_gui;

namespace {

// A control-sized rectangle that draws a face, a frame and a short label.
class Face : public KelActiveRect {
  public:
    void paint(KelCanvas& canvas, const KelRect& clip) override {
        canvas.fill_rect({0, 0, size().width, size().height}, 0xFF3A3F4A);
        canvas.frame_rect({0, 0, size().width, size().height}, 0xFF9098A8);
        canvas.text(4, 14, label(), 0xFFE0E0E0);
        (void)clip;
    }
};

// The editor's window (837 x 462) holding ten panels of ten controls each.
struct Editor {
    NullWindowSystem ws;
    KelManualUiClock clock;
    KelUiTimerLoop loop{clock};
    KelGui gui{ws, loop, clock};
    KelWindow window{gui};
    std::vector<std::unique_ptr<Face>> rects;

    Editor() {
        KelWindowCreate how;
        how.rect = {0, 0, 837, 462};
        window.create(how);
        window.show();
        for (int panel = 0; panel < 10; ++panel) {
            auto p = std::make_unique<Face>();
            KelRectCreate c;
            c.position = {(panel % 5) * 166 + 4, (panel / 5) * 230 + 4};
            c.size = {162, 226};
            c.background = KelBackground::ButtonFace;
            p->create(&window, c);
            Face* parent = p.get();
            rects.push_back(std::move(p));
            for (int i = 0; i < 9; ++i) {
                auto k = std::make_unique<Face>();
                KelRectCreate kc;
                kc.position = {(i % 3) * 52 + 4, (i / 3) * 72 + 4};
                kc.size = {48, 68};
                kc.label = "Knob";
                k->create(parent, kc);
                rects.push_back(std::move(k));
            }
        }
        gui.pump();
    }
};

void BM_GuiEmptyPump(benchmark::State& state) {
    Editor editor;
    for (auto _ : state)
        benchmark::DoNotOptimize(editor.gui.pump());
    state.counters["rects"] = static_cast<double>(editor.rects.size());
}
BENCHMARK(BM_GuiEmptyPump);

void BM_GuiFullRepaint(benchmark::State& state) {
    Editor editor;
    for (auto _ : state) {
        editor.window.invalidate();
        editor.gui.pump();
    }
    state.counters["rects"] = static_cast<double>(editor.rects.size());
}
BENCHMARK(BM_GuiFullRepaint)->Unit(benchmark::kMillisecond);

void BM_GuiHitTestAndMove(benchmark::State& state) {
    Editor editor;
    KelEvent e;
    e.type = KelEventType::Motion;
    e.window = editor.window.native()->id();
    int i = 0;
    for (auto _ : state) {
        e.point = {(i * 37) % 837, (i * 53) % 462};
        ++i;
        editor.gui.dispatch(e);
    }
}
BENCHMARK(BM_GuiHitTestAndMove);

void BM_GuiKnobDragStep(benchmark::State& state) {
    Editor editor;
    KelSurface controls;
    controls.create(8 * 48, 4 * 48);
    {
        auto c = controls.context();
        c->fill_rect(controls.bounds(), 0x80402010);
    }
    controls.set_see_through(true);
    KelSprite frames;
    frames.setup(&controls, {0, 0}, {48, 48}, 32, 8, 0.9);
    KelBmpKnob knob;
    KelKnobCreate how;
    how.position = {60, 60};
    how.sprite = &frames;
    knob.create(editor.rects.front().get(), how);
    knob.set_value(64);
    editor.gui.pump();
    KelEvent e;
    e.window = editor.window.native()->id();
    e.type = KelEventType::ButtonDown;
    e.button = KelButton::Left;
    e.point = {100, 100};
    editor.gui.dispatch(e);
    e.type = KelEventType::Motion;
    int i = 0;
    for (auto _ : state) {
        // Five pixels down and back: two steps each way, so every step repaints.
        e.point.y = (++i & 1) ? 105 : 100;
        editor.gui.dispatch(e);
        editor.gui.pump();
    }
    benchmark::DoNotOptimize(knob.value());
}
BENCHMARK(BM_GuiKnobDragStep)->Unit(benchmark::kMicrosecond);

} // namespace
