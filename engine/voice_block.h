#pragma once
// The voice block: which of the instrument's voices sound. The keyboard marks a voice
// active when it starts a note; the renderer watches the voice's pickup output after the
// key is released and deactivates the voice once it has been quiet for the hold length,
// so idle voices cost nothing.
//
// The same silence detector (follower, threshold, hold counter) keeps the effect chain
// running while its tail decays; a detector without a block is such a tail detector.
//
// Threads: owned by the instrument graph, built with it; afterwards only the audio
// thread touches it (keyboard and renderer inside one render). Nothing here allocates.
#include <cmath>
#include <cstdint>
#include <cstring>

struct t_voice_block;

struct t_voice_record {
    int32_t hold_length = 4000; // quiet samples after which a released voice stops
    float threshold = 1e-5f;    // below this (after smoothing) the output counts as quiet
    int32_t hold_counter = 0;
    uint8_t active = 0;
    t_voice_block* block = nullptr; // keeps the block's active count; null for a tail detector
    float follower = 0;             // signed one-pole follower of the watched signal
};

void voice_record_activate(t_voice_record& r);
void voice_record_deactivate(t_voice_record& r);

struct t_voice_block {
    static constexpr int kCapacity = 32; // the most voices an instrument can have

    t_voice_record voices[kCapacity];
    int32_t active_count = 0;
    int32_t capacity = kCapacity;
    uint32_t active_mask = 0; // bit v: voice v is active
    static_assert(kCapacity <= 32, "a bit for each voice");

    t_voice_block() {
        for (t_voice_record& v : voices)
            v.block = this;
    }
    t_voice_block(const t_voice_block&) = delete;
    t_voice_block& operator=(const t_voice_block&) = delete;

    bool valid(int v) const { return v >= 0 && v < kCapacity; }
    bool active(int v) const { return valid(v) && voices[v].active; }
    void activate(int v) {
        if (valid(v)) voice_record_activate(voices[v]);
    }
    // Every voice off, every counter and follower cleared.
    void reset() {
        for (t_voice_record& v : voices)
            v.active = 0, v.hold_counter = 0, v.follower = 0;
        active_count = 0;
        active_mask = 0;
    }
};

inline void voice_record_activate(t_voice_record& r) {
    // A fresh note must ring for the hold length before silence can end it.
    r.hold_counter = r.hold_length;
    if (r.active) return;
    r.active = 1;
    if (!r.block) return;
    if (r.block->active_count < r.block->capacity) ++r.block->active_count;
    r.block->active_mask |= 1u << (&r - r.block->voices);
}

inline void voice_record_deactivate(t_voice_record& r) {
    if (!r.active) return;
    r.active = 0;
    if (!r.block) return;
    if (r.block->active_count > 0) --r.block->active_count;
    r.block->active_mask &= ~(1u << (&r - r.block->voices));
}

// Silence detection over one sub-block of the watched signal, per sample: the follower
// f = 0.05 x + 0.95 f (signed, not rectified). Quiet samples count the hold down and then
// deactivate; a loud sample activates, reloads the hold and ends the scan of this block.
// The scan itself only follows and compares; the quiet samples it passed are counted
// off the hold afterwards, all at once, with the same outcome as one by one.
//
// One follower step: a broken input must not keep a voice alive forever.
inline float voice_record_follow(float f, float x) {
    f = 0.05f * x + 0.95f * f;
    return std::isfinite(f) ? f : 0.0f;
}

// The scan from sample `from` on, the follower f standing before it.
inline void voice_record_watch_from(t_voice_record& r, const float* x, int frames, int from, float f) {
    int i = from;
    bool loud = false;
    for (; i < frames; ++i) {
        f = voice_record_follow(f, x[i]);
        if (!(std::fabs(f) < r.threshold)) {
            loud = true;
            break;
        }
    }
    // i quiet samples: each took one off a positive hold, or found it run out.
    const int counted = r.hold_counter > 0 ? (i < r.hold_counter ? i : r.hold_counter) : 0;
    r.hold_counter -= counted;
    if (i > counted) voice_record_deactivate(r);
    if (loud) {
        if (!r.active) voice_record_activate(r);
        r.hold_counter = r.hold_length;
    }
    r.follower = f;
}

inline void voice_record_watch(t_voice_record& r, const float* x, int frames) {
    voice_record_watch_from(r, x, frames, 0, r.follower);
}

// Two detectors at once (the two sides of a tail), their follower chains side by side
// while both are quiet; each then finishes on its own from the first sample that was
// loud on either side.
inline void voice_record_watch_pair(t_voice_record& a, const float* xa, t_voice_record& b, const float* xb,
                                    int frames) {
    float fa = a.follower, fb = b.follower;
    // Exact silence on both sides, with both followers at rest (+0), leaves them at rest:
    // every sample is quiet, and the chains need not be followed (a silent instrument
    // whose tail is held on).
    const auto at_rest = [frames](float f, const float* x, float threshold) {
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        return bits == 0 && threshold > 0 && frames > 0 && x[0] == 0.0f &&
               std::memcmp(x, x + 1, sizeof(float) * static_cast<std::size_t>(frames - 1)) == 0;
    };
    int i = at_rest(fa, xa, a.threshold) && at_rest(fb, xb, b.threshold) ? frames : 0;
    for (; i < frames; ++i) {
        const float na = voice_record_follow(fa, xa[i]), nb = voice_record_follow(fb, xb[i]);
        if (!(std::fabs(na) < a.threshold) || !(std::fabs(nb) < b.threshold)) break;
        fa = na, fb = nb;
    }
    voice_record_watch_from(a, xa, frames, i, fa);
    voice_record_watch_from(b, xb, frames, i, fb);
}
