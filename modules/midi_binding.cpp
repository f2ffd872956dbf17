/*
 * Stores a voice module's MIDI channel source from a control call and answers channel queries with
 * the stored index plus one.
 */
#include "modules/midi_binding.h"

#include <algorithm>

int midi_binding_control(t_midi_binding& b, int kind, const intptr_t* args, int nargs) {
    if (kind != kMidiBindControl || !args || nargs < 2 || args[1] != 0) return 0;
    b.source = reinterpret_cast<MidiChannelSource*>(args[0]);
    // Channel 1 gives index 0, and out-of-range channels clamp to 0..15; a null or omni source
    // gives 16, so the query answers 17.
    b.channel_index =
        (!b.source || b.source->is_omni()) ? 16 : std::clamp(b.source->receive_channel() - 1, 0, 15);
    return 1;
}

int midi_binding_query(const t_midi_binding& b, int kind) {
    return kind == kMidiChannelQuery ? b.channel_index + 1 : 0;
}
