// The library step of start-up with the factory library the plug-in carries: opening an
// existing library of the factory's size (what every host scan pays), and the first start
// that installs it. Wall time: the install writes and syncs the file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/type_repository.h"
#include "instrument/mellora_type_repository.h"
#include "library/mpv_db.h"
#include "library/mpv_factory_library.h"
#include "library/mpv_library_location.h"

namespace {

class StartUp {
  public:
    StartUp() {
        folder_ = (std::filesystem::temp_directory_path() / "mellora-bench-factory").string();
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        ::setenv("XDG_DATA_HOME", folder_.c_str(), 1);
        mellora_fill_type_repository(repository_);
        options_.embedded = MpvEmbeddedFactoryLibrary();
        options_.repository = &repository_;
        GetLibraryPath(path_);
    }
    ~StartUp() { std::filesystem::remove_all(folder_); }
    std::unique_ptr<MpvDb> Open() { return MpvOpenLibrary(options_); }
    const std::string& Path() const { return path_; }

  private:
    std::string folder_, path_;
    CTypeRepository repository_;
    MpvOpenLibraryOptions options_;
};

void BM_OpenExistingFactoryLibrary(benchmark::State& state) {
    StartUp start;
    start.Open().reset(); // installed once, before timing
    for (auto _ : state) {
        std::unique_ptr<MpvDb> db = start.Open();
        if (!db) state.SkipWithError("the library did not open");
        benchmark::DoNotOptimize(db.get());
    }
    state.counters["bytes"] = double(std::filesystem::file_size(start.Path()));
}
BENCHMARK(BM_OpenExistingFactoryLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FirstStartInstallsTheFactoryLibrary(benchmark::State& state) {
    StartUp start;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(std::filesystem::path(start.Path()).parent_path());
        state.ResumeTiming();
        std::unique_ptr<MpvDb> db = start.Open();
        if (!db) state.SkipWithError("the library was not installed");
        benchmark::DoNotOptimize(db.get());
    }
}
BENCHMARK(BM_FirstStartInstallsTheFactoryLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
