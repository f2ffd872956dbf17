// What the built-in sound sounds like, measured: pitch, velocity response, the
// harmonics of a bass note, voices taken over without clicks, headroom of a full
// chord, and the long decay of a held note.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "analog/pm_polyvkey.h"
#include "instrument/mellora_module_ids.h"
#include "modules/pick_up.h"
#include "tests/instrument/instrument_fixture.h"
#include "tests/modules/voice_fx_rig.h"

namespace {

using mellora::test::Instrument;
using mellora::test::rms;
using mellora::test::spectrum;

constexpr double kRate = 44100;
constexpr size_t kFft = 65536;        // 0.67 Hz bins
constexpr size_t kWindow = 16384;     // 0.37 s
constexpr size_t kAfterAttack = 4410; // 100 ms

double equal_tempered(int key) {
    return 440.0 * std::pow(2.0, (key - 69) / 12.0);
}

// The strongest spectral peak between lo and hi Hz, by parabolic interpolation.
double peak_between(const std::vector<double>& m, double lo, double hi, double* height = nullptr) {
    const double bin = kRate / kFft;
    size_t best = size_t(lo / bin);
    for (size_t k = size_t(lo / bin); k < size_t(hi / bin) && k + 1 < m.size(); ++k)
        if (m[k] > m[best]) best = k;
    if (height) *height = m[best];
    const double a = m[best - 1], b = m[best], c = m[best + 1];
    const double d = (a - 2 * b + c) != 0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0;
    return (double(best) + d) * bin;
}

double centroid(const std::vector<double>& m, double lo, double hi) {
    const double bin = kRate / kFft;
    double s = 0, w = 0;
    for (size_t k = size_t(lo / bin); k < size_t(hi / bin); ++k)
        s += m[k] * k * bin, w += m[k];
    return s / w;
}

std::vector<float> play(int key, int velocity, int frames = 44100) {
    Instrument in(4);
    EXPECT_TRUE(in.ok);
    in.note(key, velocity);
    in.render(frames);
    return in.left;
}

TEST(MelloraSound, EachKeySoundsItsToneBarPitch) {
    // The tone bar's frequency is the key's equal-tempered pitch; its partial leads the
    // low end of the spectrum, nothing below it, and higher keys sound higher.
    double previous = 0;
    for (int key : {48, 60, 72, 84}) {
        const double f0 = equal_tempered(key);
        const std::vector<double> m = spectrum(play(key, 64), kAfterAttack, kWindow, kFft);
        double strongest = 0, below = 0;
        const double f = peak_between(m, f0 / 1.5, f0 * 1.5, &strongest);
        EXPECT_NEAR(f, f0, f0 * 0.003) << "key " << key;
        peak_between(m, 30, f0 / 1.5, &below);
        EXPECT_LT(below, 0.1 * strongest) << "key " << key << ": nothing sounds below the tone bar";
        EXPECT_GT(f, previous * 1.9) << "key " << key;
        previous = f;
        if (key == 60) {
            double overall = 0;
            peak_between(m, 30, 8000, &overall);
            EXPECT_EQ(overall, strongest) << "middle C's tone bar is its strongest partial";
            EXPECT_NEAR(f, 261.6, 0.8);
        }
    }
}

TEST(MelloraSound, AHarderStrikeIsLouderAndBrighter) {
    const std::vector<float> soft = play(60, 40), hard = play(60, 127);
    EXPECT_GT(rms(hard, kAfterAttack, kAfterAttack + kWindow),
              2.0 * rms(soft, kAfterAttack, kAfterAttack + kWindow));
    const double c_soft = centroid(spectrum(soft, kAfterAttack, kWindow, kFft), 50, 10000);
    const double c_hard = centroid(spectrum(hard, kAfterAttack, kWindow, kFft), 50, 10000);
    EXPECT_GT(c_hard, 1.3 * c_soft) << c_soft << " Hz against " << c_hard << " Hz";
}

// Level in dBFS (a full-scale sine is 0 dB) of what lies above 10 kHz in the 256
// samples from `from`, Hann-windowed.
double above_10k_db(const std::vector<float>& x, size_t from) {
    constexpr size_t n = 256;
    const std::vector<double> m = spectrum(x, from, n, n);
    double band = 0, window = 0;
    for (size_t k = size_t(10000 / (kRate / n)); k < m.size(); ++k)
        band += m[k] * m[k];
    for (size_t i = 0; i < n; ++i)
        window += std::pow(0.5 - 0.5 * std::cos(2 * 3.14159265358979 * double(i) / n), 2);
    return 10 * std::log10(4 * band / (double(n) * window) + 1e-30);
}

struct Strike {
    size_t at; // frame
    int key, velocity, length;
};

// A keyboard setting changed between host blocks, before the block that starts at `at`.
struct Setting {
    size_t at; // a multiple of the host block
    int id, position;
};

struct Performance {
    int polyphony, policy;
    bool mono;
    std::vector<Strike> strikes; // in time order
    std::vector<Setting> settings = {};
};

// Plays the performance and returns the loudest level above 10 kHz around any note-on
// or setting change, from 6 ms before to 20 ms after it.
double loudest_click_db(const Performance& p) {
    constexpr int kBlock = 512;
    Instrument in(p.polyphony);
    EXPECT_TRUE(in.ok);
    in.synth.set_parameter_int(kIdKeyboard, kKeyVoiceMode, p.policy);
    if (p.mono) in.synth.set_parameter_int(kIdKeyboard, kKeyMonoPoly, 0);
    std::vector<std::pair<size_t, int>> events; // (frame, key * 128 + velocity)
    for (const Strike& s : p.strikes) {
        events.push_back({s.at, s.key * 128 + s.velocity});
        events.push_back({s.at + s.length, s.key * 128});
    }
    std::sort(events.begin(), events.end());
    const size_t end = events.back().first + 4410;
    size_t next = 0;
    for (size_t t = 0; t < end; t += kBlock) {
        for (const Setting& s : p.settings)
            if (s.at == t) in.synth.set_parameter_int(kIdKeyboard, s.id, s.position);
        for (; next < events.size() && events[next].first < t + kBlock; ++next)
            in.note(events[next].second / 128, events[next].second % 128, uint32_t(events[next].first - t));
        in.render(kBlock, kBlock);
    }
    std::vector<size_t> changes;
    for (const Strike& s : p.strikes)
        changes.push_back(s.at);
    for (const Setting& s : p.settings)
        changes.push_back(s.at);
    double loudest = -300;
    for (size_t at : changes)
        for (size_t from = at - 256; from < at + 882; from += 64)
            loudest = std::max(loudest, above_10k_db(in.left, from));
    return loudest;
}

TEST(MelloraSound, AVoiceTakenOverWhileSoundingDoesNotClick) {
    // A fast run of 200 notes on keys 36 to 84 in a fixed random order, each note
    // overlapping the next: at polyphony 1 every note steals a held voice, at 4 and 32
    // released voices that still ring are taken too. Around every note-on the content
    // above 10 kHz stays at or below -50 dBFS under each stealing policy, in mono mode
    // (each note-on a change of note, held over or after a release) and around a change
    // of transposition under held keys; those keys struck alone stay below -65 dBFS
    // there, so what is measured is the hand-over.
    std::vector<Strike> run, detached;
    uint32_t seed = 12345;
    for (int i = 0; i < 200; ++i) {
        seed = seed * 1103515245u + 12345u;
        run.push_back({size_t(4410 + 2205 * i), 36 + int((seed >> 16) % 49), 100, 2646});
        detached.push_back({run.back().at, run.back().key, 100, 1800}); // released, still ringing
    }
    // Loud held keys, each moved an octave up while it swings wide (at a moment when a
    // retune in one step clicks loudest), back down later, then a semitone up and down.
    std::vector<Strike> held;
    std::vector<Setting> transpositions;
    const std::pair<int, size_t> moved[] = {
        {36, 1536}, {42, 8192}, {54, 4096}, {60, 3072}}; // key, samples held
    for (const auto& [key, after] : moved) {
        const size_t at = 9216 + 22528 * held.size(); // host blocks of 512
        held.push_back({at, key, 127, 20480});
        transpositions.push_back({at + after, kKeyOctaveDetune, 4});
        transpositions.push_back({at + after + 6144, kKeyOctaveDetune, 3});
        transpositions.push_back({at + after + 10240, kKeySemitoneDetune, 13});
        transpositions.push_back({at + after + 12288, kKeySemitoneDetune, 12});
    }
    struct Case {
        std::string what;
        Performance play;
    };
    std::vector<Case> cases;
    for (int polyphony : {1, 4, 32})
        for (int policy : {0, 1, 2})
            cases.push_back({"polyphony " + std::to_string(polyphony) + ", policy " + std::to_string(policy),
                             {polyphony, policy, false, run}});
    cases.push_back({"a loud low note released and a high one given its still ringing voice",
                     {1, 2, false, {{4410, 36, 127, 22050}, {28665, 96, 127, 22050}}}});
    // Mono: every note-on of the run changes the sounding note.
    cases.push_back({"mono, legato", {4, 2, true, run}});
    cases.push_back({"mono, detached", {4, 2, true, detached}});
    cases.push_back({"mono, one voice", {1, 2, true, run}});
    cases.push_back({"transposition moved while keys are held", {4, 2, false, held, transpositions}});
    for (const Case& c : cases)
        EXPECT_LE(loudest_click_db(c.play), -50) << c.what;
    // What the measure hears is the hand-over: the run's keys struck alone are far quieter.
    double alone = -300;
    for (int key = 36; key <= 84; key += 6)
        alone = std::max(alone, loudest_click_db({4, 2, false, {{4410, key, 100, 2646}}}));
    EXPECT_LT(alone, -65);
}

// Amplitude of the component at `hz` in x[from, from + n), Hann-weighted.
double component(const std::vector<float>& x, size_t from, size_t n, double hz) {
    std::complex<double> sum = 0;
    double weight = 0;
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * 3.14159265358979 * (double(i) + 0.5) / double(n));
        sum +=
            w * double(x[from + i]) * std::polar(1.0, -2 * 3.14159265358979 * hz * double(from + i) / kRate);
        weight += w;
    }
    return 2 * std::abs(sum) / weight;
}

