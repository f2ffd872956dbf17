// Dialogs and their widgets: a message box opened over the editor, from the request to its
// first picture presented (goal: within 50 ms), and the answer that takes it down again;
// our own path dialog opened on a folder of 1,000 files, the same way.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/gui/null_window_system.h"
#include "framework/ui_timer_loop.h"
#include "gui/kel_dialog.h"
#include "gui/kel_gui.h"
#include "gui/kel_keys.h"
#include "gui/kel_list_view.h"
#include "gui/kel_path_dialog.h"
#include "gui/kel_window.h"

using namespace kel_gui;

namespace {

// One window shown on the silent window system, with a manual clock.
struct Shown {
    NullWindowSystem ws;
    KelManualUiClock clock;
    KelUiTimerLoop loop{clock};
    KelGui gui{ws, loop, clock};
    KelWindow window{gui, 50};
    explicit Shown(const KelRect& rect) {
        KelWindowCreate how;
        how.rect = rect;
        window.create(how);
        window.show();
        gui.pump();
    }
    // Escape to the dialog up; the finished window freed.
    void escape(KelDialogs& dialogs) {
        KelEvent e;
        e.type = KelEventType::KeyDown;
        e.key = kKeyEscape;
        e.window = dialogs.current()->native()->id();
        gui.dispatch(e);
        clock.advance(100);
        loop.pump();
    }
};

} // namespace

static void BM_MessageBoxOpen(benchmark::State& state) {
    Shown shown({100, 100, 900, 700});
    KelGui& gui = shown.gui;
    KelDialogs dialogs(shown.window);
    const std::string text = "The preset has changed. Save the changes before loading another one? "
                             "Unsaved changes are lost otherwise.";
    for (auto _ : state) {
        dialogs.message_box("Save changes", text, KelButtons::YesNoCancel, KelIcon::Question,
                            [](KelAnswer) {});
        gui.pump(); // painted and presented
        state.PauseTiming();
        shown.escape(dialogs);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MessageBoxOpen)->Unit(benchmark::kMillisecond);

// A list view of 1,000 rows in a dialog-sized window: one wheel step, from the event to
// the presented picture (goal: within 2 ms).
static void BM_ListViewScrollStep(benchmark::State& state) {
    Shown shown({0, 0, 520, 300});
    KelGui& gui = shown.gui;
    KelWindow& window = shown.window;
    KelListView list;
    KelRectCreate at;
    at.size = {500, 280};
    list.create(&window, at, true);
    list.set_columns({{"Controller", 200}, {"Number", 80}, {"Parameter", 200}});
    for (int i = 0; i < 1000; ++i)
        list.add_row({"Controller " + std::to_string(i), std::to_string(i % 128), "Mallet Force Strength"},
                     i);
    gui.pump();
    KelEvent e;
    e.type = KelEventType::Wheel;
    e.window = window.native()->id();
    e.point = {100, 100};
    int direction = -1;
    for (auto _ : state) {
        if (list.scroll_offset().y >= list.max_scroll(KelAxis::Vertical)) direction = 1;
        if (list.scroll_offset().y == 0) direction = -1;
        e.wheel_y = direction;
        gui.dispatch(e);
        gui.paint();
    }
}
BENCHMARK(BM_ListViewScrollStep)->Unit(benchmark::kMillisecond);

// Our own path dialog over a folder of 1,000 files (and 20 folders): from the request,
// through reading and sorting the folder, to its first picture presented.
static void BM_PathDialogOpenThousandFiles(benchmark::State& state) {
    std::string pattern = (std::filesystem::temp_directory_path() / "mellora-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::filesystem::path folder = pattern;
    for (int i = 0; i < 1000; ++i)
        std::ofstream(folder / ("take " + std::to_string(i) + ".wav"));
    for (int i = 0; i < 20; ++i)
        std::filesystem::create_directory(folder / ("session " + std::to_string(i)));
    Shown shown({100, 100, 900, 700});
    KelGui& gui = shown.gui;
    KelDialogs dialogs(shown.window);
    KelFileDialogRequest request;
    request.title = "Save Audio File";
    request.folder = folder.string();
    request.default_name = "untitled";
    request.types = {{"WAV Audio File (16 bits)", ".wav"}};
    for (auto _ : state) {
        kel_ask_path(dialogs, request, true, [](KelFileDialogAnswer) {});
        gui.pump(); // painted and presented
        state.PauseTiming();
        shown.escape(dialogs);
        state.ResumeTiming();
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_PathDialogOpenThousandFiles)->Unit(benchmark::kMillisecond);
