#pragma once
// A document: one playable instrument (its synth and the synth's message queue) with the
// parameter table that names its settings, the names of its sound and MIDI links, and
// the operations the application asks of it (programs, state, polyphony). A document is
// a subject: its changes reach the panel, the window and the browser as messages. The
// pre-patched layer (PrepatchedDocument) adds the library rows, the dirty flags and
// compare; a concrete instrument says how its synth is built, how a block is rendered
// and which settings its table holds.
//
// Threads: built, read and rewritten on the control side, under the application's lock
// and, for anything the render uses, inside its reconfiguration gate. process() runs on
// the audio thread only and never allocates, locks or waits.
#include <memory>
#include <string>
#include <string_view>

#include "engine/kel_simple_synth_queue.h"
#include "framework/kel_subject.h"
#include "library/kel_db_row.h"
#include "mpv/mpv_parameter_set.h"

class CSyncInputPort;
class KelSynthQueue;
class MidiInputState;
class Mpv;
class MpvDb;
class MpvDbTree;
class MpvDbMidiLink;
class Synth;
struct MpvParsedDocument;
struct t_module;

// What an instrument is built over: the application's rate, MIDI input and tempo port.
struct MpvInstrumentSetup {
    int sample_rate = 44100;
    int polyphony = 32;
    MidiInputState* midi = nullptr;
    CSyncInputPort* host_clock = nullptr;
};

// What a document state carries besides its texts (see SynthDocument::apply_state).
struct MpvDocumentState {
    std::string preset_text, midi_links_text, preset_name, midi_links_name;
    TKelRowRef<MpvDbTree> preset_node; // empty: none
    // The instrument the document was made with (open_document_state); empty: none.
    TKelRowRef<MpvDbTree> instrument_node;
};

struct MpvLinksState {
    std::string midi_links_text, midi_links_name, locked_data;
    TKelRowRef<MpvDbTree> midi_link_node;
};

class SynthDocument : public KelSubject {
  public:
    SynthDocument();
    ~SynthDocument() override;
    SynthDocument(const SynthDocument&) = delete;
    SynthDocument& operator=(const SynthDocument&) = delete;

    // The application (its gate and program bank; may be null in tests) and the library
    // (may be null: no rows, no stored configuration), then the setup and the parameter
    // set of the instrument to build. Nothing is built yet.
    virtual void initialise(Mpv* application, MpvDb* library, const MpvInstrumentSetup& setup,
                            std::unique_ptr<MpvParameterSet> parameters);

    // Builds the instrument, gives it and its queue to the parameter set and fills the
    // set's table. False, with no instrument, when it cannot be built.
    bool create_instrument();
    void destroy_instrument();
    // The instrument with the document's defaults (the pre-patched document loads its
    // locked sections and its default sound): see PrepatchedDocument.
    virtual bool build_instrument() { return create_instrument(); }

    Synth* synth() const { return synth_.get(); }
    KelSimpleSynthQueue& queue() { return queue_; }
    MpvParameterSet* parameters() const { return parameters_.get(); }
    Mpv* application() const { return application_; }
    MpvDb* library() const { return library_; }

    // One host block into the two channels. Audio thread.
    virtual void process(MidiInputState* midi, float* left, float* right, int frames) = 0;

    // The instrument's state text, and reading one back. A text made for another
    // instrument, or cut off before its end, is refused before anything changes; a text
    // that is malformed half-way has changed the modules before the fault (the caller
    // puts the previous text back).
    std::string write_state() const;
    bool read_state(std::string_view text);
    // Reads a text already found to be this instrument's and whole (a prepared program)
    // into the settings of the voices that sound, resetting nothing: a program taking
    // over at its frame, on the audio thread, between two parts of a block.
    void read_prepared_state(std::string_view text);
    // While on, a text read changes the settings of the voices that sound instead of
    // starting the sound afresh (a program change in the performance: the keys held keep
    // sounding, with the new settings). Off by default.
    void set_keep_voices(bool on) { keep_voices_ = on; }
    // Whether the text begins as a state of this instrument does; nothing is read.
    bool recognises_state(std::string_view text) const;
    // The built-in default sound.
    virtual std::string_view default_state_text() const = 0;

