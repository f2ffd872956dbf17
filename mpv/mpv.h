#pragma once
// The application object: it owns the MIDI input and the tempo port, the program bank
// and the current document (the instrument with its parameter table), and renders each
// block behind the reconfiguration gate. A flavour derives from it for the program that
// runs it (the plug-in's is MpvVst) and supplies the ports, the parameter set and the
// factory library it carries.
//
// Threads:
//  - Control side: initialise, terminate, programs, state texts, rate changes, and the
//    host's parameter reads that need the engine. These may come from more than one
//    thread (a host's interface thread, its background thread that saves the state, our
//    own interface thread that applies MIDI program changes): each takes the control
//    lock, and reads of the sound's settings also hold the synth's settings latch, so
//    they never see a block's settings writes half done.
//  - Audio thread: render() and render_with_program_changes(), which only touch
//    lock-free queues and atomics here and never allocate, lock or wait. A MIDI program
//    change takes over at its frame with the sound the control side prepared for it; the
//    control side then adopts it (bank, names, rows) at its next chance.
//  - Whatever rebuilds what the render uses enters the gate first (control side), which
//    waits until no block is in progress; a block that finds the gate held renders
//    silence with a de-click ramp, and the first blocks after a rebuild fade in.
//  - A rate change, a parameter write and a parameter read from the host may arrive on
//    any thread, the audio thread included: none of them waits (see set_sample_rate,
//    try_apply_host_writes and try_begin_settings_read).
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio_port_manager/midi_input_port_manager.h"
#include "engine/type_repository.h"
#include "framework/critical_section.h"
#include "mpv/mpv_program_bank.h"
#include "mpv/synth_document.h"

class CPortFactory;
class MpvDb;
struct MpvParsedState;
class CMidiInputPort;
class CSyncInputPort;
class KelHostServices;

// Deferred notification: a type and four arguments.
struct MpvNotifyRecord {
    int32_t type = 0;
    int32_t words[4] = {0, 0, 0, 0};
};

// What the application needs of the program around it.
class MpvHost {
  public:
    virtual ~MpvHost() = default;
    // A new, empty document of the instrument this program plays.
    virtual std::unique_ptr<SynthDocument> create_document() = 0;
    // Describes the instrument's module types to the application's repository; called
    // once at start-up, before the first document.
    virtual void fill_type_repository(KELTypeRepositoryFill& repository) = 0;
    // Program names or parameter texts changed: whoever shows them reads them again.
    virtual void update_display() = 0;
};

class Mpv {
  public:
    static constexpr int kPrograms = 128;
    static constexpr int kOutputs = 2; // render() writes a left and a right channel
    static constexpr int kPolyphony = 32;

    explicit Mpv(MpvHost* host);
    virtual ~Mpv();
    Mpv(const Mpv&) = delete;
    Mpv& operator=(const Mpv&) = delete;

    // Ports, library, program bank, rate, first document with the current program's
    // sound; false (everything freed) on failure.
    virtual bool initialise(float sample_rate);
    // Stores the document's sound as the next session's locked defaults, frees the
    // document, the bank and the library.
    virtual void terminate();

    // The user's library: null when it could not be opened (the instrument plays on).
    MpvDb* library() const { return library_.get(); }
    MpvProgramBank* program_bank() const { return bank_.get(); }
    // Blocks are expected from start() on, until stop(). stop() ends every note on every
    // channel at the next block.
    void start();
    void stop();
    bool running() const { return running_.load(); }

    // A new rate, applied at once (after the block in progress), unless the call comes
    // from a thread that renders blocks while they run: then it is kept, blocks are
    // silent, and the control side applies it: apply_pending_sample_rate(), at the next
    // start() (waiting for the control lock) or interface tick (never waiting: a tick
    // that finds the lock taken leaves it to the next).
    void set_sample_rate(float rate);
    void apply_pending_sample_rate(bool wait);
    // Control side, never waiting for the control lock: writes to the library that found
    // the file busy are tried again (the program list a first start took from the library).
    void retry_library_writes();
    int sample_rate() const { return sample_rate_.load(); }

    // One block into outputs[0] and outputs[1] (both non-null, frames > 0). Audio thread.
    int render(int32_t frames, float** outputs) { return render_part(frames, outputs, false); }

