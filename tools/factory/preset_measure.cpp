/*
 * Characterises a preset by rendering fixed note sequences through the render instrument at 44.1
 * kHz in 512-frame blocks and analysing the captured stereo samples. measure_preset makes four
 * takes with play, each with a fresh instrument: the reference phrase rendered until it falls
 * silent, middle C soft and hard, a held triad and a ten-note chord at full velocity. energy,
 * harmonics, centroid and envelope turn those sample buffers into levels, harmonic spectra and RMS
 * envelopes. feature_vector then scales seven of the measures into comparable units, and
 * feature_distance compares two presets by those units.
 */
#include "tools/factory/preset_measure.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "tools/render/mellora_instrument.h"

namespace mellora::factory {

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 512;
// The equal-tempered frequency of MIDI key 60 with A at 440 Hz, in hertz.
constexpr double kMiddleC = 261.6255653;
// The longest tail waited for; and how much digital silence counts as the end.
constexpr double kMaxTailSeconds = 25;
constexpr double kSilenceSeconds = 1;

// One note: on and off times in seconds from the start of the take, MIDI key and velocity.
struct Note {
    double on, off;
    int key, velocity;
};

// The rendered samples per channel; finite turns false once any sample is NaN or infinite, and
// last_off is the latest note-off time in seconds.
struct Take {
    std::vector<float> left, right;
    bool finite = true;
    double last_off = 0;
};

// A MIDI message at an absolute sample frame of the take.
struct Event {
    long frame;
    uint8_t status, key, velocity;
};

// Plays the notes with the preset. With `until_silent`, goes on after the last note-off
// until a second of digital silence (at most kMaxTailSeconds); otherwise renders
// `seconds` in all.
bool play(const std::string& text, const std::vector<Note>& notes, double seconds, bool until_silent,
          Take& take, std::string& error) {
    // A fresh instrument for each take, so no take inherits voices or effect state from another.
    mellora::render::MelloraInstrument instrument;
    if (!instrument.prepare(kRate, kBlock, 32, 1, error) || !instrument.load_preset_text(text, error))
        return false;
    std::vector<Event> events;
    for (const Note& n : notes) {
        // Times are rounded to frames, so an on time of 1.2 s becomes frame 52920; 0x90 and 0x80
        // are note-on and note-off on the first MIDI channel.
        events.push_back({std::lround(n.on * kRate), 0x90, uint8_t(n.key), uint8_t(n.velocity)});
        events.push_back({std::lround(n.off * kRate), 0x80, uint8_t(n.key), 0});
        take.last_off = std::max(take.last_off, n.off);
    }
    // The stable sort keeps events that share a frame in the order they were pushed, so a note's
    // on stays ahead of its off.
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.frame < b.frame; });
    const long last_off = std::lround(take.last_off * kRate);
    // For the reference phrase the last note-off is at 6.98 s, frame 307818, so the limit is
    // 307818 + 1102500 frames; without until_silent the limit is just seconds times the rate.
    const long limit = until_silent ? last_off + long(kMaxTailSeconds * kRate) : long(seconds * kRate);
    float left[kBlock], right[kBlock];
    size_t next = 0;
    long silent_since = -1;
    for (long start = 0; start < limit; start += kBlock) {
        // Every event whose frame falls inside the coming block is queued with its offset from the
        // block start.
        while (next < events.size() && events[next].frame < start + kBlock) {
            const Event& e = events[next++];
            instrument.queue_midi(uint32_t(std::max(0L, e.frame - start)), e.status, e.key, e.velocity);
        }
        // Whole blocks are always rendered, so a take's length is a multiple of 512 frames and can
        // run up to 511 frames past the limit.
        instrument.render(left, right, kBlock);
        bool silent = true;
        for (int i = 0; i < kBlock; ++i) {
            if (!std::isfinite(left[i]) || !std::isfinite(right[i])) take.finite = false;
            if (left[i] != 0 || right[i] != 0) silent = false;
        }
        take.left.insert(take.left.end(), left, left + kBlock);
        take.right.insert(take.right.end(), right, right + kBlock);
        // Silence is only watched from the first block that starts at or after the last note-off.
        if (!until_silent || start < last_off) continue;
        // silent_since holds the start of the current run of all-zero blocks; the run must cover
        // 44100 frames, which takes 87 blocks because 86 × 512 is 44032.
        if (!silent)
            silent_since = -1;
        else if (silent_since < 0)
            silent_since = start;
        else if (start + kBlock - silent_since >= long(kSilenceSeconds * kRate))
            break;
    }
    // Reaching the limit without silence still returns true; the caller detects that case from how
    // much silence ends the take.
    return true;
}

