// The renderer's instrument: the complete piano with its built-in sound.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "tools/render/mellora_instrument.h"

namespace {

using mellora::render::MelloraInstrument;

// Plays note 60 at offset 100 and note 64 at offset 300 in block 2, then releases only note 60 in
// block 40, so note 64 still sounds to the end. Each block is appended as 512 left samples
// followed by 512 right samples, not frame-interleaved.
std::vector<float> play(uint32_t seed) {
    MelloraInstrument instrument;
    std::string error;
    EXPECT_TRUE(instrument.prepare(44100, 512, 8, seed, error)) << error;
    std::vector<float> out;
    std::vector<float> l(512), r(512);
    for (int block = 0; block < 60; ++block) {
        if (block == 2) {
            EXPECT_TRUE(instrument.queue_midi(100, 0x90, 60, 100));
            EXPECT_TRUE(instrument.queue_midi(300, 0x90, 64, 80));
        }
        if (block == 40) {
            EXPECT_TRUE(instrument.queue_midi(0, 0x80, 60, 0));
        }
        instrument.render(l.data(), r.data(), 512);
        out.insert(out.end(), l.begin(), l.end());
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

// ASSERT_EQ on floats demands bit-identical samples, so the seed passed to prepare must decide
// everything that varies between runs.
TEST(MelloraInstrument, EqualSeedsRenderBitIdenticalSound) {
    const std::vector<float> a = play(7), b = play(7);
    ASSERT_EQ(a.size(), b.size());
    double energy = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a[i], b[i]) << i;
        energy += double(a[i]) * a[i];
    }
    EXPECT_GT(energy, 1e-3) << "the notes are heard";
}

TEST(MelloraInstrument, RefusesATextThatIsNotAnInstrumentState) {
    MelloraInstrument instrument;
    std::string error;
    ASSERT_TRUE(instrument.prepare(48000, 256, 4, 1, error));
    // The texts rejected here are an empty text, a fork without a main_synth around it, a bare
    // name, binary bytes and a block whose outer brace is never closed. An empty main_synth block
    // is accepted.
    for (const char* text : {"", "fork fork0 version 1 { }", "main_synth", "\x01\x02 binary",
                             "main_synth mo version 2 { fork fork0 version 1 { damping 0.5 }"}) {
        EXPECT_FALSE(instrument.load_preset_text(text, error)) << text;
        EXPECT_FALSE(error.empty());
    }
    EXPECT_TRUE(instrument.load_preset_text("main_synth mo version 2 { }", error)) << error;
}

// The left channel's period by autocorrelation, refined between lags: Hz.
double pitch_hz(const std::vector<float>& left, std::size_t from, std::size_t to, double rate) {
    // The sum runs only while i + lag stays below to, so longer lags sum over fewer products.
    const auto correlation = [&](int lag) {
        double sum = 0;
        for (std::size_t i = from; i + static_cast<std::size_t>(lag) < to; ++i)
            sum += double(left[i]) * left[i + static_cast<std::size_t>(lag)];
        return sum;
    };
    int best = 0;
    double best_sum = -1;
    // The lags cover pitches from 2000 Hz down to 60 Hz. At 44100 that is lags 22 to 735.
    for (int lag = static_cast<int>(rate / 2000); lag <= static_cast<int>(rate / 60); ++lag) {
        const double c = correlation(lag);
        if (c > best_sum) best_sum = c, best = lag;
    }
    const double a = correlation(best - 1), b = best_sum, c = correlation(best + 1);
    // A parabola through the correlations at best - 1, best and best + 1 gives the fractional
    // offset of its peak. When a == c the shift is 0.
    const double shift = 0.5 * (a - c) / (a - 2 * b + c);
    // At 44100, a 220 Hz tone gives a lag near 200.45, which lies between the integer lags 200 and
    // 201.
    return rate / (best + shift);
}

// A held A3 with the wheel all the way up, after the given controllers: its pitch.
double bent_a3(const std::vector<std::pair<int, int>>& controllers, bool bend) {
    MelloraInstrument instrument;
    std::string error;
    // The controllers are queued at offset 0, in order, before the bend and the note, so they are
    // in effect when the note starts.
    EXPECT_TRUE(instrument.prepare(44100, 512, 4, 3, error)) << error;
    for (const auto& [controller, value] : controllers)
        EXPECT_TRUE(
            instrument.queue_midi(0, 0xb0, static_cast<uint8_t>(controller), static_cast<uint8_t>(value)));
    if (bend) {
        // Both data bytes at 127 make a wheel value of 127 * 128 + 127 = 16383, the top of the
        // range.
        EXPECT_TRUE(instrument.queue_midi(0, 0xe0, 127, 127));
    }
    EXPECT_TRUE(instrument.queue_midi(0, 0x90, 57, 100));
    std::vector<float> left, l(512), r(512);
    for (int block = 0; block < 40; ++block) {
        instrument.render(l.data(), r.data(), 512);
        left.insert(left.end(), l.begin(), l.end());
    }
    // Only the 8192 samples after the first 8192 are analysed, which skips roughly the first 0.19
    // s after the note starts.
    return pitch_hz(left, 8192, 8192 + 8192, 44100);
}

// Registered parameter 0 (101 and 100 at 0) sets the bend range: data entry 6 in
// semitones, 38 in cents; other parameters' data entry leaves it alone.
TEST(MelloraInstrument, RegisteredParameterZeroSetsTheBendRange) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> controllers;
        double cents; // the range
    };
    const Case cases[] = {
        {"the instrument's own range", {}, 100},
        {"an octave", {{101, 0}, {100, 0}, {6, 12}}, 1200},
        {"two semitones and a half", {{101, 0}, {100, 0}, {6, 2}, {38, 50}}, 250},
        {"two octaves, General MIDI's most", {{101, 0}, {100, 0}, {6, 24}}, 2400},
        {"fine tuning is another parameter", {{101, 0}, {100, 1}, {6, 12}}, 100},
        {"a non-registered parameter", {{101, 0}, {100, 0}, {99, 0}, {98, 0}, {6, 12}}, 100},
        {"the null parameter ends it", {{101, 0}, {100, 0}, {101, 127}, {100, 127}, {6, 12}}, 100},
    };
    // Note 57 is A3, and unbent it must sound near 220 Hz.
    const double rest = bent_a3({}, false);
    ASSERT_NEAR(rest, 220.0, 2.0);
    for (const Case& c : cases) {
        // The wheel at 16383 is 8191/8192 of the range up.
        const double want = rest * std::pow(2.0, c.cents / 1200.0 * 8191.0 / 8192.0);
        // For 1200 cents the wanted factor is 2^(8191/8192), about 1.99983, which gives about
        // 439.96 Hz. The tolerance of 0.2% is about 3.5 cents.
        EXPECT_NEAR(bent_a3(c.controllers, true), want, want * 0.002) << c.name;
    }
}

} // namespace