    // A MIDI program change at its frame of a block, with the state epoch it arrived in
    // (see program_epoch).
    struct ProgramChangeAt {
        int32_t frame = 0;
        int32_t channel = 0; // 0-based
        int32_t program = 0; // 0-based
        uint32_t epoch = 0;
    };
    // One block with the MIDI program changes that arrive in it (audio thread; in real
    // time and offline alike): the frames before each change render with the program
    // before it, and the change takes over at its own frame with the program's prepared
    // sound, keeping the keys held; nothing is allocated, locked or waited for. Of changes
    // at one frame the last one received takes over; a change on a channel not received
    // is passed over; a change from before the control side last loaded a state or chose
    // a program is dropped (what was loaded wins). A change that cannot take over now (the
    // control side is rebuilding or reading the sound) is kept, with those after it, for
    // the next block: they are moved to the front of `changes` at frame 0 and counted in
    // the answer. `changes` in frame order, frames clamped into the block. Offline (a host
    // exporting, our renderer) no deadline waits on the block: a change busy so waits
    // for the control side instead, and takes over at its own frame, so that a render is
    // the same on a loaded machine as on an idle one.
    int render_with_program_changes(int32_t frames, float** outputs, ProgramChangeAt* changes, int count,
                                    bool offline = false);
    // Counts the states and host program choices the control side has applied.
    uint32_t program_epoch() const { return program_epoch_.load(); }
    // Control side: completes the program changes the blocks made (the bank's current
    // program, the document's names and rows, the host parameters' values). True when
    // the program changed since the last call. Never waits for the control lock: it runs
    // at interface ticks, under the GUI lock, and a host's call holding the instrument
    // (a state loading) must not hold the window's thread; a tick that finds the lock
    // taken leaves the changes to the next.
    bool adopt_program_changes();
    // Control side, at each interface tick, never waiting for the control lock: the sound,
    // when edited since the last tick, is stored into the current program and that
    // program's prepared copy is renewed, so that a MIDI program change taken over by the
    // blocks leaves the program with its edits. An edit the blocks heard less than a tick
    // before such a change stays with the sound only (while a section is locked, one
    // heard less than two ticks before). True when a program was stored.
    bool keep_program_edits();

    // Reconfiguration gate, control side.
    void enter_reconfiguration();
    void leave_reconfiguration(bool fade);

