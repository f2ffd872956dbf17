#pragma once
// The document of the electric piano: its synth (MelloraSynth), built with the user's
// pitch-wheel range, its built-in default sound and its parameter table.
//
// Threads: as SynthDocument.
#include "mpv/synth_document.h"

class MelloraSynth;

class MelloraDocument : public SynthDocument {
  public:
    // The preference "Pitch_Bend_Range" (semitones, 1 when missing; the preferences
    // offer 0 to 12), read when the instrument is built.
    static int pitch_wheel_range();

    void process(MidiInputState* midi, float* left, float* right, int frames) override;
    std::string_view default_state_text() const override;
    MelloraSynth* mellora_synth() const;

  protected:
    std::unique_ptr<Synth> create_instrument(const MpvInstrumentSetup& setup, KelSynthQueue& queue) override;
    void build_parameter_table(MpvParameterSet& set) override;
};