TEST(MelloraSound, ABassNoteTradesHarmonicsAsItsPickupDoesForItsToneBar) {
    // Key 48 held: the tone bar swings the fork far (about 8 at first, 4.4 after 2 s),
    // where the flux pickup of the built-in sound gives a second harmonic 20 dB over a
    // fundamental that grows as the swing decays. The voice sounds just what the pickup
    // alone makes of a sine of the fork's measured displacement, so the latched
    // settings and the pitch reach the pickup as written.
    const double f0 = 130.8128;
    Instrument in(4);
    in.synth.keep_voice_outputs(true); // the test reads single voices
    ASSERT_TRUE(in.ok);
    in.note(48, 100);
    std::vector<float> fork, voice;
    for (int block = 0; block < 2 * 44100 / 256 + 20; ++block) {
        in.render(256, 256);
        const float* f = module_output(in.synth.fork[0], 1);
        const float* v = module_output(in.synth.pick_up[0], 1);
        fork.insert(fork.end(), f, f + 256);
        voice.insert(voice.end(), v, v + 256);
    }
    constexpr size_t kSpan = 4410;
    double first[2] = {}, second[2] = {};
    for (int w = 0; w < 2; ++w) {
        SCOPED_TRACE(w == 0 ? "at 50 ms" : "at 2 s");
        const size_t from = w == 0 ? 2205 - kSpan / 2 : 88200 - kSpan;
        const double swing = component(fork, from, kSpan, f0);
        first[w] = component(voice, from, kSpan, f0);
        second[w] = component(voice, from, kSpan, 2 * f0);

        voice_fx_test::Rig alone(pick_up_create("44100 512 1. 1. 0. 0. pick_up0"));
        alone.settings("a 0.67389 b 0.278472 amp_in 0.235437 amp_out 1.24631 amp_out_kbd -0.295276 model 0");
        const std::vector<float> y = alone.render(22050, 256, [&](int at, int n) {
            for (int i = 0; i < n; ++i) {
                alone.in(1)[i] = float(swing * std::sin(2 * 3.14159265358979 * f0 * (at + i) / kRate));
                alone.in(2)[i] = -1; // key 48, an octave below middle C
                alone.in(3)[i] = 1;
            }
        })[0];
        const double sine_first = component(y, 11025, kSpan, f0),
                     sine_second = component(y, 11025, kSpan, 2 * f0);
        EXPECT_NEAR(20 * std::log10(first[w] / sine_first), 0, 1.0);
        EXPECT_NEAR(20 * std::log10(second[w] / first[w]), 20 * std::log10(sine_second / sine_first), 1.0);
    }
    EXPECT_GT(second[0], 10 * first[0]) << "the second harmonic leads the attack";
    EXPECT_GT(first[1], 1.4 * first[0]) << "the fundamental grows as the tone bar's swing decays";
    EXPECT_LT(second[1] / first[1], second[0] / first[0]);
}

