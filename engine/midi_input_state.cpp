/*
 * Turns incoming MIDI into what the modules read each block. dispatch() takes the carried and
 * queued events, and handle() puts channel messages into the event list and the held channel
 * records. Program change, clock and transport messages go to the notify callback instead, and
 * endOfBlock() clears what the block left behind. channel_state() marks each record it hands out
 * in touched_, and the controller walk and endOfBlock() follow those marks. defer() replaces
 * dispatch() for a block that does not render.
 */
#include "engine/midi_input_state.h"

#include <bit>
#include <cstring>

// ---- channel state ----

void MidiChannelState::clear(int32_t index) {
    // The registered parameter starts at none and the bend range at -1, so data entry changes
    // nothing until controllers 101 and 100 select a parameter.
    channel = index;
    received = 0;
    note_count = 0;
    all_sound_off = all_sound_off_offset = 0;
    all_notes_off = all_notes_off_offset = 0;
    pitch_bend = 8192;
    modulation = breath = pressure = sustain = 0;
    registered_parameter = kNoRegisteredParameter;
    bend_range_cents = -1;
    std::memset(controllers, 0, sizeof controllers);
    std::memset(changed, 0, sizeof changed);
    changed_count = 0;
}

void MidiChannelState::clear_block(bool keep_changes) {
    note_count = 0;
    received = 0;
    all_sound_off = all_notes_off = 0;
    if (keep_changes) return;
    // Only the controllers on changed_list are unmarked, so the cost follows the block's changes
    // rather than all 130 slots; the controller values themselves persist.
    for (int i = 0; i < changed_count; ++i)
        changed[changed_list[i]] = 0;
    changed_count = 0;
}

void MidiChannelState::mark_changed(int controller) {
    if (changed[controller]) return;
    changed[controller] = 1;
    changed_list[changed_count++] = controller;
}

void MidiChannelState::apply(const t_midi_event& e) {
    const int d1 = e.data1 & 0x7f, d2 = e.data2 & 0x7f;
    const int32_t offset = static_cast<int32_t>(e.offset);
    received = 1;
    switch (e.status & 0xf0) {
    case 0x90:
    case 0x80: {
        // Notes past 1024 in one block are dropped. A note-on with velocity 0 yields velocity 0
        // here as well, the same as a note-off.
        if (note_count >= kMaxNotes) break;
        const int velocity = (e.status & 0xf0) == 0x90 ? d2 : 0;
        int i = note_count;
        while (i > 0 && notes[i - 1].offset > offset) {
            notes[i] = notes[i - 1];
            --i;
        }
        notes[i] = MidiNoteEvent{offset, d1, velocity};
        ++note_count;
        break;
    }
    case 0xb0:
        controllers[d1] = d2;
        mark_changed(d1);
        if (d1 == 1)
            modulation = d2;
        else if (d1 == 2)
            breath = d2;
        else if (d1 == 64)
            sustain = d2 >= 64 ? 1 : 0;
        else if (d1 == 120)
            all_sound_off = 1, all_sound_off_offset = offset;
        else if (d1 == 123)
            all_notes_off = 1, all_notes_off_offset = offset;
        else
            apply_parameter_number(d1, d2);
        break;
    case 0xd0:
        pressure = d1;
        controllers[kPressureController] = d1;
        mark_changed(kPressureController);
        break;
    case 0xe0:
        // The 14-bit bend is built from both bytes: data1 0 and data2 64 give 8192, the rest
        // position. Slot 129 keeps only the upper 7 bits.
        pitch_bend = d2 * 128 + d1;
        controllers[kBendController] = d2;
        mark_changed(kBendController);
        break;
    default:
        break; // poly pressure, program change: received only
    }
}

void MidiChannelState::apply_parameter_number(int controller, int value) {
    switch (controller) {
    case 101: // registered parameter, most significant 7 bits
        // Starting from none (0x3fff), 101 with 0 gives 0x7f, and then 100 with 0 gives 0, the
        // bend-range parameter.
        registered_parameter = (value << 7) | (registered_parameter & 0x7f);
        break;
    case 100: // registered parameter, least significant 7 bits
        registered_parameter = (registered_parameter & ~0x7f) | value;
        break;
    case 99: // a non-registered parameter: data entry no longer reaches a registered one
    case 98:
        registered_parameter = kNoRegisteredParameter;
        break;
    case 6: // data entry: whole semitones of the bend range; its cents start over
        if (registered_parameter == kBendRangeParameter) bend_range_cents = value * 100;
        break;
    case 38: // data entry, fine: cents added to the semitones
        if (registered_parameter == kBendRangeParameter)
            bend_range_cents = (bend_range_cents < 0 ? 0 : bend_range_cents / 100 * 100) + value;
        break;
    default:
        break;
    }
}

