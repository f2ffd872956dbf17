// The artwork's costs: drawing it at build time, decoding one scale when the editor first
// opens, the memory the decoded surfaces take and the bytes the plug-in carries for it.
// Goals: the generator within a few seconds; the art at most 8 MB in memory at scale 1
// and 32 MB at scale 2; the plug-in grown by at most 6 MB with art and fonts.
#include <benchmark/benchmark.h>

#include <string>

#include "instrument/ui/mellora_art.h"
#include "tools/art/art_painter.h"

#ifndef MELLORA_ART_FILE
#error "MELLORA_ART_FILE names the art description"
#endif

namespace {

void BM_ArtGeneratorBothScales(benchmark::State& state) {
    for (auto _ : state) {
        mellora::art::Description d;
        std::string error;
        if (!mellora::art::read_description(MELLORA_ART_FILE, d, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        for (const int scale : {1, 2}) {
            mellora::art::Artwork art;
            if (!mellora::art::paint_artwork(d, scale, art, error)) {
                state.SkipWithError(error.c_str());
                return;
            }
            benchmark::DoNotOptimize(art.controls.pixels.data());
        }
    }
}
BENCHMARK(BM_ArtGeneratorBothScales)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ArtDecode(benchmark::State& state) {
    const int scale = static_cast<int>(state.range(0));
    double bytes = 0;
    for (auto _ : state) {
        kel_gui::KelSurface controls, backgrounds;
        if (!mellora_art_surfaces(scale, controls, backgrounds)) {
            state.SkipWithError("the embedded art does not decode");
            return;
        }
        bytes = 4.0 * (double(controls.size().width) * controls.size().height +
                       double(backgrounds.size().width) * backgrounds.size().height);
    }
    state.counters["decoded_MB"] = bytes / (1024.0 * 1024.0);
    state.counters["embedded_kB"] = double(mellora_art_embedded_surfaces(scale).size()) / 1024.0;
}
BENCHMARK(BM_ArtDecode)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace
