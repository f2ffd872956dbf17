// The library browser on the headless window system, over a library of 2,000 presets in 40
// folders of one instrument (left open down to those folders) and a closed folder of 500:
// the library's reads and the toolkit are what is measured. Goals: the first show within
// 50 ms, the folder of 500 opened within 20 ms, a full paint of the pane within 2 ms, a
// Paste status within 20 us with no word to the server; copy and paste of 100 items is
// reported.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/ui_timer_loop.h"
#include "gui/headless/headless_window_system.h"
#include "gui/kel_canvas.h"
#include "gui/kel_data_object.h"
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

// 40 folders of 50 presets make the 2,000, plus 500 more in one folder. The pane is 250 by 462
// pixels.
constexpr int kFolders = 40;
constexpr int kPresetsPerFolder = 50;
constexpr int kBigFolder = 500;
constexpr int32_t kWidth = 250;
constexpr int32_t kHeight = 462;

// The library file, made once per run in a folder of its own.
std::string LibraryWithPresets() {
    // The static runs its lambda once per process, so every benchmark below shares one library
    // file. If the folder cannot be made, the path is empty.
    static const std::string path = [] {
        std::string folder = (std::filesystem::temp_directory_path() / "mellora-bench-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX of the string in place, so folder holds the real name
        // afterwards.
        if (!::mkdtemp(folder.data())) return std::string();
        const std::string file = folder + "/Library.vdb";
        // The blank library is created, then opened and upgraded before any of its tables are
        // used.
        MpvDbCreateBlankLibrary(file);
        MpvDb db(file);
        db.Upgrade();
        MpvDbTreeTable& tree = *db.GetTreeTable();
        // All the rows below go into one transaction that is committed at the end.
        KelDbTransaction transaction(db);
        const int instruments = tree.GetRootOfType(MpvDbTree::ePatchFolder)->GetId();
        tree.GetNode(instruments)->SetExpanded(true);
        // One patch goes under the expanded root. Its instrument node is looked up and expanded
        // too, so that its folders are listed at the first show.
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
        // This folder sits beside the forty under the same instrument, and
        // Browser_OpenAFolderOf500 opens it.
        auto big = tree.CreateNode("Big", MpvDbTree::eFolder, 0, instrument->GetId(), false, false);
        for (int p = 0; p < kBigFolder; ++p)
            db.GetPresetTable()->CreatePreset(big->GetId(), "Take " + std::to_string(p + 1), "", "", "",
                                              "volume 64", KelDbNow(), KelDbNow(), patch->GetId(), false);
        transaction.Commit();
        return file;
    }();
    return path;
}

// Each pass builds a fresh browser over the same window and library and paints the whole pane.
// Destroying it is left untimed.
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
    // One 32-bit pixel per point, so the row stride handed to the canvas is 250 * 4 = 1000 bytes.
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
        // Index 100 * 250 + 100 = 25100 is row 100, column 100. Reading it keeps the paint from
        // being optimized away.
        benchmark::DoNotOptimize(picture[100 * kWidth + 100]);
        state.PauseTiming();
        browser.reset();
        state.ResumeTiming();
    }
    // The row count seen by the last pass.
    state.counters["rows"] = rows;
}
BENCHMARK(Browser_FirstShowOf2000PresetsIn40Folders)->Unit(benchmark::kMillisecond);

// A browser shown in a window of the headless display.
struct Shown {
    KelHeadlessDisplay display;
    KelHeadlessWindowSystem ws{display, 1};
    KelManualUiClock clock;
    KelUiTimerLoop loop{clock};
    KelGui gui{ws, loop, clock};
    KelWindow window{gui};
    std::unique_ptr<MpvDb> db;
    MpvBrowser browser;
    std::vector<uint32_t> picture = std::vector<uint32_t>(static_cast<std::size_t>(kWidth * kHeight));
    KelCanvas canvas{picture.data(), kWidth, kHeight, kWidth * 4};

