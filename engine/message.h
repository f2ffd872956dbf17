#pragma once
// One parameter change for the audio thread, also the element of the synth queue.
#include <cstdint>
#include <string>

enum : int32_t {
    kMessageNone = 0,
    kMessageInt = 1,         // integer controller position 0..127
    kMessageFloat = 2,       // float controller position on the same scale
    kMessageString = 4,      // a string value
    kMessageLinkCommand = 8, // a MIDI-link edit for the synth itself (see Synth::post_link_command)
};

struct t_message {
    int32_t kind = kMessageNone;
    int32_t param_id = 0;
    int32_t module_id = 0;
    union {
        int32_t i;
        float f;
        std::string* s;
        void* p; // the GUI queue's pieces of work
    } value{0};
    int32_t owns_string = 0; // nonzero: the receiver deletes value.s after use
};

inline t_message make_int_message(int32_t module_id, int32_t param_id, int32_t v) {
    t_message m;
    m.kind = kMessageInt;
    m.module_id = module_id;
    m.param_id = param_id;
    m.value.i = v;
    return m;
}

inline t_message make_float_message(int32_t module_id, int32_t param_id, float v) {
    t_message m;
    m.kind = kMessageFloat;
    m.module_id = module_id;
    m.param_id = param_id;
    m.value.f = v;
    return m;
}

// The message's value as a controller position, whatever its numeric kind.
inline float message_position(const t_message& m) {
    return m.kind == kMessageFloat ? m.value.f : static_cast<float>(m.value.i);
}

// A position as a whole number (toward zero), for settings that move in whole steps.
// Writers send 0 to 127, but a message may carry any number: NaN gives 0 and numbers
// beyond int's range stay at its ends, so no message makes the conversion undefined.
inline int32_t position_to_int(float position) {
    if (!(position == position)) return 0;
    if (position >= 2147483520.0f) return INT32_MAX; // the largest float below 2^31
    if (position <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(position);
}
