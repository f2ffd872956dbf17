#pragma once
// A document: one playable instrument (its synth and the synth's message queue) with the
// parameter table that names its settings. This is the part the application needs today;
// the preset and MIDI-link rows, the dirty flags and compare join it with the library.
// A concrete instrument derives from it and says how its synth is built, how a block is
// rendered and which settings its table holds.
//
// Threads: built, read and rewritten on the control side, under the application's lock
// and, for anything the render uses, inside its reconfiguration gate. process() runs on
// the audio thread only and never allocates, locks or waits.
#include <memory>
#include <string>
#include <string_view>

#include "engine/kel_simple_synth_queue.h"
#include "mpv/mpv_parameter_set.h"

class CSyncInputPort;
class KelSynthQueue;
class MidiInputState;
class Synth;

// What an instrument is built over: the application's rate, MIDI input and tempo port.
struct MpvInstrumentSetup {
    int sample_rate = 44100;
    int polyphony = 32;
    MidiInputState* midi = nullptr;
    CSyncInputPort* host_clock = nullptr;
};

class SynthDocument {
  public:
    SynthDocument();
    virtual ~SynthDocument();
    SynthDocument(const SynthDocument&) = delete;
    SynthDocument& operator=(const SynthDocument&) = delete;

    // Builds the instrument, gives it and its queue to the parameter set and fills the
    // set's table. False, with nothing kept, when the instrument cannot be built.
    bool build(const MpvInstrumentSetup& setup, std::unique_ptr<MpvParameterSet> parameters);

    Synth* synth() const { return synth_.get(); }
    KelSimpleSynthQueue& queue() { return queue_; }
    MpvParameterSet* parameters() const { return parameters_.get(); }

    // One host block into the two channels. Audio thread.
    virtual void process(MidiInputState* midi, float* left, float* right, int frames) = 0;

    // The instrument's state text, and reading one back. A text made for another
    // instrument, or cut off before its end, is refused before anything changes; a text
    // that is malformed half-way has changed the modules before the fault (the caller
    // puts the previous text back).
    std::string write_state() const;
    bool read_state(std::string_view text);
    // Whether the text begins as a state of this instrument does; nothing is read.
    bool recognises_state(std::string_view text) const;
    // The built-in default sound.
    virtual std::string_view default_state_text() const = 0;

    // Dispatches every message queued before the call here and now, as the next blocks
    // would have: for the control side, inside the reconfiguration gate. Messages that
    // other threads push meanwhile stay queued, so a thread that never stops pushing
    // cannot keep the gate held.
    void apply_queued_messages();

    std::string name = "Empty";

  protected:
    // Null, with the reason reported, when the instrument cannot be built.
    virtual std::unique_ptr<Synth> create_instrument(const MpvInstrumentSetup& setup,
                                                     KelSynthQueue& queue) = 0;
    virtual void build_parameter_table(MpvParameterSet& set) = 0;

  private:
    // In this order: the synth keeps pointers to the queue and is destroyed first.
    KelSimpleSynthQueue queue_;
    std::unique_ptr<MpvParameterSet> parameters_;
    std::unique_ptr<Synth> synth_;
};
