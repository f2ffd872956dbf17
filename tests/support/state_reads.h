#pragma once
// A whole instrument whose state text is read the three ways the documents read one: with
// every block ("everything": a preset loaded with the locks ignored), with the locks
// respected (an ordinary program load), and only the locked sections (the locked data
// of a plug-in state). Starts from the built-in sound read with every block, as a
// document builds its instrument.
#include <string>
#include <vector>

#include "engine/kel_simple_synth_queue.h"
#include "engine/midi_input_state.h"
#include "engine/modular.h"
#include "engine/text_stream.h"
#include "instrument/mellora_default_text.h"
#include "instrument/mellora_synth.h"

namespace mellora::test {

enum class StateRead { everything, respecting_locks, locked_only };

inline const char* state_read_name(StateRead mode) {
    return mode == StateRead::everything    ? "everything"
           : mode == StateRead::locked_only ? "locked only"
                                            : "locks";
}

struct StateInstrument {
    MidiInputState midi;
    KelSimpleSynthQueue queue;
    MelloraSynth synth;
    bool built = synth.initialise(0, 0, nullptr, &queue, 44100, &midi, nullptr, 4, 2) &&
                 read(kMelloraDefaultInstrumentText, StateRead::everything);

    // Takes only what a document takes: this instrument's own text, whole.
    bool read(const std::string& text, StateRead mode) {
        if (!module_state_text_names(synth.root(), text) || !module_state_text_whole(text)) return false;
        set_everywhere(&module_set_protection, mode == StateRead::everything ? 0 : 1);
        set_everywhere(&module_set_protected_only, mode == StateRead::locked_only ? 1 : 0);
        KelTextReader in(text);
        const bool ok = synth.read_state(1, in, true);
        set_everywhere(&module_set_protected_only, 0);
        set_everywhere(&module_set_protection, 1);
        return ok;
    }
    std::string write() {
        KelTextWriter out;
        module_write_state(synth.root(), out);
        return out.str();
    }

  private:
    void set_everywhere(void (*set)(t_module*, int), int value) {
        module_set_in_tree(synth.root(), set, value);
    }
};

} // namespace mellora::test
