#pragma once
// What the engine's modules see of incoming MIDI: one state record per listened channel
// (notes of the current block, controller values, pitch bend, pressure, sustain) and one
// sorted event list of every channel message of the block.
//
// Threads: dispatch(), the channel states, the event list and endOfBlock() belong to the
// audio thread during a render. hold(), release() and set_receive_channel() are also asked
// for by the user-interface thread (MIDI-link edits, settings); those calls must be kept
// apart from the render (the reconfiguration gate). The channel records are preallocated
// for all 17 channels, so holding and releasing never allocate or free, and a release
// can never pull a record away from under a running block.
#include <cstdint>

#include "engine/midi_channel_source.h"
#include "engine/midi_event_list.h"
#include "engine/port_notify.h"

struct MidiNoteEvent {
    int32_t offset; // frame within the block
    int32_t note;
    int32_t velocity; // 0 for a note-off
};

struct MidiChannelState {
    static constexpr int kMaxNotes = 1024;   // a block carries at most 1024 queued events
    static constexpr int kControllers = 130; // 0..127 control changes, 128 pressure, 129 bend
    static constexpr int kPressureController = 128;
    static constexpr int kBendController = 129;

    int32_t channel = 0; // index 0..16
    int32_t received = 0;
    int32_t note_count = 0;
    MidiNoteEvent notes[kMaxNotes];
    int32_t all_sound_off = 0, all_sound_off_offset = 0; // controller 120
    int32_t all_notes_off = 0, all_notes_off_offset = 0; // controller 123
    int32_t pitch_bend = 8192;                           // 14 bits, 8192 at rest
    int32_t modulation = 0, breath = 0, pressure = 0, sustain = 0;
    // Registered parameter 0 (controllers 101 and 100 both 0, then data entry 6 for
    // semitones and 38 for cents) sets the pitch-bend range as General MIDI files do;
    // -1 until one arrives (the keyboard's own range holds). 0x3fff selects none.
    static constexpr int32_t kNoRegisteredParameter = 0x3fff;
    static constexpr int32_t kBendRangeParameter = 0;
    int32_t registered_parameter = kNoRegisteredParameter;
    int32_t bend_range_cents = -1;
    int32_t controllers[kControllers] = {};
    int32_t changed[kControllers] = {};
    int32_t changed_count = 0;
    int32_t changed_list[kControllers] = {};

    void clear(int32_t index);                   // a fresh record: everything at rest
    void clear_block(bool keep_changes = false); // what one block leaves behind; values persist
    void apply(const t_midi_event& e);

  private:
    void mark_changed(int controller);
    void apply_parameter_number(int controller, int value);
};

// Receives a notification on the audio thread; it must only queue it.
using MidiNotifyFunction = void (*)(void* context, const MidiPortNotify& notify);

// About 220 kB (17 channel records with room for a block's notes each): make it on the heap.
class MidiInputState final : public MidiChannelSource {
  public:
    static constexpr int kChannels = 17;
    static constexpr int kAnyChannel = 16; // receives every channel while omni is on

    MidiInputState();
    MidiInputState(const MidiInputState&) = delete;
    MidiInputState& operator=(const MidiInputState&) = delete;

    // Channel states exist while held; a hold on a missing state starts it at rest.
    void hold(int index);
    void release(int index);
    int hold_count(int index) const { return valid(index) ? holds_[index] : 0; }
    // The caller may write the state: the block's end clears what the block left in it.
    MidiChannelState* channel_state(int index) {
        if (hold_count(index) <= 0) return nullptr;
        touched_ |= 1u << index;
        return &states_[index];
    }

    // n is the MIDI channel 1..16 (clamped); the receive channel is always held.
    void set_receive_channel(int n);
    void set_omni(bool on) { omni_ = on; }

    // What the damper and the fork read of the input too.
    bool is_omni() const override { return omni_; }
    int receive_channel() const override { return receive_ + 1; }
    bool sustain(int channel_index) const override {
        return valid(channel_index) && holds_[channel_index] > 0 && states_[channel_index].sustain;
    }

    // Where program changes, clock and transport messages go; none: they are dropped
    // (program changes then stay ordinary channel messages).
    void set_notify(MidiNotifyFunction fn, void* context) {
        notify_ = fn;
        notify_context_ = context;
    }

    // Takes the block's events from the queue into the channel states and the event list.
    // An event stamped at or beyond the block's end waits for a later block, its offset
    // reduced by the block length, without holding back the events behind it. Answers the
    // number of channel messages handled.
    int dispatch(KelMidiEventQueue& queue, uint32_t frames);

    // For a block that does not render (the instrument is being rebuilt): takes the
    // block's events out of the queue all the same and keeps them, in their order, for
    // the start of the next dispatched block (offset 0), ahead of anything that block
    // brings; events stamped for later blocks keep their distance. Where there is no room
    // left to keep them, a note-on gives way (the note never starts, so its note-off has
    // nothing to end); when none is left to give way, the next dispatch ends every note
    // first. A note-off is never lost.
    void defer(KelMidiEventQueue& queue, uint32_t frames);

    // Walks the controllers that changed in the block: channels 0..16, each in order of
    // first change. False at the end, which also rewinds the walk.
    bool next_changed_controller(int& channel, int& controller, int& value);

    void allNotesOff();
    void endOfBlock();
    // The block's controller changes were not applied (a settings read held the synth
    // off them): the next endOfBlock keeps them marked, with their latest values, for
    // the next block's traffic.
    void keep_changes() { keep_changes_ = true; }

    t_midi_event_list& events() { return events_; }
    const t_midi_event_list& events() const { return events_; }
    int carried_count() const { return carry_count_; }

  private:
    static bool valid(int index) { return index >= 0 && index < kChannels; }
    const MidiChannelState* held_state(int index) const {
        return hold_count(index) > 0 ? &states_[index] : nullptr;
    }
    void handle(const t_midi_event& e, int& handled, int& clocks);
    void send(int32_t kind, int32_t word0 = 0);
    void flush_clocks(int& clocks);
    void keep_deferred(const t_midi_event& e);

    MidiChannelState states_[kChannels];
    int32_t holds_[kChannels] = {};
    int receive_ = 0;
    bool omni_ = false;
    t_midi_event_list events_;
    int cursor_channel_ = 0, cursor_position_ = 0;
    // The channels handed out to be written since the last endOfBlock (bit i: channel i),
    // or whose changes it kept: the others have nothing of the block to walk or clear.
    uint32_t touched_ = 0;
    static_assert(kChannels <= 32, "a bit for each channel");
    bool keep_changes_ = false;
    MidiNotifyFunction notify_ = nullptr;
    void* notify_context_ = nullptr;
    // Events stamped for a later block, offsets relative to the next block.
    t_midi_event carry_[kMidiEventQueueCapacity];
    int carry_count_ = 0;
    bool end_notes_first_ = false; // a deferred event found no room (see defer)
};
