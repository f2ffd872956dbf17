#pragma once
// One key struck through an effect's entry points, as a host plays it: the note-on, then
// twenty blocks of 256 frames. Answers the left channel's peak (the sound plays on).
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "plugin/vst2_abi.h"

namespace mellora::test {

inline float peak_of_a_struck_key(vst2::Effect* fx, unsigned char key) {
    vst2::MidiEvent note{};
    note.type = vst2::kEventMidi;
    note.byte_size = sizeof note;
    note.midi_data[0] = 0x90;
    note.midi_data[1] = key;
    note.midi_data[2] = 100;
    vst2::Events events{};
    events.num_events = 1;
    events.events[0] = reinterpret_cast<vst2::Event*>(&note);
    fx->dispatcher(fx, vst2::kEffProcessEvents, 0, 0, &events, 0);
    float left[256], right[256];
    float* out[2] = {left, right};
    float peak = 0;
    for (int block = 0; block < 20; ++block) {
        fx->process_replacing(fx, nullptr, out, 256);
        for (float v : left)
            peak = std::max(peak, std::fabs(v));
    }
    return peak;
}

} // namespace mellora::test
