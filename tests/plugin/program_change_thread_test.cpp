// A MIDI program change while a chord is held, in real time: the host's audio thread
// renders blocks at the pace of a sound card while the plug-in's notifier thread applies
// the change. The chord never falls silent for more than 50 ms, and afterwards it sounds
// with the new program. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "plugin/vst2_abi.h"
#include "tests/plugin/loaded_plugin.h"

namespace {

using Plugin = mellora::test::LoadedPlugin;

constexpr int kRate = 44100;
constexpr int kBlock = 256;
constexpr int kWindow = kRate / 200; // 5 ms

struct Midi {
    vst2::MidiEvent events[3] = {};
    std::max_align_t storage[vst2::events_bytes(3) / sizeof(std::max_align_t) + 1];
    vst2::Events* list = reinterpret_cast<vst2::Events*>(storage);

    Midi(std::initializer_list<std::array<uint8_t, 3>> messages, int32_t delta) {
        list->num_events = 0;
        for (const auto& m : messages) {
            vst2::MidiEvent& e = events[list->num_events];
            e.type = vst2::kEventMidi;
            e.byte_size = sizeof e;
            e.delta_frames = delta;
            for (int i = 0; i < 3; ++i)
                e.midi_data[i] = static_cast<char>(m[static_cast<std::size_t>(i)]);
            vst2::event_slots(list)[list->num_events++] = reinterpret_cast<vst2::Event*>(&e);
        }
    }
};

// 1.5 s of a held C major chord, rendered in real time; with `change`, MIDI program 2
// (index 1) arrives 0.5 s in. The left channel.
std::vector<float> play(bool change, int& program_after) {
    Plugin p;
    if (!p.fx) return {};
    p.start(kBlock, kRate);
    // Program 2 is the built-in sound at a lower volume.
    p.call(vst2::kEffSetProgram, 0, 1);
    p.fx->set_parameter(p.fx, 0, 0.25f);
    p.call(vst2::kEffSetProgram, 0, 0);

    std::vector<float> left(kBlock), right(kBlock), out;
    float* outputs[2] = {left.data(), right.data()};
    const int blocks = 3 * kRate / 2 / kBlock, change_block = kRate / 2 / kBlock;
    const auto started = std::chrono::steady_clock::now();
    for (int b = 0; b < blocks; ++b) {
        if (b == 0) {
            Midi chord({{0x90, 60, 100}, {0x90, 64, 100}, {0x90, 67, 100}}, 0);
            p.call(vst2::kEffProcessEvents, 0, 0, chord.list);
        }
        if (change && b == change_block) {
            Midi program({{0xC0, 1, 0}}, 100);
            p.call(vst2::kEffProcessEvents, 0, 0, program.list);
        }
        p.fx->process_replacing(p.fx, nullptr, outputs, kBlock);
        out.insert(out.end(), left.begin(), left.end());
        // The next block is due when this one has been played.
        std::this_thread::sleep_until(started +
                                      std::chrono::microseconds(int64_t(b + 1) * kBlock * 1000000 / kRate));
    }
    program_after = static_cast<int>(p.call(vst2::kEffGetProgram));
    return out;
}

double rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(to - from));
}

TEST(ProgramChangeInRealTime, AHeldChordSoundsOnWithTheNewProgram) {
    int changed_to = -1, kept = -1;
    const std::vector<float> with = play(true, changed_to), without = play(false, kept);
    ASSERT_EQ(with.size(), without.size());
    ASSERT_GT(with.size(), std::size_t(kRate));
    EXPECT_EQ(changed_to, 1);
    EXPECT_EQ(kept, 0);

    // Silence: a 5 ms window below -30 dB of the chord's level before the change.
    const double level = rms(with, kRate / 4, kRate / 2);
    ASSERT_GT(level, 1e-3);
    int run = 0, longest = 0;
    for (std::size_t at = kRate / 10; at + kWindow <= with.size(); at += kWindow) {
        run = rms(with, at, at + kWindow) < 0.03 * level ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    EXPECT_LE(longest * 5, 50) << "ms of silence";

    // From 0.8 s on the new program's volume is in effect: the chord is quieter than
    // the same chord without the change, and it still sounds.
    const double ratio =
        rms(with, kRate * 8 / 10, kRate * 14 / 10) / rms(without, kRate * 8 / 10, kRate * 14 / 10);
    EXPECT_LT(ratio, 0.7);
    EXPECT_GT(ratio, 0.05);
}

} // namespace
