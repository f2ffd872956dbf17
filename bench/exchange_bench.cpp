// Exchange files on a library of one instrument whose presets (8 KB texts, as long as
// the instrument's own) fill folders of 50: writing the document, writing the gzip file,
// and importing that file into an empty library. Sizes: 128 presets (a full program
// bank, about the factory library's) and 2,000. Wall time: the import waits for the disk.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/dialogs.h"
#include "library/mpv_db.h"
#include "library/mpv_db_blank.h"
#include "library/mpv_db_patch.h"
#include "library/mpv_db_preset.h"
#include "library/mpv_db_tree.h"
#include "library/mpv_exchange_writer.h"
#include "library/mpv_import.h"

namespace {

// Builds 360 lines that cycle through fork0 to fork23 with values shifted by n, so presets differ
// in content; for n = 0 the first line is "fork0 param 0 0.5" and the second is "fork1 param 1
// 0.5".
std::string preset_text(int n) {
    std::string text;
    for (int line = 0; line < 360; ++line)
        text += "fork" + std::to_string(line % 24) + " param " + std::to_string((n + line) % 128) + " 0.5\n";
    return text;
}

class Exchange {
  public:
    // Builds the library in a fresh temporary folder that mkdtemp makes unique, aborting if it
    // can't. It adds one patch and every preset inside a single transaction, then exports the
    // instrument once to All.mx3 for the import benchmark.
    explicit Exchange(int presets) {
        std::string pattern = (std::filesystem::temp_directory_path() / "mellora-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        folder = pattern;
        path = folder + "/Mellora.vdb";
        file = folder + "/All.mx3";
        MpvDbCreateBlankLibrary(path);
        MpvDb db(path);
        db.Upgrade();
        KelDbTransaction transaction(db);
        auto piano =
            db.GetPatchTable()->CreatePatch(kMpvDbInstrumentsNode, "Piano", "Ann", "", "", preset_text(0),
                                            KelDbNow(), KelDbNow(), false, 0, 2, 0, 0, false);
        // Presets and bank folders hang from the instrument's tree node, not from the patch row,
        // so the patch id is mapped to that node here.
        instrument = db.GetTreeTable()->FindByTypeAndItem(MpvDbTree::eInstrument, piano->GetId())->GetId();
        int parent = instrument;
        for (int n = 0; n < presets; ++n) {
            // A new folder is opened every 50 presets: 128 presets give Bank 0 and Bank 1 with 50
            // each and Bank 2 with 28.
            if (n % 50 == 0)
                parent = db.GetTreeTable()
                             ->CreateNode("Bank " + std::to_string(n / 50), MpvDbTree::eFolder, 0, instrument,
                                          false, false)
                             ->GetId();
            db.GetPresetTable()->CreatePreset(parent, "Preset " + std::to_string(n), "Ann", "(c) Ann", "",
                                              preset_text(n), KelDbNow(), KelDbNow(), piano->GetId(), false);
        }
        transaction.Commit();
        MpvExportFile(db, {instrument}, file, true);
    }
    // Uses the error_code overload so a failed cleanup can't throw from the destructor.
    ~Exchange() {
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
    // Keeps one library per size for the whole run, so the three benchmarks share it and the slow
    // build happens once per size; the folders go when the static map is destroyed at exit.
    static Exchange& Of(int presets) {
        static std::map<int, std::unique_ptr<Exchange>> made;
        auto& exchange = made[presets];
        if (!exchange) exchange = std::make_unique<Exchange>(presets);
        return *exchange;
    }
    std::string folder, path, file;
    int instrument = 0;
};

void BM_ExchangeWriteDocument(benchmark::State& state) {
    Exchange& exchange = Exchange::Of(static_cast<int>(state.range(0)));
    MpvDb db(exchange.path);
    for (auto _ : state) {
        std::ostringstream out;
        MpvExchangeWriter().Write(db, {exchange.instrument}, out, true);
        benchmark::DoNotOptimize(out.str().size());
        // Overwritten on every pass, so the reported value is the size of the last document.
        state.counters["MB"] = static_cast<double>(out.str().size()) / 1e6;
    }
    // Counts presets, so the rate reads as presets per second.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ExchangeWriteDocument)->Arg(128)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExchangeExportFile(benchmark::State& state) {
    Exchange& exchange = Exchange::Of(static_cast<int>(state.range(0)));
    MpvDb db(exchange.path);
    const std::string out = exchange.folder + "/Out.mx3";
    for (auto _ : state)
        benchmark::DoNotOptimize(MpvExportFile(db, {exchange.instrument}, out, true));
    // Measured after the loop, from the last file written.
    state.counters["file MB"] = static_cast<double>(std::filesystem::file_size(out)) / 1e6;
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ExchangeExportFile)->Arg(128)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExchangeImportFile(benchmark::State& state) {
    Exchange& exchange = Exchange::Of(static_cast<int>(state.range(0)));
    const std::string target = exchange.folder + "/Empty.vdb";
    for (auto _ : state) {
        // The previous import's library is deleted and a blank one made while timing is paused, so
        // every timed import starts from an empty library.
        state.PauseTiming();
        std::filesystem::remove(target);
        MpvDbCreateBlankLibrary(target);
        auto db = std::make_unique<MpvDb>(target);
        db->Upgrade();
        state.ResumeTiming();
        MpvImport import(*db);
        // A failed import marks the run as skipped, but the loop still goes on.
        if (!import.ImportFile(exchange.file)) state.SkipWithError("import failed");
        benchmark::DoNotOptimize(import.GetCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ExchangeImportFile)->Arg(128)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
