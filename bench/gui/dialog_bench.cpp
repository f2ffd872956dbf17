// Dialogs: a message box opened over the editor, from the request to its first picture
// presented (goal: within 50 ms), and the answer that takes it down again.
#include <benchmark/benchmark.h>

#include "bench/gui/null_window_system.h"
#include "framework/ui_timer_loop.h"
#include "gui/kel_dialog.h"
#include "gui/kel_gui.h"
#include "gui/kel_keys.h"
#include "gui/kel_window.h"

using namespace kel_gui;

static void BM_MessageBoxOpen(benchmark::State& state) {
    NullWindowSystem ws;
    KelManualUiClock clock;
    KelUiTimerLoop loop(clock);
    KelGui gui(ws, loop, clock);
    KelWindow editor(gui, 50);
    KelWindowCreate how;
    how.rect = {100, 100, 900, 700};
    editor.create(how);
    editor.show();
    gui.pump();
    KelDialogs dialogs(editor);
    const std::string text = "The preset has changed. Save the changes before loading another one? "
                             "Unsaved changes are lost otherwise.";
    for (auto _ : state) {
        dialogs.message_box("Save changes", text, KelButtons::YesNoCancel, KelIcon::Question,
                            [](KelAnswer) {});
        gui.pump(); // painted and presented
        state.PauseTiming();
        KelEvent e;
        e.type = KelEventType::KeyDown;
        e.key = kKeyEscape;
        e.window = dialogs.current()->native()->id();
        gui.dispatch(e);
        clock.advance(100);
        loop.pump(); // the finished window freed
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MessageBoxOpen)->Unit(benchmark::kMillisecond);