// Sum of squares of both channels over the frames from from up to to, with to clipped at the
// take's end; zero when the range is empty.
double energy(const std::vector<float>& l, const std::vector<float>& r, size_t from, size_t to) {
    double e = 0;
    for (size_t i = from; i < std::min(to, l.size()); ++i)
        e += double(l[i]) * l[i] + double(r[i]) * r[i];
    return e;
}

// Amplitudes of the harmonics of f0 in a Hann window of the mono sum.
std::vector<double> harmonics(const Take& take, double from_s, double length_s, double f0) {
    const size_t from = size_t(from_s * kRate), n = size_t(length_s * kRate);
    std::vector<double> amplitudes;
    for (int k = 1; k * f0 < 15000; ++k) {
        const double w = 2 * std::numbers::pi * k * f0 / kRate;
        double re = 0, im = 0;
        for (size_t i = 0; i < n && from + i < take.left.size(); ++i) {
            const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n));
            const double x = 0.5 * (take.left[from + i] + take.right[from + i]) * hann;
            re += x * std::cos(w * double(i));
            im -= x * std::sin(w * double(i));
        }
        amplitudes.push_back(std::hypot(re, im));
    }
    return amplitudes;
}

// The amplitude-weighted mean frequency of the harmonics, where entry k stands for harmonic k+1; 0
// when every amplitude is 0.
double centroid(const std::vector<double>& a, double f0) {
    double weighted = 0, total = 0;
    for (size_t k = 0; k < a.size(); ++k) {
        weighted += double(k + 1) * f0 * a[k];
        total += a[k];
    }
    return total > 0 ? weighted / total : 0;
}

// RMS levels of consecutive windows of one channel (or the mono sum when right is given).
std::vector<double> envelope(const std::vector<float>& x, const std::vector<float>* right, double window_s) {
    const size_t w = size_t(window_s * kRate);
    std::vector<double> env;
    for (size_t at = 0; at + w <= x.size(); at += w) {
        double e = 0;
        for (size_t i = at; i < at + w; ++i) {
            const double v = right ? 0.5 * (x[i] + (*right)[i]) : x[i];
            e += v * v;
        }
        env.push_back(std::sqrt(e / double(w)));
    }
    return env;
}

} // namespace

// Inverts the clipper curve: identity up to 0.7, continuous there because the cube root of 1 minus
// 1 is 0, infinite from 1 up; for an output of 0.85 the cube root of 2 gives 0.7 + 0.26 × 0.9,
// about 0.934.
double unclipped_level(double y) {
    if (y <= 0.7) return y;
    if (y >= 1) return HUGE_VAL;
    return 0.7 + (std::cbrt(0.3 / (1 - y)) - 1) * 0.9;
}