    // Programs (0-based) and the current instrument's state text.
    int current_program() const { return current_program_.load(); }
    std::string program_name(int index) const;
    // The program-change path, for a MIDI channel (0-based) and a program (0-based):
    // when the channel is received (or omni is on) and the program exists, the document
    // stores its sound into the current program and takes the new one. True when the
    // program was selected.
    //  - A change in the performance (MIDI, `keep_notes`): the keys held keep sounding,
    //    their voices take the new settings, and no note is ended; the blocks are held
    //    off only while the settings are written (a block that found them held is
    //    silent and the next fades in within a few milliseconds).
    //  - The host's choice (setProgram): the new program starts afresh, every note ends
    //    and the sound fades in, as when a state is loaded.
    bool program_change(int channel, int program, bool keep_notes = false);
    // The host's choice: the program-change path on the receive channel.
    bool select_program(int index);
    // The host's name for the current program: the document's preset name when no
    // library preset is attached (the bank's own name stays).
    void rename_current(std::string_view name);
    // Asks whoever shows program names and parameter texts to read them again.
    void refresh_host();
    // Runs a document operation of the user interface (a window command) on the control
    // side: parameter writes settled, the control lock held, and the sound's settings
    // kept still for reading while blocks render on.
    void run_document_operation(const std::function<void()>& operation);
    // A document operation that may build another instrument (the library browser's
    // Open): as run_document_operation, but inside the reconfiguration gate instead of
    // under the old synth's settings latch, which the new instrument would free.
    void run_instrument_operation(const std::function<void()>& operation);
    // A change of what the render uses (on the control side, inside a document
    // operation): the gate is held meanwhile, and the blocks fade in afterwards only when
    // one found it held and went silent.
    void run_reconfiguration(const std::function<void()>& change);
    int midi_channel() const;
    bool omni() const;
    // Raised by whoever hands MIDI to the ports (audio thread: a store only); the panel's
    // MIDI LED takes it at its tick.
    std::atomic<bool>& midi_latch() { return midi_arrived_; }
    // Every channel state is reset and every note ends at the start of the next block
    // (the LED's click and the menu's "All Notes Off" share this one request).
    void request_all_notes_off() { reset_pending_.store(true); }
    // The panel's strip (control side): the polyphony (1 to 32; the instrument is
    // rebuilt with its sound) and the receive channel (0: omni, else 1 to 16).
    void set_polyphony(int n);
    void set_receive_channel(int channel);
    // Both as one reading (channel 0: omni); false while a host call holds the
    // instrument, and the panel reads again on its next tick.
    bool try_read_strip(int& polyphony, int& channel);
    // The plug-in state text (mpv-state version 3): channel, omni, polyphony, the 128
    // programs (or the current one only) and the current document. The current
    // document stores its sound into the current program first. Includes every
    // parameter written before the call (see settle_host_writes); the blocks render on
    // meanwhile unless a padlock is closed (the program then keeps its locked sections,
    // which takes the gate).
    std::string state_text(bool current_only = false);
    // The current instrument's own state text (the sound alone).
    std::string instrument_text();
    // Refuses a text that is not an instrument state; the sound stays as it was.
    bool load_state_text(std::string_view text);
    // Applies a parsed plug-in state (versions 1 to 3); false when nothing was applied.
    bool apply_state(const MpvParsedState& state);
    // The programs (name, text) of an early version's chunk: each program text that
    // holds a document replaces that program, then the current one sounds. A whole bank
    // starts from fresh programs; a single program (a preset chunk) replaces the current
    // one only.
    bool apply_legacy_programs(const std::vector<std::pair<std::string, std::string>>& programs, int current,
                               bool whole_bank);
    // A host's chunk: "KELZ " container, early "MPV" form, or plain text. A bare
    // instrument state text (what earlier builds saved) is the current program's sound.
    // False, with everything as it was, when the bytes are damaged or not a state.
    bool load_chunk(std::string_view bytes, bool is_preset);

    SynthDocument* document() { return document_.get(); }
    // The instrument's module types, filled at start-up; read-only afterwards.
    const KELTypeRepositoryUse& type_repository() const { return type_repository_; }
    MpvParameterSet* parameters() { return document_ ? document_->parameters() : nullptr; }
    float cpu_load() const { return cpu_load_.load(std::memory_order_relaxed); }
    bool fade_active() const { return fade_active_; }

    // Parameter writes queued for the instrument reach it:
    //  - settle_host_writes (control side; may wait): every write queued before the call
    //    has reached the instrument when it returns. While blocks run, the next block
    //    takes them; when none comes within two blocks' time, they are applied here
    //    inside the gate.
    //  - try_apply_host_writes (any thread; never waits): while stopped no block will
    //    take them, so they are applied at once if no other thread holds the control
    //    side; otherwise they wait for the next block or settle.
    void settle_host_writes();
    void try_apply_host_writes();

    // A read of the instrument's settings from any thread, the audio thread included,
    // that never waits, locks or allocates: it holds the gate's audio side (no rebuild
    // starts meanwhile) and the synth's settings latch (no block writes settings
    // meanwhile). False, with nothing held, when either is busy right now.
    bool try_begin_settings_read();
    void end_settings_read();

    // A deferred notification from the MIDI dispatch (audio thread); false when it was
    // dropped. The base keeps none.
    virtual bool push_notification(const MpvNotifyRecord&) { return false; }

  protected:
    // The back end's ports; made by the flavour, alive as long as the application.
    virtual CPortFactory& port_factory() = 0;
    // The instrument's settings were replaced on the control side (a state, a program);
    // called inside the gate, with the control lock held.
    virtual void settings_replaced() {}
    // The parameter set of the flavour, for a new document.
    virtual std::unique_ptr<MpvParameterSet> create_parameter_set() = 0;
    // The factory library this program carries, installed as the user's library when
    // there is none; empty (the default): the installed factory file is the only source.
    virtual std::span<const unsigned char> factory_library() const { return {}; }

    CMidiInputPortManager* midi_ports() { return midi_ports_.get(); }
    CMidiInputPort* midi_input() { return midi_input_; }

