/*
 * Keeps at most one art set per interface scale for the whole process, in a function-local store.
 * mellora_process_art builds a scale's set under the GUI lock on its first request, through make.
 * It records either the set or a failure that blocks retries. Restart empties both slots and swaps
 * the surface source, while the count of sets made keeps growing.
 */
#include "instrument/ui/mellora_process_art.h"

#include <mutex>
#include <new>

#include "engine/report.h"
#include "framework/ui_pump.h"

namespace {

// Slot i belongs to scale i + 1; failed[i] is set only when make returned null.
struct Store {
    std::shared_ptr<const MelloraProcessArt> sets[2];
    bool failed[2] = {false, false};
    MelloraArtSource source = nullptr;
    int made = 0;
};

// A function's own object, like the settings object: destroyed when the plug-in unloads.
Store& store() {
    static Store s;
    return s;
}

// Null with the report when the set cannot be made.
std::shared_ptr<const MelloraProcessArt> make(int32_t scale, MelloraArtSource source) {
    try {
        auto art = std::make_shared<MelloraProcessArt>();
        art->scale = scale;
        if (!source(scale, art->controls, art->backgrounds) || !mellora_art_cursor(scale, art->cursor)) {
            KEL_ERROR("Object initialization error.\n");
            return nullptr;
        }
        // Reports its own failure.
        if (!art->sprites.setup(art->controls, art->backgrounds, scale)) return nullptr;
        return art;
    } catch (const std::bad_alloc&) {
        KEL_ERROR("Memory allocation error.\n");
        return nullptr;
    }
}

} // namespace

std::shared_ptr<const MelloraProcessArt> mellora_process_art(int32_t scale) {
    if (scale != 1 && scale != 2) return nullptr;
    std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
    Store& s = store();
    // Scale 1 picks slot 0 and scale 2 picks slot 1; the check above keeps i in range.
    const auto i = static_cast<std::size_t>(scale - 1);
    if (!s.sets[i] && !s.failed[i]) {
        s.sets[i] = make(scale, s.source ? s.source : &mellora_art_surfaces);
        s.failed[i] = s.sets[i] == nullptr;
        // Counts successes only, and restart leaves it alone, so it can pass two.
        if (s.sets[i]) ++s.made;
    }
    return s.sets[i];
}

void mellora_process_art_restart(MelloraArtSource source) {
    std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
    Store& s = store();
    for (std::size_t i = 0; i < 2; ++i) {
        s.sets[i].reset();
        s.failed[i] = false;
    }
    s.source = source;
}

int mellora_process_art_made() {
    std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
    return store().made;
}
