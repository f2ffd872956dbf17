#pragma once
// The process's pictures: the instrument's two surfaces decoded at the interface's scale,
// the sprite set cut from them and cursor 11's picture. Made on the first request (the
// first editor to open), shared by every editor after it and freed when the plug-in
// unloads, like the process's other once-only objects. A set that cannot be made is
// reported once ("Memory allocation error.\n" or "Object initialization error.\n") and
// not tried again: every editor then opens without art.
//
// Threads: every call takes the GUI lock (framework/ui_pump.h), which editors open and
// close under: two editors opening at once make one set, and an editor closing waits for
// a set being made.
#include <cstdint>
#include <memory>

#include "gui/kel_surface.h"
#include "instrument/ui/mellora_art.h"
#include "instrument/ui/mellora_sprites.h"

struct MelloraProcessArt {
    // The sprites point into the surfaces: these go last.
    kel_gui::KelSurface controls, backgrounds;
    MelloraSprites sprites;
    MelloraCursorImage cursor;
    int32_t scale = 1;

    MelloraProcessArt() = default;
    MelloraProcessArt(const MelloraProcessArt&) = delete;
    MelloraProcessArt& operator=(const MelloraProcessArt&) = delete;
    ~MelloraProcessArt() { sprites.reset(); }
};

// The set at a scale (1 or 2; a process uses one); nullptr when it cannot be made.
std::shared_ptr<const MelloraProcessArt> mellora_process_art(int32_t scale);

// Where the surfaces come from: the embedded art (mellora_art_surfaces) unless a test or
// a benchmark says otherwise.
using MelloraArtSource = bool (*)(int scale, kel_gui::KelSurface& controls, kel_gui::KelSurface& backgrounds);
// Tests and benchmarks: forgets the sets made and a failure seen (editors still open keep
// theirs) and takes the next ones from `source` (nullptr: the embedded art).
void mellora_process_art_restart(MelloraArtSource source = nullptr);
// Sets made since the process started.
int mellora_process_art_made();