// ---- input state ----

MidiInputState::MidiInputState() {
    for (int i = 0; i < kChannels; ++i)
        states_[i].clear(i);
    hold(0);
    hold(kAnyChannel);
}

void MidiInputState::hold(int index) {
    if (!valid(index)) return;
    // Only the first hold resets the record, so data left by an earlier holder never reaches a new
    // one.
    if (holds_[index] == 0) states_[index].clear(index);
    ++holds_[index];
}

void MidiInputState::release(int index) {
    // A release without a hold would leave the count negative and the next hold
    // would then not bring the state back: ignore it.
    if (!valid(index) || holds_[index] <= 0) return;
    --holds_[index];
}

void MidiInputState::set_receive_channel(int n) {
    // 0 becomes channel 1 and 20 becomes 16. Releasing before holding moves one count from the old
    // index to the new one.
    n = n <= 0 ? 1 : (n > 16 ? 16 : n);
    release(receive_);
    receive_ = n - 1;
    hold(receive_);
}

void MidiInputState::send(int32_t kind, int32_t word0) {
    MidiPortNotify n;
    n.kind = kind;
    n.words[0] = word0;
    notify_(notify_context_, n);
}

void MidiInputState::flush_clocks(int& clocks) {
    // Clock ticks are counted and sent as one notification, flushed before any other system
    // message so the receiver sees them in order.
    if (clocks > 0 && notify_) send(kMidiNotifyClocks, clocks);
    clocks = 0;
}

void MidiInputState::handle(const t_midi_event& e, int& handled, int& clocks) {
    const uint8_t s = e.status;
    if (s < 0x80) return; // a data byte where a status belongs: nothing to act on
    if (s >= 0xc0 && s <= 0xcf && notify_) {
        MidiPortNotify n;
        n.kind = kMidiNotifyProgramChange;
        n.words[0] = s & 0x0f;
        n.words[1] = e.data1 & 0x7f;
        notify_(notify_context_, n);
        return;
    }
    if (s < 0xf0) {
        events_.insert(e);
        // channel_state() is null for a channel nobody holds, yet the event still joins the list
        // and counts as handled.
        if (MidiChannelState* cs = channel_state(s & 0x0f)) cs->apply(e);
        if (omni_)
            if (MidiChannelState* any = channel_state(kAnyChannel)) any->apply(e);
        ++handled;
        return;
    }
    if (!notify_) return;
    switch (s) {
    case 0xf8:
        ++clocks;
        break;
    case 0xf2:
        flush_clocks(clocks);
        // Song position is 14 bits, low byte first: data1 5 and data2 1 give 133.
        send(kMidiNotifySongPosition, (e.data1 & 0x7f) + (e.data2 & 0x7f) * 128);
        break;
    case 0xfa:
        flush_clocks(clocks);
        send(kMidiNotifyStart);
        break;
    case 0xfb:
        flush_clocks(clocks);
        send(kMidiNotifyContinue);
        break;
    case 0xfc:
        flush_clocks(clocks);
        send(kMidiNotifyStop);
        break;
    case 0xff:
        flush_clocks(clocks);
        send(kMidiNotifyReset);
        break;
    default:
        break;
    }
}

int MidiInputState::dispatch(KelMidiEventQueue& queue, uint32_t frames) {
    int handled = 0, clocks = 0;
    // A defer() that ran out of room asks for every note to end before this block's events are
    // handled.
    if (end_notes_first_) {
        end_notes_first_ = false;
        allNotesOff();
    }
    // Events carried from earlier blocks were sent before anything now in the queue.
    int kept = 0;
    for (int i = 0; i < carry_count_; ++i) {
        t_midi_event e = carry_[i];
        // With 256 frames, a carried event at 300 waits again at 44, and one at 100 is handled
        // now.
        if (e.offset < frames) {
            handle(e, handled, clocks);
        } else {
            e.offset -= frames;
            carry_[kept++] = e;
        }
    }
    carry_count_ = kept;
    // At most one pool's worth, so a producer that keeps pushing cannot hold the render.
    t_midi_event e;
    for (uint32_t n = 0; n < queue.capacity() && queue.pop(e); ++n) {
        if (e.offset < frames) {
            handle(e, handled, clocks);
        } else if (carry_count_ < static_cast<int>(kMidiEventQueueCapacity)) {
            e.offset -= frames;
            carry_[carry_count_++] = e;
        } else {
            // No room to wait: play it at the block's last frame rather than lose it.
            e.offset = frames > 0 ? frames - 1 : 0;
            handle(e, handled, clocks);
        }
    }
    flush_clocks(clocks);
    return handled;
}