  public:
    // The lock of the control side. Besides the document's operations, the plug-in's
    // window tries it around its pumps and ticks (its library browser shares the
    // library's connection with the host's calls); nobody holding it takes the GUI lock.
    KelControlMutex& control_lock() const { return lock_; }

  private:
    static void midi_notify(void* self, const MidiPortNotify& n);
    // The library step of start-up (library/mpv_factory_library.h): a requested restore,
    // the factory library installed when the user has none, the module folder, the
    // upgrade. False (no library, the error shown once) when it cannot be opened.
    bool open_library();
    // Under the control lock, outside the gate.
    void apply_sample_rate(int rate);
    // The programs' sounds as the blocks take them over (see render_with_program_changes):
    // made again on the control side (under its lock) whenever the bank has changed.
    void prepare_programs();
    // Audio thread, between two parts of a block: false when it cannot take over now.
    bool swap_program(const ProgramChangeAt& change, bool wait);
    bool try_swap_program(const ProgramChangeAt& change, Synth* synth);
    bool receives(int channel) const;
    // The document catches up with the program the blocks took over last; true when
    // there was one. The caller holds the control lock and either the gate or the
    // settings latch's read side, so that no block takes another over meanwhile.
    bool adopt_swapped_program();
    // A block or, `continues_block`, the rest of a block split at a program change (the
    // host's clock is not read again: its position carries on from the first part).
    int render_part(int32_t frames, float** outputs, bool continues_block);
    // The fade-in of the next blocks: from silence over `length` frames; 0: none. Only
    // while no block runs (inside the gate).
    void start_fade(int length);

    MpvHost* host_;
    CTypeRepository type_repository_;
    bool types_filled_ = false;
    std::unique_ptr<CMidiInputPortManager> midi_ports_;
    CMidiInputPort* midi_input_ = nullptr; // owned by midi_ports_
    CSyncInputPort* sync_ = nullptr;       // owned by the port factory
    std::unique_ptr<MpvDb> library_;
    std::unique_ptr<MpvProgramBank> bank_;
    std::unique_ptr<SynthDocument> document_;
    std::atomic<int> current_program_{0};
    std::atomic<int> sample_rate_{44100};
    std::atomic<int> pending_rate_{0}; // 0: none
    std::atomic<bool> running_{false};
    // The control side's lock (recursive: a host may call back into the plug-in from
    // the notifications sent while it is held).
    mutable KelControlMutex lock_;

    // Gate and render state.
    std::atomic<int32_t> audio_count_{0};
    std::atomic<int32_t> control_count_{0};
    int reconfiguration_counter_ = 0;
    bool fade_active_ = false;
    float fade_gain_ = 1.0f, fade_step_ = 0.0f;
    int fade_length_ = 0, fade_remaining_ = 0;
    float last_left_ = 0, last_right_ = 0;
    std::atomic<bool> reset_pending_{false};
    std::atomic<bool> midi_arrived_{false};
    std::atomic<float> cpu_load_{0.0f};
    std::atomic<uint32_t> silenced_blocks_{0};
    std::atomic<int32_t> last_block_frames_{0};

    // Each program's sound, checked to be this instrument's and whole: an empty text is
    // one that is not (its program change leaves the sound as it is).
    struct PreparedPrograms {
        std::array<std::string, MpvProgramBank::kPrograms> texts;
        std::array<std::string, MpvProgramBank::kPrograms> sources; // the bank's texts they came from
    };
    std::unique_ptr<PreparedPrograms> prepared_owner_; // control side
    uint64_t prepared_generation_ = 0;
    // The synth's settings writes counted when keep_program_edits last looked at the sound.
    uint64_t kept_writes_ = 0;
    uint64_t settling_writes_ = 0; // the same, at the last tick, while a section is locked
    std::atomic<const PreparedPrograms*> prepared_{nullptr};
    // Blocks reading the prepared table right now: a table replaced is freed only once
    // no block can still be reading it.
    std::atomic<int32_t> prepared_readers_{0};
    std::atomic<int> swapped_program_{-1}; // the last program a block took over; -1: none since adopted
    std::atomic<uint32_t> program_epoch_{0};
};
