#pragma once
// What the two tempo-synchronised stereo effects of the slots share (the chorus,
// pm_sync_chorus, and the ping-pong delay, sync_ping_pong_delay): their creation around a
// delay line sized from the rate and resized at a new rate, the controller messages as
// they read them, the master clock's rising edge, the sync step that locks them to a
// division of the clock, and their settings lines.
//
// Threads: creation on the building thread; the edge and the step on the audio thread,
// allocation-free.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "engine/modular.h"
#include "engine/module_parameter.h"
#include "engine/report.h"
#include "modules/sample_rate.h"
#include "modules/tempo_division.h"

// Descriptor "%f %d %63s": sample rate, an unused integer, instance name. Makes the
// record (inputs 1 clock, 2 left, 3 right; outputs 1 left, 2 right), gives it its lines
// through `allocate` at the rate, and names it. Null, with an error report, when the
// line is malformed, the rate is not usable or memory is short (`no_line` is then the
// report's text).
template <class T>
T* sync_effect_create(std::string_view line, const char* type, bool (*allocate)(T*, float),
                      const char* no_line) {
    KelDescriptor desc(line);
    float rate = 0;
    std::string name;
    if (!desc.f(rate) || !desc.skip_d() || !desc.s(name) || !usable_rate(rate)) {
        kel_error(type, __LINE__, "can't create %s from \"%.*s\"\n", type, static_cast<int>(line.size()),
                  line.data());
        return nullptr;
    }
    T* m = module_alloc<T>(3, 2);
    if (!m) {
        kel_error(type, __LINE__, "can't alloacate memory for module %s\n", name.c_str());
        return nullptr;
    }
    if (!allocate(m, rate)) {
        kel_error(type, __LINE__, "%s", no_line);
        module_free(m);
        return nullptr;
    }
    m->name = name;
    m->type_name = type;
    m->sample_rate = rate;
    return m;
}

// A change of sample rate: false when the rate is not usable or is the one the effect
// has. Lines of a new length (`line_size` at the rate) come from `allocate`; when that
// fails the old ones stay, which is reported as `no_line`.
template <class T>
bool sync_effect_resize(T* m, float rate, int (*line_size)(float), bool (*allocate)(T*, float),
                        const char* type, const char* no_line) {
    if (!usable_rate(rate) || rate == m->sample_rate) return false;
    if (line_size(rate) != m->size && !allocate(m, rate)) kel_error(type, __LINE__, "%s", no_line);
    return true;
}

// A controller message as these effects take it: the position clamped to 0..127 and its
// whole step. A float message moves a parameter by the position, an integer one by the
// step.
struct t_sync_effect_move {
    float position = 0;
    int step = 0;
    bool is_float = false;
    void set(Parameter& p) const {
        if (is_float)
            p.set_controller_float(position);
        else
            p.set_controller(step);
    }
};
// False for a message that is no number, or not a finite one.
inline bool sync_effect_move(const t_message& msg, t_sync_effect_move& move) {
    if (msg.kind != kMessageInt && msg.kind != kMessageFloat) return false;
    const float position = message_position(msg);
    if (!std::isfinite(position)) return false;
    move.position = std::clamp(position, 0.0f, 127.0f);
    move.step = static_cast<int>(move.position);
    move.is_float = msg.kind == kMessageFloat;
    return true;
}

// Reads the effect's settings block, handing each finite number to `take(key, value)`.
// False, with the block skipped, when the load filter keeps the settings as they are.
template <class Take> bool sync_effect_read_settings(t_module* m, KelTextReader& in, Take&& take) {
    if (!module_load_filter(m, 0)) {
        module_skip_block(in);
        return false;
    }
    std::string_view key, value;
    while (module_next_setting(in, key, value)) {
        float v = 0;
        if (!parse_float(value, v) || !std::isfinite(v)) continue;
        take(key, v);
    }
    return true;
}

// A rising edge of the clock's square wave. The level must fall below the threshold
// again before the next edge counts, so a noisy top does not count twice.
inline bool sync_clock_rising(bool& high, float clock) {
    constexpr float kThreshold = 0.1f;
    if (clock < kThreshold) {
        high = false;
        return false;
    }
    if (high || !(clock > kThreshold)) return false;
    high = true;
    return true;
}

// A sync step of 1 and above locks to that division of the clock (a step beyond the
// table takes its last entry); 0 and below run free. True when the step locks.
inline bool sync_step_locks(int& steps) {
    if (steps <= 0) return false;
    if (steps >= kTempoDivisionCount) steps = kTempoDivisionCount - 1;
    return true;
}

// One settings line: the name padded to the effect's column, then the value.
inline void sync_effect_write_line(KelTextWriter& out, const std::string& indent, const char* padded_name,
                                   const std::string& value) {
    out << indent << ' ' << padded_name << value << '\n';
    out.flush();
}
