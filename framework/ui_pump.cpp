#include "framework/ui_pump.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "framework/ui_timer_loop.h"

namespace {

struct PumpState {
    std::recursive_mutex gui;
    std::vector<KelUiPumpSource*> sources;  // under the GUI lock
    std::vector<KelUiPumpSource*> snapshot; // reused: a pump allocates nothing of its own
    bool pumping = false;
    std::atomic<int64_t> last_pump_ms{0};
    std::atomic<uint64_t> source_pumps{0};
    std::atomic<uint64_t> fallback_pumps{0};
};

PumpState& state() {
    static PumpState s;
    return s;
}

int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void pump_sources(PumpState& s) {
    // A pump reached from inside a source's own pump (the same thread holds the GUI lock
    // again) leaves the sources to the outer one.
    if (s.pumping) return;
    s.pumping = true;
    // A source's pump may remove a source (a window whose parent went): walk a copy and
    // call only those still registered.
    s.snapshot.assign(s.sources.begin(), s.sources.end());
    for (KelUiPumpSource* source : s.snapshot)
        if (std::find(s.sources.begin(), s.sources.end(), source) != s.sources.end()) source->pump_source();
    s.pumping = false;
    s.last_pump_ms = steady_ms();
    if (!s.snapshot.empty()) ++s.source_pumps;
}

} // namespace

std::recursive_mutex& kel_gui_lock() {
    return state().gui;
}

void kel_ui_pump_add(KelUiPumpSource* source) {
    PumpState& s = state();
    if (std::find(s.sources.begin(), s.sources.end(), source) == s.sources.end()) s.sources.push_back(source);
    // A new window counts as just pumped: the fallback starts its clock now.
    s.last_pump_ms = steady_ms();
}

void kel_ui_pump_remove(KelUiPumpSource* source) {
    PumpState& s = state();
    s.sources.erase(std::remove(s.sources.begin(), s.sources.end(), source), s.sources.end());
}

int kel_ui_pump_source_count() {
    return static_cast<int>(state().sources.size());
}

int kel_ui_pump_locked() {
    pump_sources(state());
    return kel_ui_timer_loop().pump();
}

bool kel_ui_try_pump() {
    std::unique_lock<std::recursive_mutex> hold(state().gui, std::try_to_lock);
    if (!hold.owns_lock()) return false;
    kel_ui_pump_locked();
    return true;
}

int64_t kel_ui_interface_pump() {
    PumpState& s = state();
    kel_ui_timer_loop().pump();
    if (s.sources.empty()) return -1;
    const int64_t age = steady_ms() - s.last_pump_ms.load();
    if (age < kKelUiFallbackMs) return kKelUiFallbackMs - age;
    ++s.fallback_pumps;
    pump_sources(s);
    return kKelUiFallbackMs;
}

uint64_t kel_ui_source_pumps() {
    return state().source_pumps.load();
}

uint64_t kel_ui_fallback_pumps() {
    return state().fallback_pumps.load();
}