bool measure_preset(const std::string& text, PresetMeasures& m, std::string& error) {
    // Every field is reset, so a failed measurement leaves defaults rather than a previous
    // preset's values.
    m = PresetMeasures{};

    // The reference phrase: three chords at velocities 80, 40 and 120, then a melody up
    // and down the keyboard cycling through the three velocities.
    std::vector<Note> phrase = {
        {0.0, 1.0, 48, 80},  {0.0, 1.0, 52, 80},  {0.0, 1.0, 55, 80},  {0.0, 1.0, 60, 80},
        {1.2, 2.2, 41, 40},  {1.2, 2.2, 48, 40},  {1.2, 2.2, 57, 40},  {1.2, 2.2, 65, 40},
        {2.4, 3.4, 43, 120}, {2.4, 3.4, 50, 120}, {2.4, 3.4, 59, 120}, {2.4, 3.4, 67, 120},
    };
    const int melody[] = {72, 76, 79, 84, 88, 91, 96, 91, 84, 79, 72, 67, 60, 55, 48, 43, 36};
    const int velocities[] = {40, 80, 120};
    // The melody's 17 notes start every 0.2 s from 3.6 s and last 0.18 s, with velocities cycling
    // 40, 80, 120 from the first note.
    double t = 3.6;
    for (int i = 0; i < 17; ++i, t += 0.2)
        phrase.push_back({t, t + 0.18, melody[i], velocities[i % 3]});
    Take take;
    if (!play(text, phrase, 0, true, take, error)) return false;
    const size_t end = size_t(take.last_off * kRate);
    const double phrase_energy = energy(take.left, take.right, 0, end);
    // Energy over the phrase divided by twice the frame count is the mean square per channel
    // sample; the 1e-30 keeps a silent phrase finite at -300 dB.
    m.loudness_db = 10 * std::log10(phrase_energy / (2.0 * double(end)) + 1e-30);
    m.finite = take.finite;
    for (size_t i = 0; i < take.left.size(); ++i)
        m.phrase_peak =
            std::max({m.phrase_peak, double(std::fabs(take.left[i])), double(std::fabs(take.right[i]))});
    // 0 dB while the peak is at most 0.7; a peak of 0.85 gives 20·log10(0.934 / 0.85), about 0.82
    // dB.
    m.clipper_db = 20 * std::log10(unclipped_level(m.phrase_peak) / std::max(m.phrase_peak, 1e-30));
    size_t last_sound = 0;
    for (size_t i = 0; i < take.left.size(); ++i)
        if (take.left[i] != 0 || take.right[i] != 0) last_sound = i;
    const double after = double(take.left.size() - last_sound) / kRate;
    // The 0.99 tolerance accepts a take that stopped on the silence rule; a take cut off by the
    // time limit ends with little or no silence and gets -1.
    m.tail_seconds =
        after >= kSilenceSeconds * 0.99 ? std::max(0.0, double(last_sound) / kRate - take.last_off) : -1;
    // Energy from 50 ms after the last note-off to the end of the take, relative to the phrase's
    // energy.
    m.wet = energy(take.left, take.right, end + size_t(0.05 * kRate), take.left.size()) / phrase_energy;
    double mid = 0, side = 0;
    for (size_t i = 0; i < end; ++i) {
        const double a = take.left[i], b = take.right[i];
        mid += (a + b) * (a + b);
        side += (a - b) * (a - b);
    }
    // RMS of L−R over RMS of L+R: 0 for identical channels and 1 for uncorrelated channels of
    // equal level.
    m.width = std::sqrt(side / std::max(mid, 1e-30));

    // Middle C, soft and hard: brightness, harmonic balance and decay.
    Take soft, hard;
    if (!play(text, {{0, 0.5, 60, 40}}, 0.5, false, soft, error)) return false;
    if (!play(text, {{0, 8, 60, 120}}, 8, false, hard, error)) return false;
    m.finite = m.finite && soft.finite && hard.finite;
    // The harmonics are read in a 0.2 s window starting 30 ms after the note-on.
    m.centroid_soft_hz = centroid(harmonics(soft, 0.03, 0.2, kMiddleC), kMiddleC);
    const std::vector<double> h = harmonics(hard, 0.03, 0.2, kMiddleC);
    m.centroid_hard_hz = centroid(h, kMiddleC);
    // h has at least two entries because harmonics continue up to 15 kHz.
    m.second_harmonic = h[1] / std::max(h[0], 1e-30);
    const std::vector<double> env = envelope(hard.left, &hard.right, 0.02);
    const size_t peak = size_t(std::max_element(env.begin(), env.end()) - env.begin());
    size_t fall = env.size();
    for (size_t i = peak; i < env.size(); ++i)
        if (env[i] < 0.1 * env[peak]) {
            fall = i;
            break;
        }
    // The time counts from the start of the take to the first 20 ms window below a tenth of the
    // peak RMS; a note that never falls gives 8 s, since 353280 frames hold 400 whole windows.
    m.decay_seconds = double(fall) * 0.02;

    // A held chord's wobble in the left channel: the residual of its level around a
    // straight line in dB (the decay), from tremolo, panning and chorus alike.
    Take held;
    if (!play(text, {{0, 3, 60, 80}, {0, 3, 64, 80}, {0, 3, 67, 80}}, 3, false, held, error)) return false;
    m.finite = m.finite && held.finite;
    std::vector<double> level = envelope(held.left, nullptr, 0.01);
    // Dropping the first 50 ten-millisecond windows leaves out the first half second, keeping 250
    // of the 300 windows.
    level.erase(level.begin(), level.begin() + 50);
    std::vector<double> db;
    // The 1e-9 floor puts silent windows at -180 dB instead of minus infinity.
    for (double v : level)
        db.push_back(20 * std::log10(v + 1e-9));
    const double n = double(db.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < db.size(); ++i) {
        sx += double(i), sy += db[i], sxx += double(i) * double(i), sxy += double(i) * db[i];
    }
    // A least-squares line of level in dB against window index; modulation is the RMS deviation
    // from that line, in dB.
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx), offset = (sy - slope * sx) / n;
    double residual = 0;
    for (size_t i = 0; i < db.size(); ++i)
        residual += std::pow(db[i] - (offset + slope * double(i)), 2);
    m.modulation = std::sqrt(residual / n);

    // Ten notes at full velocity.
    Take loud;
    std::vector<Note> chord;
    for (int key : {36, 43, 48, 52, 55, 60, 64, 67, 72, 76})
        chord.push_back({0, 2, key, 127});
    if (!play(text, chord, 3, false, loud, error)) return false;
    m.finite = m.finite && loud.finite;
    for (size_t i = 0; i < loud.left.size(); ++i)
        m.chord_peak =
            std::max({m.chord_peak, double(std::fabs(loud.left[i])), double(std::fabs(loud.right[i]))});
    return true;
}

// One unit is half an octave of centroid, a halving of decay time (floored at 20 ms), 6 dB of
// second-harmonic ratio or of wet energy, 0.15 of width and 1.5 dB of modulation; centroids of
// 1000 and 2000 Hz differ by 2.
std::array<double, kFeatureCount> feature_vector(const PresetMeasures& m) {
    return {
        std::log2(std::max(m.centroid_soft_hz, 1.0)) / 0.5,
        std::log2(std::max(m.centroid_hard_hz, 1.0)) / 0.5,
        std::log2(std::max(m.decay_seconds, 0.02)),
        20 * std::log10(m.second_harmonic + 1e-4) / 6,
        m.width / 0.15,
        m.modulation / 1.5,
        10 * std::log10(m.wet + 1e-6) / 6,
    };
}

// Straight Euclidean distance over all seven scaled features, each weighted the same.
double feature_distance(const PresetMeasures& a, const PresetMeasures& b) {
    const auto x = feature_vector(a), y = feature_vector(b);
    double d = 0;
    for (int i = 0; i < kFeatureCount; ++i)
        d += (x[i] - y[i]) * (x[i] - y[i]);
    return std::sqrt(d);
}

} // namespace mellora::factory
