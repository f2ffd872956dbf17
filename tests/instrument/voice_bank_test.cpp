// The voices rendered side by side: the same bits on every instruction-set path, a
// sleeping mallet and damper that sound as if they had never slept, and anti-denormal
// noise that does not depend on which other voices sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/message.h"
#include "instrument/mellora_module_ids.h"
#include "modules/voice_lanes.h"
#include "tests/instrument/instrument_fixture.h"

namespace {

using mellora::test::Instrument;

constexpr int kPickUpModel = 11;
constexpr int kForkNoisePitch = 20;
constexpr int kMalletStrike = 3;

// Restores the fastest path and sleeping however a test ends.
struct LaneSettings {
    ~LaneSettings() {
        voice_lanes::choose_fastest();
        voice_lanes::allow_sleep(true);
    }
};

struct Played {
    std::vector<float> left, right;
};

// Chords, a melody that steals voices, the sustain pedal, a bend and a pickup model
// change by message, in host blocks of changing size, with the damper's noise on: every
// kind of control a voice has happens somewhere in it. Notes come back after long rests
// so that mallets and dampers fall asleep and wake. While chords are held still, messages
// move the fork's noise pitch, strike the mallets and read a setting text into the forks,
// and the instrument's voice settings are read anew. parking: see
// MelloraSynth::allow_parking.
Played play_piece(int polyphony, int rate, bool parking = true) {
    Instrument in(polyphony, rate);
    EXPECT_TRUE(in.ok);
    in.synth.allow_parking(parking);
    const int blocks[] = {512, 64, 1024, 300, 3000, 1, 77};
    auto render = [&](int frames) {
        for (int b = 0; frames > 0; ++b) {
            const int n = std::min(frames, blocks[b % 7]);
            in.render(n, n);
            frames -= n;
        }
    };
    const int second = rate;
    for (int round = 0; round < 3; ++round) {
        for (int k = 0; k < 12; ++k)
            in.note(36 + 5 * k, 40 + 7 * k, uint32_t(k));
        render(second / 5);
        for (int m = 0; m < 8; ++m) {
            in.note(72 + (m * 5) % 13, 90, 17);
            render(second / 16);
            in.note(72 + (m * 5) % 13, 0);
        }
        if (round == 1) {
            in.controller(64, 127);
            in.events.push(t_midi_event{5, 0xe0, 0, 100}); // bend up
            in.messages.push(make_int_message(kIdPickUp0, kPickUpModel, 1));
        }
        render(second / 3);
        // The chord held still again, then written to from outside, one way after another.
        if (round == 0) in.messages.push(make_int_message(kIdFork0, kForkNoisePitch, 90));
        if (round == 1) in.messages.push(make_int_message(kIdMallet0, kMalletStrike, 1));
        if (round == 2) {
            KelTextReader text("fork fork0 version 1 { noise_pitch 1.5 damping_noise 40 }");
            EXPECT_TRUE(in.synth.read_state(kIdFork0, text, false));
        }
        render(second / 4);
        for (int k = 0; k < 12; ++k)
            in.note(36 + 5 * k, 0, uint32_t(3 * k));
        if (round == 1) {
            in.controller(64, 0, 40);
            in.events.push(t_midi_event{90, 0xe0, 0, 64});
        }
        render(2 * second); // long enough for the excitation to fall asleep
    }
    // The voices take an unconnected input (the dampers' hold) for still without looking
    // at it: nothing may have written the zero buffer all unconnected inputs read.
    const wire_shop* shop = in.synth.shop();
    const float* zero = shop->zero->samples.get();
    EXPECT_EQ(std::count(zero, zero + shop->length, 0.0f), shop->length) << "the zero buffer was written";
    return {in.left, in.right};
}

TEST(VoiceBank, EveryPathRendersTheSameBits) {
    LaneSettings restore;
    for (int rate : {44100, 96000}) {
        SCOPED_TRACE(rate);
        ASSERT_TRUE(voice_lanes::choose(voice_lanes::kSse2));
        const Played baseline = play_piece(32, rate);
        double peak = 0;
        for (float x : baseline.left)
            peak = std::fmax(peak, std::fabs(x));
        ASSERT_GT(peak, 0.01) << "the piece is heard";
        int paths = 0;
        for (voice_lanes::Path p : {voice_lanes::kAvx2, voice_lanes::kAvx512}) {
            if (!voice_lanes::choose(p)) continue; // not on this processor
            ++paths;
            const Played other = play_piece(32, rate);
            ASSERT_EQ(other.left.size(), baseline.left.size());
            EXPECT_EQ(
                std::memcmp(other.left.data(), baseline.left.data(), sizeof(float) * baseline.left.size()), 0)
                << voice_lanes::current().name;
            EXPECT_EQ(
                std::memcmp(other.right.data(), baseline.right.data(), sizeof(float) * baseline.right.size()),
                0)
                << voice_lanes::current().name;
        }
        if (paths == 0) GTEST_LOG_(INFO) << "only the baseline path runs on this processor";
    }
}

// A key let go until its voice dies, struck again in the very next block: the voice is
// back in its lane with the hints it died with (its gate waits out the note gap at the
// same pitch), but its modules have been reset. Its pickup's own output (a key up writes
// it) follows, after the instrument's, so that what the voice adds below the others'
// rounding counts too.
Played strike_again_after_death(bool parking) {
    Instrument in(12, 44100);
    EXPECT_TRUE(in.ok);
    in.synth.allow_parking(parking);
    for (int k = 0; k < 6; ++k)
        in.note(48 + 4 * k, 80);
    in.render(4410, 64);
    in.note(64, 0);
    const int sounding = in.synth.voice_block().active_count;
    for (int b = 0; b < 4000 && in.synth.voice_block().active_count == sounding; ++b)
        in.render(64, 64);
    EXPECT_LT(in.synth.voice_block().active_count, sounding) << "the voice let go dies";
    int voice = 0;
    while (voice < 12 && in.synth.voice_block().active(voice))
        ++voice;
    in.note(64, 90);
    std::vector<float> own;
    for (int b = 0; b < 4; ++b) { // the note gap and more
        in.render(8, 8);
        const float* out = module_output(in.synth.pick_up[voice], 1);
        own.insert(own.end(), out, out + 8);
    }
    in.render(4410, 8);
    in.left.insert(in.left.end(), own.begin(), own.end());
    in.right.insert(in.right.end(), own.begin(), own.end());
    return {in.left, in.right};
}

// One low key held two seconds, then let go, alone: its mallet falls asleep while the
// thump of its damper still sounds, and the groups of a voice alone hold most blocks.
Played one_low_key_held(bool parking) {
    Instrument in(32, 44100);
    EXPECT_TRUE(in.ok);
    in.synth.allow_parking(parking);
    in.note(36, 100);
    in.render(2 * 44100, 64);
    in.note(36, 0);
    in.render(44100, 64);
    return {in.left, in.right};
}

TEST(VoiceBank, ParkedLaneGroupsGiveTheBitsOfGroupsAskedEveryBlock) {
    // A lane group held still takes its next blocks parked (its modules do not look at
    // their voices again) until anything about them may have changed: on every path, the
    // piece must sound as when every block asks them.
    LaneSettings restore;
    for (voice_lanes::Path p : {voice_lanes::kSse2, voice_lanes::kAvx2, voice_lanes::kAvx512}) {
        if (!voice_lanes::choose(p)) continue; // not on this processor
        SCOPED_TRACE(voice_lanes::current().name);
        for (int polyphony : {32, 12, 1, 0, -1}) {
            SCOPED_TRACE(polyphony > 0    ? "the piece"
                         : polyphony == 0 ? "a voice struck again as it dies"
                                          : "one low key held");
            SCOPED_TRACE(polyphony);
            const auto play = [&](bool parking) {
                return polyphony > 0    ? play_piece(polyphony, 44100, parking)
                       : polyphony == 0 ? strike_again_after_death(parking)
                                        : one_low_key_held(parking);
            };
            const Played asked = play(false), parked = play(true);
            ASSERT_EQ(parked.left.size(), asked.left.size());
            const std::size_t first_difference =
                mellora::test::first_difference(asked.left, asked.right, parked.left, parked.right);
            EXPECT_EQ(first_difference, asked.left.size())
                << "parked groups part at sample " << first_difference;
        }
    }
}

TEST(VoiceBank, ASleepingExcitationSoundsAsOneThatNeverSlept) {
    LaneSettings restore;
    voice_lanes::allow_sleep(false);
    const Played awake = play_piece(8, 44100);
    voice_lanes::allow_sleep(true);
    const Played sleeping = play_piece(8, 44100);
    ASSERT_EQ(awake.left.size(), sleeping.left.size());
    // The voices' states differ by less than 1e-12 of their swing; what reaches the output
    // is the rounding of the fork's float output now and then landing on the other side
    // (one step of 1.2e-7 at a swing above 1), which the pickup answers on a sample or
    // two. The sound is the same: the difference's level is far below 1e-7 of full scale,
    // and no sample differs by more than a few such steps.
    double worst = 0, energy = 0, peak = 0;
    size_t samples = 0;
    for (const auto& [a, b] :
         {std::pair(&awake.left, &sleeping.left), std::pair(&awake.right, &sleeping.right)})
        for (size_t i = 0; i < a->size(); ++i) {
            const double d = double((*a)[i]) - (*b)[i];
            worst = std::fmax(worst, std::fabs(d));
            energy += d * d;
            ++samples;
            peak = std::fmax(peak, std::fabs((*a)[i]));
        }
    EXPECT_LE(std::sqrt(energy / double(samples)), 1e-8); // -160 dB
    EXPECT_LE(worst, 1e-6);
    EXPECT_GT(peak, 0.01);
}

TEST(VoiceBank, AVoiceSoundsTheSameWhateverOtherVoicesSound) {
    // The same key on voice 0, alone and beside others struck before and after it: its
    // pickup's output is the same to the bit, anti-denormal noise included.
    auto voice0 = [](bool company) {
        Instrument in(4);
        in.synth.keep_voice_outputs(true); // the test reads single voices
        EXPECT_TRUE(in.ok);
        std::vector<float> out;
        in.note(60, 100);
        for (int block = 0; block < 200; ++block) {
            if (company && block == 20) in.note(67, 80);
            if (company && block == 60) in.note(67, 0);
            if (company && block == 90) in.note(48, 110);
            in.render(256, 256);
            const float* p = module_output(in.synth.pick_up[0], 1);
            out.insert(out.end(), p, p + 256);
        }
        return out;
    };
    const std::vector<float> alone = voice0(false), beside = voice0(true);
    ASSERT_EQ(alone.size(), beside.size());
    EXPECT_EQ(std::memcmp(alone.data(), beside.data(), sizeof(float) * alone.size()), 0);
}

TEST(VoiceBank, NotesDecayingIntoTheNoiseFloorNeverTurnSubnormal) {
    // Held keys ring down for half a minute, far below anything audible: the fork's and
    // the pickup's buffers and the output stay zero or normal numbers all along (this
    // process does not flush denormals, so any that arose would show here).
    Instrument in(4);
    in.synth.keep_voice_outputs(true); // the test reads single voices
    ASSERT_TRUE(in.ok);
    for (int key : {96, 84, 40})
        in.note(key, 120);
    long subnormal = 0, samples = 0;
    auto count = [&](const float* p, int n) {
        for (int i = 0; i < n; ++i)
            subnormal += std::fpclassify(p[i]) == FP_SUBNORMAL ? 1 : 0;
        samples += n;
    };
    for (int block = 0; block < 30 * 44100 / 512; ++block) {
        in.render(512, 512);
        for (int v = 0; v < 3; ++v) {
            count(module_output(in.synth.fork[v], 1), 512);
            count(module_output(in.synth.pick_up[v], 1), 512);
        }
        count(in.l.data(), 512);
        count(in.r.data(), 512);
    }
    EXPECT_EQ(subnormal, 0) << "of " << samples;
    EXPECT_EQ(in.synth.voice_block().active_count, 3) << "the keys are still held";
}

} // namespace
