/*
 * Translates the host's event list and time record on the audio thread. Each list slot is filtered
 * down to MIDI events with a real status byte, offered to the optional taker, then queued on the
 * MIDI input port as an engine event. The time record's flag bits decide which tempo and position
 * values are copied.
 */
#include "plugin/vst_events.h"

#include "audio_port_manager/vst_ports.h"

int vst_receive_midi_events(const vst2::Events* events, CVstMidiInputPort& port, VstMidiTaker take,
                            void* context) {
    if (!events || events->num_events <= 0 || !port.isActive()) return 0;
    vst2::Event* const* slots = vst2::event_slots(events);
    int queued = 0;
    for (int32_t i = 0; i < events->num_events; ++i) {
        const vst2::Event* e = slots[i];
        if (!e || e->type != vst2::kEventMidi) continue;
        const auto* m = reinterpret_cast<const vst2::MidiEvent*>(e);
        // A data byte where the status belongs (running status is not part of this
        // interface) would be read as some channel message: skip it.
        if (!(m->midi_data[0] & 0x80)) continue;
        if (take && take(context, *m)) continue;
        const t_midi_event event{static_cast<uint32_t>(m->delta_frames > 0 ? m->delta_frames : 0),
                                 m->midi_data[0], m->midi_data[1], m->midi_data[2]};
        // A MIDI event is counted only when the port accepts it, so the result can be below the
        // number of MIDI events in the list.
        if (port.receive(event)) ++queued;
    }
    return queued;
}

bool vst_time_to_host_time(const vst2::TimeInfo* info, KelHostTime& out) {
    if (!info) return false;
    const int32_t f = info->flags;
    out.tempo_valid = (f & vst2::kTimeTempoValid) != 0;
    // An invalid tempo still leaves 120 here and an invalid position 0, so both fields always hold
    // a number; the valid flags say which ones came from the host.
    out.tempo_bpm = out.tempo_valid ? info->tempo : 120.0;
    out.ppq_valid = (f & vst2::kTimePpqPosValid) != 0;
    out.ppq_position = out.ppq_valid ? info->ppq_pos : 0.0;
    out.playing = (f & (vst2::kTimeTransportPlaying | vst2::kTimeTransportRecording)) != 0;
    return true;
}