namespace {

bool is_note_on(const t_midi_event& e) {
    return (e.status & 0xf0) == 0x90 && (e.data2 & 0x7f) != 0;
}

} // namespace

void MidiInputState::defer(KelMidiEventQueue& queue, uint32_t frames) {
    // Events already carried move one block closer, clamped at 0 for those now due.
    for (int i = 0; i < carry_count_; ++i)
        carry_[i].offset = carry_[i].offset < frames ? 0 : carry_[i].offset - frames;
    t_midi_event e;
    for (uint32_t n = 0; n < queue.capacity() && queue.pop(e); ++n) {
        // This block's time is gone: its events happen at the next block's start.
        e.offset = e.offset < frames ? 0 : e.offset - frames;
        keep_deferred(e);
    }
}

void MidiInputState::keep_deferred(const t_midi_event& e) {
    if (carry_count_ < static_cast<int>(kMidiEventQueueCapacity)) {
        carry_[carry_count_++] = e;
        return;
    }
    // When the carry array is full, an arriving note-on is dropped. Otherwise the oldest kept
    // note-on gives up its slot and e goes last, which keeps the order.
    if (is_note_on(e)) return;
    for (int i = 0; i < carry_count_; ++i) {
        if (!is_note_on(carry_[i])) continue;
        std::memmove(carry_ + i, carry_ + i + 1,
                     sizeof(t_midi_event) * static_cast<std::size_t>(carry_count_ - i - 1));
        carry_[carry_count_ - 1] = e;
        return;
    }
    // Nothing kept starts a note: ending every note at once covers what is dropped here.
    end_notes_first_ = true;
}

// Resumes from the two cursors, so each call hands out the next change; both cursors go back to 0
// when the walk ends or endOfBlock() runs.
bool MidiInputState::next_changed_controller(int& channel, int& controller, int& value) {
    while (cursor_channel_ < kChannels) {
        // Straight to the next channel a message reached.
        const uint32_t rest = touched_ >> cursor_channel_;
        if (rest == 0) break;
        if (!(rest & 1u)) {
            // Jumps to the lowest touched channel at or above the cursor: touched_ 0b10100 with
            // the cursor at 0 moves it to 2.
            cursor_channel_ += std::countr_zero(rest);
            cursor_position_ = 0;
        }
        const MidiChannelState* cs = held_state(cursor_channel_);
        if (cs && cursor_position_ < cs->changed_count) {
            channel = cursor_channel_;
            controller = cs->changed_list[cursor_position_++];
            value = cs->controllers[controller];
            return true;
        }
        ++cursor_channel_;
        cursor_position_ = 0;
    }
    cursor_channel_ = cursor_position_ = 0;
    return false;
}

void MidiInputState::allNotesOff() {
    for (int i = 0; i < kChannels; ++i) {
        MidiChannelState* cs = channel_state(i);
        if (!cs) continue;
        // Every held channel gets controller 123 at frame 0, with its modulation, pressure,
        // breath, sustain and bend back at rest.
        cs->all_notes_off = 1;
        cs->all_notes_off_offset = 0;
        cs->modulation = cs->pressure = cs->breath = cs->sustain = 0;
        cs->pitch_bend = 8192;
    }
    // One controller 123 event per MIDI channel joins the list at frame 0, after any other frame-0
    // events.
    for (int ch = 0; ch < 16; ++ch)
        events_.insert(0, static_cast<uint8_t>(0xb0 | ch), 123, 0);
}

void MidiInputState::endOfBlock() {
    events_.clear();
    uint32_t touched = touched_;
    touched_ = 0;
    // touched &= touched - 1 clears the lowest set bit, so 0b101 visits channels 0 and 2.
    for (; touched != 0; touched &= touched - 1) {
        const int i = std::countr_zero(touched);
        if (holds_[i] <= 0) continue;
        MidiChannelState* cs = &states_[i];
        cs->clear_block(keep_changes_);
        if (cs->changed_count > 0) touched_ |= 1u << i; // changes kept for the next block
    }
    keep_changes_ = false;
    cursor_channel_ = cursor_position_ = 0;
}
