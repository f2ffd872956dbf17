// The library browser's first show: a library of 2,000 presets in 40 folders of one
// instrument, left open down to those folders, shown in a new browser and painted once
// (goal: within 50 ms), on the headless window system: the library's reads and the
// toolkit are what is measured.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/ui_timer_loop.h"
#include "gui/headless/headless_window_system.h"
#include "gui/kel_canvas.h"
#include "gui/kel_gui.h"
#include "gui/kel_window.h"
#include "library/kel_db.h"
#include "library/mpv_db.h"
#include "library/mpv_db_blank.h"
#include "library/mpv_db_patch.h"
#include "library/mpv_db_preset.h"
#include "library/mpv_db_tree.h"
#include "mpv/ui/mpv_browser.h"

using namespace kel_gui;

namespace {

constexpr int kFolders = 40;
constexpr int kPresetsPerFolder = 50;
constexpr int32_t kWidth = 250;
constexpr int32_t kHeight = 462;

// The library file, made once per run in a folder of its own.
std::string LibraryWithPresets() {
    static const std::string path = [] {
        std::string folder = (std::filesystem::temp_directory_path() / "mellora-bench-XXXXXX").string();
        if (!::mkdtemp(folder.data())) return std::string();
        const std::string file = folder + "/Library.vdb";
        MpvDbCreateBlankLibrary(file);
        MpvDb db(file);
        db.Upgrade();
        MpvDbTreeTable& tree = *db.GetTreeTable();
        KelDbTransaction transaction(db);
        const int instruments = tree.GetRootOfType(MpvDbTree::ePatchFolder)->GetId();
        tree.GetNode(instruments)->SetExpanded(true);
        auto patch = db.GetPatchTable()->CreatePatch(instruments, "Stage", "", "", "", "", KelDbNow(),
                                                     KelDbNow(), false, 0, 2, 0, 0, false);
        auto instrument = tree.FindByTypeAndItem(MpvDbTree::eInstrument, patch->GetId());
        instrument->SetExpanded(true);
        for (int f = 0; f < kFolders; ++f) {
            auto folder_node = tree.CreateNode("Folder " + std::to_string(f + 1), MpvDbTree::eFolder, 0,
                                               instrument->GetId(), false, false);
            for (int p = 0; p < kPresetsPerFolder; ++p)
                db.GetPresetTable()->CreatePreset(folder_node->GetId(), "Preset " + std::to_string(p + 1), "",
                                                  "", "", "volume 64", KelDbNow(), KelDbNow(), patch->GetId(),
                                                  false);
        }
        transaction.Commit();
        return file;
    }();
    return path;
}

void Browser_FirstShowOf2000PresetsIn40Folders(benchmark::State& state) {
    const std::string path = LibraryWithPresets();
    if (path.empty()) {
        state.SkipWithError("no library");
        return;
    }
    KelHeadlessDisplay display;
    KelHeadlessWindowSystem ws(display, 1);
    KelManualUiClock clock;
    KelUiTimerLoop loop{clock};
    KelGui gui{ws, loop, clock};
    KelWindow window{gui};
    KelWindowCreate how;
    how.rect = {0, 0, kWidth, kHeight};
    window.create(how);
    window.show();
    MpvDb db(path);
    std::vector<uint32_t> picture(static_cast<std::size_t>(kWidth * kHeight));
    KelCanvas canvas(picture.data(), kWidth, kHeight, kWidth * 4);
    const KelRect all{0, 0, kWidth, kHeight};
    KelRectCreate c;
    c.size = {kWidth, kHeight};
    int32_t rows = 0;
    for (auto _ : state) {
        auto browser = std::make_unique<MpvBrowser>();
        browser->create(&window, c, db);
        window.paint_tree(canvas, all);
        rows = browser->tree().row_count();
        benchmark::DoNotOptimize(picture[100 * kWidth + 100]);
        state.PauseTiming();
        browser.reset();
        state.ResumeTiming();
    }
    state.counters["rows"] = rows;
}
BENCHMARK(Browser_FirstShowOf2000PresetsIn40Folders)->Unit(benchmark::kMillisecond);

} // namespace