TEST(MelloraSound, AFullChordStaysWithinFullScale) {
    Instrument in(32);
    ASSERT_TRUE(in.ok);
    for (int k = 0; k < 32; ++k)
        in.note(36 + 2 * k, 127);
    in.render(2 * 44100);
    EXPECT_EQ(in.synth.voice_block().active_count, 32);
    float peak = 0;
    for (const std::vector<float>* ch : {&in.left, &in.right})
        for (float x : *ch) {
            ASSERT_TRUE(std::isfinite(x));
            peak = std::fmax(peak, std::fabs(x));
        }
    EXPECT_LE(peak, 1.0f);
    EXPECT_GT(peak, 0.05f) << "the chord is heard";
}

TEST(MelloraSound, AHeldNoteDiesAwayAndItsVoiceStopsAfterRelease) {
    Instrument in(4);
    ASSERT_TRUE(in.ok);
    in.note(60, 100);
    in.render(60 * 44100, 4096);
    const size_t held = in.left.size();
    const double start = rms(in.left, kAfterAttack, kAfterAttack + 44100);
    const double end = rms(in.left, held - 44100, held);
    EXPECT_LT(end, start * 1e-3) << "the tone bar rings down while the key is held";
    EXPECT_EQ(in.synth.voice_block().active_count, 1) << "a held key keeps its voice";
    in.note(60, 0);
    in.render(8 * 44100, 4096);
    EXPECT_EQ(in.synth.voice_block().active_count, 0);
    EXPECT_FALSE(in.synth.voice_block().voices[0].active);
    EXPECT_FALSE(in.synth.effect_chain_active());
    for (size_t i = in.left.size() - 44100; i < in.left.size(); ++i)
        ASSERT_TRUE(in.left[i] == 0.0f && in.right[i] == 0.0f) << "digital silence at " << i;
}

} // namespace
