#pragma once
// The document of the electric piano: its synth (MelloraSynth), built with the user's
// pitch-wheel range, its built-in default sound, its parameter table, and its two
// padlocks (the Clock and the first effect slot).
//
// Threads: as SynthDocument.
#include "prepatched_common/prepatched_document.h"

class MelloraSynth;
class Mpv;

class MelloraDocument : public PrepatchedDocument {
  public:
    // The preference "Pitch_Bend_Range" (semitones, 1 when missing; the preferences
    // offer 0 to 12), read when the instrument is built.
    static int pitch_wheel_range();

    void process(MidiInputState* midi, float* left, float* right, int frames) override;
    std::string_view default_state_text() const override;
    MelloraSynth* mellora_synth() const;
    bool any_section_locked() const override;

  protected:
    std::unique_ptr<Synth> make_synth(const MpvInstrumentSetup& setup, KelSynthQueue& queue) override;
    void build_parameter_table(MpvParameterSet& set) override;
};

// The instrument of the application's current document; null when it has none. On the
// control side (inside a document operation): a rebuild replaces it.
MelloraSynth* mellora_synth_of(Mpv& application);
