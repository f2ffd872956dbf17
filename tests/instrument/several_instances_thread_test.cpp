// Several instruments in one process, as a host runs several instances of the plug-in:
// each is built, played and destroyed on a thread of its own while the others play, and
// another thread asks for reproducible seeding meanwhile. They share the anti-denormal
// table (refilled at every build) and its cursor. (ThreadSanitizer program.)
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "engine/kel_simple_synth_queue.h"
#include "engine/midi_input_state.h"
#include "instrument/mellora_default_text.h"
#include "instrument/mellora_synth.h"
#include "modules/denormal_noise.h"

namespace {

// Builds an instrument, plays a chord through it and gives it back; false when it could
// not be built or let anything but a finite sample out.
bool play_one_instrument() {
    MidiInputState midi;
    KelMidiEventQueue events{64};
    KelSimpleSynthQueue messages;
    auto synth = std::make_unique<MelloraSynth>();
    if (!synth->initialise(0, 0, nullptr, &messages, 44100, &midi, nullptr, 4, 2)) return false;
    KelTextReader text(kMelloraDefaultInstrumentText);
    if (!synth->read_state(1, text, true)) return false;
    std::vector<float> left(256), right(256);
    bool finite = true;
    for (int block = 0; block < 24; ++block) {
        if (block == 0)
            for (uint8_t key : {60, 64, 67})
                events.push(t_midi_event{0, 0x90, key, 100});
        if (block == 12)
            for (uint8_t key : {60, 64, 67})
                events.push(t_midi_event{0, 0x80, key, 0});
        midi.dispatch(events, 256);
        synth->render(&midi, left.data(), right.data(), 256);
        midi.endOfBlock();
        for (int i = 0; i < 256; ++i)
            finite = finite && std::isfinite(left[i]) && std::isfinite(right[i]);
    }
    return finite;
}

} // namespace

TEST(SeveralInstances, BuildPlayAndDestroyOnTheirOwnThreadsAtOnce) {
    std::atomic<int> good{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> hosts;
    for (int t = 0; t < 3; ++t)
        hosts.emplace_back([&] {
            for (int round = 0; round < 2; ++round)
                good += play_one_instrument() ? 1 : 0;
        });
    // A renderer in the same process asking for reproducible noise at the same time.
    std::thread seeder([&] {
        for (uint32_t seed = 1; !done.load(); ++seed)
            denormal_noise::seed_reproducibly(seed);
    });
    for (std::thread& h : hosts)
        h.join();
    done.store(true);
    seeder.join();
    denormal_noise::set_fixed_seed(0);
    EXPECT_EQ(good.load(), 6);
}