    explicit Shown(const std::string& path) : db(std::make_unique<MpvDb>(path)) {
        KelWindowCreate how;
        how.rect = {0, 0, kWidth, kHeight};
        window.create(how);
        window.show();
        KelRectCreate c;
        c.size = {kWidth, kHeight};
        browser.create(&window, c, *db);
    }
    // The body runs before any member is destroyed, so the items are cleared while the browser,
    // window and library still exist.
    ~Shown() { browser.tree().clear_items(); }
    void paint() { window.paint_tree(canvas, {0, 0, kWidth, kHeight}); }
    // Returns the browser item of the first folder with that name, or nullptr if there is none.
    MpvBrowserItem* item(const std::string& name) {
        MpvDbTreeTable::List found;
        db->GetTreeTable()->FindByTypeAndName(MpvDbTree::eFolder, name, found);
        return found.empty() ? nullptr : browser.item_of(found.front()->GetId());
    }
};

void Browser_OpenAFolderOf500(benchmark::State& state) {
    Shown shown(LibraryWithPresets());
    MpvBrowserItem* big = shown.item("Big");
    if (!big) {
        state.SkipWithError("no folder");
        return;
    }
    // Only the opening and the paint are timed. Collapsing again untimed means every pass opens a
    // closed folder.
    for (auto _ : state) {
        big->expand();
        shown.paint();
        state.PauseTiming();
        big->collapse();
        state.ResumeTiming();
    }
    state.counters["rows"] = kBigFolder;
}
BENCHMARK(Browser_OpenAFolderOf500)->Unit(benchmark::kMillisecond);

void Browser_FullPaintOfThePane(benchmark::State& state) {
    Shown shown(LibraryWithPresets());
    for (auto _ : state) {
        shown.paint();
        benchmark::DoNotOptimize(shown.picture[100 * kWidth + 100]);
    }
}
BENCHMARK(Browser_FullPaintOfThePane)->Unit(benchmark::kMicrosecond);

void Browser_PasteStatusWithAnotherProgramsOffer(benchmark::State& state) {
    Shown shown(LibraryWithPresets());
    // The local clipboard is emptied, so the Paste status can rest only on the other program's
    // offer set up on the display.
    kel_data_clipboard().clear();
    shown.display.foreign_clipboard({{kMpvItemsFormat, "12 "}, {kMpvLibraryFormat, "/elsewhere\n1:2"}});
    bool enabled = false;
    for (auto _ : state) {
        KelCommandStatus status;
        shown.browser.query_command_status(kCmdPasteItems, status);
        enabled = status.enabled;
        benchmark::DoNotOptimize(enabled);
    }
    // Judged by the status of the last pass.
    if (!enabled) state.SkipWithError("Paste not offered");
}
BENCHMARK(Browser_PasteStatusWithAnotherProgramsOffer);

// The first 100 children of the big folder are kept as ids, or fewer if it has fewer. The lists
// are emptied before timing starts.
void Browser_CopyAndPaste100Items(benchmark::State& state) {
    Shown shown(LibraryWithPresets());
    MpvDbTreeTable::List presets;
    MpvDbTreeTable::List big;
    shown.db->GetTreeTable()->FindByTypeAndName(MpvDbTree::eFolder, "Big", big);
    shown.db->GetTreeTable()->GetChildren(big.front()->GetId(), presets);
    std::vector<int> hundred;
    for (std::size_t i = 0; i < 100 && i < presets.size(); ++i)
        hundred.push_back(presets[i]->GetId());
    presets.clear();
    big.clear();
    for (auto _ : state) {
        // As a copy of that selection leaves it, then pasted with nothing selected: a new
        // import folder holds the copies.
        KelProviderDataObject copied(mpv_items_text(hundred));
        copied.set(kMpvItemsFormat, mpv_items_text(hundred));
        copied.put_on_clipboard(&shown.ws);
        // An empty selection.
        shown.browser.tree().restore_selection({}, nullptr, {0, 0});
        shown.browser.paste();
    }
    kel_data_clipboard().clear();
    state.counters["items"] = 100;
}
// Every paste adds 100 copies to the shared library file. Five passes bound that growth, and being
// registered last, this runs after the benchmarks above have measured the unchanged library.
BENCHMARK(Browser_CopyAndPaste100Items)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