    // The load filter's two switches over every module (the panel's padlocks are the
    // modules' locked marks): respect locks (on by default) keeps locked modules as they
    // are; locked only (off by default) lets a text change nothing but them.
    void set_respect_locks(bool on);
    void set_locked_only(bool on);
    // Whether a section the user can lock is locked now.
    virtual bool any_section_locked() const { return false; }

    // Dispatches every message queued before the call here and now, as the next blocks
    // would have: for the control side, inside the reconfiguration gate. Messages that
    // other threads push meanwhile stay queued, so a thread that never stops pushing
    // cannot keep the gate held.
    void apply_queued_messages();

    // ---- what the application asks of a document (the pre-patched one answers) ----
    int sample_rate() const { return setup_.sample_rate; }
    virtual void set_sample_rate(int rate);
    int polyphony() const { return setup_.polyphony; }
    // Rebuilds the instrument for n voices, keeping its sound.
    virtual void set_polyphony(int n) { setup_.polyphony = n; }
    // Before the application closes the document.
    virtual void terminate() { destroy_instrument(); }
    // The host program bank's side: the sound into the current program, and back.
    virtual void store_program(bool) {}
    virtual bool restore_program(bool /*changed*/, bool /*ignore_locks*/) { return false; }
    // Reads what restoring the bank's program `index` needs of the library (its preset
    // row), so that the restore itself, with the blocks held off, reads nothing.
    virtual void prepare_program_rows(int /*index*/) {}
    // The current program's sound already sounds (a block took it over at its frame):
    // the document takes the program's name, rows and flags, as a restore would.
    virtual void adopt_program() {}
    // Stores the sound into the current program when it was edited since the last load or
    // store (a host's write, a linked controller, the panel), so that a program change the
    // blocks take over finds the program it leaves as the user left it. True when a text
    // was stored. Reads texts into the instrument only while a section is locked.
    virtual bool store_edits() { return false; }
    // The document's part of the plug-in state; false (nothing) without an instrument.
    virtual bool document_state(MpvParsedDocument&) const { return false; }
    virtual void apply_state(const MpvDocumentState&) {}
    // A document of an early state opened in place of this one: nothing of the sound,
    // links, rows, names or flags it had stays; the state's instrument (or the built-in
    // one) with its defaults, then the state applied.
    virtual void open_document_state(const MpvDocumentState& state) { apply_state(state); }
    virtual void apply_links_state(const MpvLinksState&) {}
    virtual bool is_comparing() const { return false; }
    virtual bool is_preset_dirty() const { return false; }
    virtual void rename_program(std::string_view name, bool notify_host);

    const std::string& document_name() const { return document_name_; }
    virtual std::string preset_name() const { return preset_name_; }
    virtual std::string midi_links_name() const { return midi_links_name_; }
    // The name the host gave (setProgramName): kept as the preset's name for the state
    // when no library preset is attached.
    virtual void set_preset_name(std::string_view name) { preset_name_ = std::string(name); }

  protected:
    // Null, with the reason reported, when the instrument cannot be built.
    virtual std::unique_ptr<Synth> make_synth(const MpvInstrumentSetup& setup, KelSynthQueue& queue) = 0;
    virtual void build_parameter_table(MpvParameterSet& set) = 0;

    Mpv* application_ = nullptr;
    MpvDb* library_ = nullptr;
    MpvInstrumentSetup setup_;
    std::string document_name_ = "Untitled";
    std::string preset_name_ = "Untitled Preset";
    std::string midi_links_name_ = "Untitled Midi Links";
    bool keep_voices_ = false;

  private:
    void set_switch_everywhere(void (*set)(t_module*, int), int value);

    // In this order: the synth keeps pointers to the queue and is destroyed first.
    KelSimpleSynthQueue queue_;
    std::unique_ptr<MpvParameterSet> parameters_;
    std::unique_ptr<Synth> synth_;
};
