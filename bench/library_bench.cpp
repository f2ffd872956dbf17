// The preset library on a library of 2,000 presets in 40 folders: opening it (what a host
// pays when it scans the plug-in), listing a folder, reading presets by id, adding
// presets with and without a transaction, renaming a node. Wall time: every write waits
// for the disk.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "library/mpv_db.h"
#include "library/mpv_db_blank.h"
#include "library/mpv_db_preset.h"
#include "library/mpv_db_tree.h"

namespace {

constexpr int kFolders = 40;
constexpr int kPresetsPerFolder = 50;

// A preset's settings text: about as long as the instrument's own (8 KB of module lines).
std::string preset_text(int n) {
    std::string text;
    for (int line = 0; line < 360; ++line)
        text += "fork" + std::to_string(line % 24) + " param " + std::to_string((n + line) % 128) + " 0.5\n";
    return text;
}

class Library {
  public:
    static Library& Get() {
        static Library library;
        return library;
    }
    // A fresh copy of the full library, for benchmarks that write.
    std::string Copy(const char* name) {
        const std::string path = folder_ + "/" + name;
        std::filesystem::remove(path);
        std::filesystem::copy_file(path_, path);
        return path;
    }
    const std::string& Path() const { return path_; }
    std::vector<int> folders, presets;

  private:
    Library() {
        std::string pattern = (std::filesystem::temp_directory_path() / "mellora-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        folder_ = pattern;
        path_ = folder_ + "/Mellora.vdb";
        MpvDbCreateBlankLibrary(path_);
        MpvDb db(path_);
        db.Upgrade();
        KelDbTransaction transaction(db);
        for (int f = 0; f < kFolders; ++f) {
            auto folder = db.GetTreeTable()->CreateNode("Folder " + std::to_string(f), MpvDbTree::eFolder, 0,
                                                        kMpvDbInstrumentsNode, false, false);
            folders.push_back(folder->GetId());
            for (int p = 0; p < kPresetsPerFolder; ++p) {
                const int n = f * kPresetsPerFolder + p;
                presets.push_back(db.GetPresetTable()
                                      ->CreatePreset(folder->GetId(), "Preset " + std::to_string(n), "Ann",
                                                     "(c) Ann", "A comment", preset_text(n), KelDbNow(),
                                                     KelDbNow(), 0, false)
                                      ->GetId());
            }
        }
        transaction.Commit();
    }
    ~Library() {
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
    }
    std::string folder_, path_;
};

void BM_LibraryOpen(benchmark::State& state) {
    const std::string& path = Library::Get().Path();
    for (auto _ : state) {
        MpvDb db(path);
        db.Upgrade();
        benchmark::DoNotOptimize(db.GetTreeTable());
    }
}
BENCHMARK(BM_LibraryOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibraryListFolder(benchmark::State& state) {
    Library& library = Library::Get();
    MpvDb db(library.Path());
    MpvDbTreeTable::List children;
    for (auto _ : state) {
        db.GetTreeTable()->GetChildren(library.folders[17], children);
        for (const auto& child : children)
            benchmark::DoNotOptimize(child->GetName().size());
        children.clear();
    }
    state.SetItemsProcessed(state.iterations() * kPresetsPerFolder);
}
BENCHMARK(BM_LibraryListFolder)->Unit(benchmark::kMicrosecond)->UseRealTime();

// 100 presets by id; with range(0) set their objects are alive (held), so the cache
// answers without a query.
void BM_LibraryReadPresets(benchmark::State& state) {
    Library& library = Library::Get();
    MpvDb db(library.Path());
    MpvDbPresetTable& presets = *db.GetPresetTable();
    std::vector<MpvDbPresetTable::Ref> held;
    if (state.range(0))
        for (int i = 0; i < 100; ++i)
            held.push_back(presets.GetRow(library.presets[i * 19]));
    for (auto _ : state)
        for (int i = 0; i < 100; ++i)
            benchmark::DoNotOptimize(presets.GetRow(library.presets[i * 19])->source.size());
    state.SetItemsProcessed(state.iterations() * 100);
    state.SetLabel(state.range(0) ? "cached" : "uncached");
}
BENCHMARK(BM_LibraryReadPresets)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// 100 new presets (row and node each) in a new folder, in one transaction or each on
// its own.
void BM_LibraryInsertPresets(benchmark::State& state) {
    const bool in_transaction = state.range(0) != 0;
    MpvDb db(Library::Get().Copy("insert.vdb"));
    int round = 0;
    const std::string text = preset_text(7);
    for (auto _ : state) {
        auto folder = db.GetTreeTable()->CreateNode("New " + std::to_string(round++), MpvDbTree::eFolder, 0,
                                                    kMpvDbImportsNode, false, false);
        std::optional<KelDbTransaction> transaction;
        if (in_transaction) transaction.emplace(db);
        for (int i = 0; i < 100; ++i)
            db.GetPresetTable()->CreatePreset(folder->GetId(), "New " + std::to_string(i), "Ann", "", "",
                                              text, KelDbNow(), KelDbNow(), 0, false);
        if (transaction) transaction->Commit();
    }
    state.SetItemsProcessed(state.iterations() * 100);
    state.SetLabel(in_transaction ? "one transaction" : "each on its own");
}
BENCHMARK(BM_LibraryInsertPresets)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibraryRenameNode(benchmark::State& state) {
    Library& library = Library::Get();
    MpvDb db(library.Copy("rename.vdb"));
    auto node = db.GetTreeTable()->FindByTypeAndItem(MpvDbTree::ePreset, library.presets[1234]);
    int round = 0;
    for (auto _ : state)
        node->Rename("Renamed " + std::to_string(round++ % 2));
}
BENCHMARK(BM_LibraryRenameNode)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
