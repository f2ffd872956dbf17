#pragma once
// The MIDI binding of the voice modules that listen to a channel (the damper and the
// fork, for the sustain pedal): control kind 0 with args = {MidiChannelSource*, flag}.
// Only flag 0 is accepted: the source is stored and the channel taken from it (16 when
// it listens to every channel). Query kind 0 answers channel index + 1.
//
// Threads: bound while the graph is built and again by the synth at each block, on the
// audio thread; allocation-free.
#include <cstdint>

#include "engine/midi_channel_source.h"

struct t_midi_binding {
    int channel_index = 16; // 0..15, or 16 when unbound or omni
    MidiChannelSource* source = nullptr;
};
int midi_binding_control(t_midi_binding& b, int kind, const intptr_t* args, int nargs);
int midi_binding_query(const t_midi_binding& b, int kind);

enum : int { kMidiBindControl = 0, kMidiChannelQuery = 0 };
