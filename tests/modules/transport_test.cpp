/*
 * Tests for the transport clock module, each run in a Rig. The Rig places the clock under a
 * composite root with a sink on its three outputs, assigns buffers and installs a fake timer. On
 * those outputs, output 1 carries the clock levels, output 2 the running gate and output 3 the
 * start pulse. Tempo reaches the clock through float messages, state text, tap messages timed by
 * g_now_us, or a Host port passed in through the host-clock control. The Host's playing flag and
 * tempo are followed only while sync is on. Told records the ids the clock reports to its
 * observer, for the state round trip.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/sync_input_port.h"
#include "modules/tempo_division.h"
#include "modules/transport.h"

namespace {

// Microseconds reported by fake_now; the tap test sets it before each press and release.
int64_t g_now_us = 0;
int64_t fake_now() {
    return g_now_us;
}

// Writes the base port's current_ fields, which the clock reads, and can be marked unusable.
struct Host : CSyncInputPort {
    bool is_usable = true;
    bool usable() const override { return is_usable; }
    void set(bool playing, float tempo) {
        current_.playing = playing;
        current_.tempo = tempo;
    }
};

// Keeps the reported ids in order, duplicates included.
struct Told : ModuleObserver {
    std::vector<int> ids;
    void told(t_module*, int id) override { ids.push_back(id); }
};

// Clock under a root with a sink, so each output has its own buffer.
struct Rig {
    wire_shop* shop = wire_shop_create(1024);
    t_module* root = module_create_composite("44100 1024 0 0 main_synth mo");
    t_module* clock = transport_create("44100 1024 Clock");
    t_module* sink = module_alloc<t_module>(3, 0);
    Told told;
    std::vector<float> out1, out2, out3;

    Rig(float rate = 44100) {
        module_add_child(root, clock);
        module_add_child(root, sink);
        // Connecting all three outputs gives each one its own net, so module_output reads three
        // distinct buffers.
        for (int i = 1; i <= 3; ++i)
            module_connect(clock, i, sink, i);
        wire_shop_assign_buffers(shop, root);
        clock->set_sample_rate(clock, rate);
        module_set_persistence(clock, 1);
        clock->observer = &told;
        // Tap timing comes from g_now_us, not from a real clock.
        transport_set_timer(clock, fake_now);
    }
    ~Rig() {
        module_free(root);
        wire_shop_free(shop);
    }
    t_transport* t() { return static_cast<t_transport*>(clock); }
    // Processes at most `block` frames per call and appends every frame of each output; 2500
    // frames with the default block run as 1000, 1000 and 500.
    void run(int frames, int block = 1000) {
        out1.clear(), out2.clear(), out3.clear();
        while (frames > 0) {
            const int n = frames < block ? frames : block;
            clock->process(clock, n);
            for (int i = 0; i < n; ++i) {
                out1.push_back(module_output(clock, 1)[i]);
                out2.push_back(module_output(clock, 2)[i]);
                out3.push_back(module_output(clock, 3)[i]);
            }
            frames -= n;
        }
    }
    // Counts 0-to-1 steps on output 1; `last` starts at 0, so a first sample of 1 counts as an
    // edge.
    int rising_edges() const {
        int n = 0;
        float last = 0;
        for (float x : out1)
            n += (last == 0 && x == 1), last = x;
        return n;
    }
    // A return of 0 from get_message means the id has a reported value.
    int param(int id) {
        t_message m;
        EXPECT_EQ(clock->get_message(clock, id, &m), 0);
        return m.value.i;
    }
    void send(int id, float v) {
        t_message m = make_float_message(clock->id, id, v);
        clock->receive_message(clock, &m);
    }
    // The port pointer travels as one intptr_t argument; query must report the control as
    // supported first.
    void give_host(CSyncInputPort* h) {
        const intptr_t arg = reinterpret_cast<intptr_t>(h);
        ASSERT_EQ(clock->query(clock, kControlHostClock), 1);
        clock->control(clock, kControlHostClock, &arg, 1);
    }
    std::string state() {
        KelTextWriter w;
        module_write_state(clock, w);
        return w.str();
    }
    // Wraps a body in the same header and braces that state() writes.
    void read(const std::string& body) {
        const std::string text = "transport Clock version 1\n{\n" + body + "\n}\n";
        KelTextReader r(text); // the reader only views the text
        module_read_state(clock, r);
    }
};

TEST(TempoDivision, TableAndPulses) {
    EXPECT_EQ(kTempoDivisionCount, 25);
    // The table runs from 4 quarter notes at index 0 to the last entry at index 24; index 99 gives
    // the same value as index 24.
    EXPECT_FLOAT_EQ(tempo_division(0), 4.0f);
    EXPECT_FLOAT_EQ(tempo_division(24), 0.16666667f);
    EXPECT_FLOAT_EQ(tempo_division_pulses(20), 60.0f); // entry 1: a sixteenth, 60 pulses
    EXPECT_FLOAT_EQ(tempo_division_quarters(14), 1.0f);
    EXPECT_FLOAT_EQ(tempo_division(99), tempo_division(24));
    // Index 14 is one quarter note: at 120 BPM that is 0.5 s, or 22050 samples at 44100 Hz.
    EXPECT_NEAR(tempo_division_samples(14, 120.0, 44100.0), 22050.0, 1e-6);
}

TEST(Transport, QuarterNoteHoldsTwoHundredFortyPulses) {
    for (float rate : {44100.0f, 96000.0f}) {
        Rig rig(rate);
        // 240 pulses per quarter note with two half periods each: 44100 * 30 / (120 * 240) =
        // 45.9375 samples.
        EXPECT_FLOAT_EQ(rig.t()->half_period, rate * 30.0f / (120.0f * 240.0f));
        // rate / 2 samples is 0.5 s, one quarter note at 120 BPM.
        rig.run(static_cast<int>(rate / 2)); // a quarter note at 120 BPM
        EXPECT_EQ(rig.rising_edges(), 240) << rate;
        // Not running: gate low, no start pulse, yet the clock runs.
        for (float x : rig.out2)
            ASSERT_EQ(x, 0.0f);
        for (float x : rig.out3)
            ASSERT_EQ(x, 0.0f);
    }
    EXPECT_FLOAT_EQ(Rig().t()->half_period, 45.9375f);
}

TEST(Transport, ClockLevelsAreThoseOfOneSampleAtATime) {
    // The clock's phase is a float advanced by 1 a sample; where it changes no level, a
    // stretch of samples is taken at once. Against that count done sample by sample, in
    // blocks of every size, at 44.1 and 192 kHz: fast tempos leave phases with many
    // fractional bits, and slow ones after them let those phases grow past powers of two,
    // where the additions round; a jump to a fast tempo can leave the phase past the new
    // half period.
    for (const float rate : {44100.0f, 192000.0f}) {
        Rig rig(rate);
        float phase = rig.t()->phase, level = rig.t()->level;
        int block = 1;
        for (int k = 0; k < 48; ++k) {
            const float bpm =
                k % 2 ? 20.0f + 3.1f * static_cast<float>(k) : 600.0f + 13.7f * static_cast<float>(k);
            SCOPED_TRACE(std::to_string(bpm) + " at " + std::to_string(rate));
            // Tempos alternate between fast (600 and up) and slow (20 and up) on every k.
            rig.read(" tempo " + std::to_string(bpm));
            const float half = rig.t()->half_period;
            // Block sizes run 1, 8, 57, 400, 763, 247 and on, always between 1 and 1019.
            for (int round = 0; round < 8; ++round, block = block * 7 % 1019 + 1) {
                rig.run(block, block);
                for (int i = 0; i < block; ++i) {
                    // Reference model: add 1 per sample; on passing the half period, subtract it
                    // and flip the level; if the phase is still past it after a jump to a faster
                    // tempo, restart at 0.
                    phase += 1;
                    if (phase > half) {
                        phase -= half;
                        level = 1 - level;
                        if (phase > half) phase = 0;
                    }
                    ASSERT_EQ(rig.out1[static_cast<std::size_t>(i)], level) << round << " " << i;
                }
                // The phase must match bit for bit, not only the levels.
                ASSERT_EQ(rig.t()->phase, phase) << round;
            }
        }
    }
}

TEST(Transport, CoarseAndFineTempo) {
    Rig rig;
    rig.send(kTransportParamFine, 5);
    rig.send(kTransportParamCoarse, 119);
    // Tempo is coarse + 1 + fine / 10: 119 + 1 + 0.5 = 120.5.
    EXPECT_FLOAT_EQ(rig.t()->tempo, 120.5f);
    EXPECT_EQ(rig.param(kTransportParamCoarse), 119);
    EXPECT_EQ(rig.param(kTransportParamFine), 5);

    rig.read(" tempo 99.96");
    // 99.96 rounds to 100.0 in tenths, so it is reported as coarse 99 and fine 0.
    EXPECT_EQ(rig.param(kTransportParamCoarse), 99);
    EXPECT_EQ(rig.param(kTransportParamFine), 0);
    t_message m;
    // A return of 1 means tap has no stored value to report.
    EXPECT_EQ(rig.clock->get_message(rig.clock, kTransportParamTap, &m), 1); // message only
}

TEST(Transport, BadTempoKeepsTheLastGoodOne) {
    Rig rig;
    rig.read(" tempo 90");
    const std::vector<std::string> texts = {" tempo 0",   " tempo -20",   " tempo nan",
                                            " tempo inf", " tempo 1e999", " tempo junk"};
    for (const std::string& text : texts) {
        rig.read(text);
        EXPECT_FLOAT_EQ(rig.t()->tempo, 90.0f) << text;
    }
    {
        // Absurd but finite: accepted, and neither the reports nor the clock break.
        Rig huge;
        // 3e38 is finite, so it is kept; the coarse report stays positive, and the clock still
        // outputs only 0 and 1.
        huge.read(" tempo 3e38");
        EXPECT_EQ(huge.param(kTransportParamFine), 0);
        EXPECT_GT(huge.param(kTransportParamCoarse), 0);
        huge.run(64);
        for (float x : huge.out1)
            ASSERT_TRUE(x == 0.0f || x == 1.0f);
    }
    rig.send(kTransportParamCoarse, -5); // -5 + 0 + 1: negative
    rig.send(kTransportParamCoarse, -1); // exactly 0
    rig.send(kTransportParamFine, NAN);
    // The same zero tempo as an integer message, which must also be refused.
    t_message m = make_int_message(600, kTransportParamCoarse, -1);
    rig.clock->receive_message(rig.clock, &m);
    EXPECT_FLOAT_EQ(rig.t()->tempo, 90.0f);

    Host host;
    rig.give_host(&host);
    rig.send(kTransportParamSync, 1);
    // A bad host tempo leaves the tempo at 90; the clock keeps ticking with a finite half period.
    for (float bad : {0.0f, -120.0f, NAN, INFINITY}) {
        host.set(true, bad);
        rig.run(2048);
        EXPECT_FLOAT_EQ(rig.t()->tempo, 90.0f) << bad;
        EXPECT_GT(rig.rising_edges(), 0);
        EXPECT_TRUE(std::isfinite(rig.t()->half_period));
    }
    EXPECT_EQ(rig.param(kTransportParamRunning), 1); // playing still followed
}

TEST(Transport, StateTextRoundTrip) {
    Rig rig;
    rig.send(kTransportParamFine, 5);
    rig.send(kTransportParamSync, 1); // no host: wanted
    // Only the tempo and sync settings appear, in this column layout.
    EXPECT_EQ(rig.state(), "transport Clock version 1\n{\n   tempo       120.5\n   sync_on_off 1\n}\n");
    Rig other;
    const std::string text = rig.state();
    KelTextReader r(text);
    module_read_state(other.clock, r);
    EXPECT_FLOAT_EQ(other.t()->tempo, 120.5f);
    EXPECT_EQ(other.param(kTransportParamSync), 1);
    // Reading the state reports these ids, in this order.
    EXPECT_EQ(other.told.ids, (std::vector<int>{4, 2, 3, 5}));
}

TEST(Transport, SyncWaitsForAUsableHostClock) {
    Rig rig;
    CSyncInputPort unusable;
    rig.give_host(&unusable);
    rig.send(kTransportParamSync, 1);
    EXPECT_EQ(rig.param(kTransportParamSync), 1);
    // Sync is wanted, but it stays inactive until a usable host arrives.
    EXPECT_EQ(rig.t()->sync_active, 0);

    Host host;
    host.set(true, 100);
    rig.give_host(&host);
    // Passing a usable host activates the wanted sync at once, before any processing.
    EXPECT_EQ(rig.t()->sync_active, 1);
    rig.run(64);
    EXPECT_FLOAT_EQ(rig.t()->tempo, 100.0f);
    EXPECT_EQ(rig.out3[0], 1.0f); // stopped to playing: start pulse
    EXPECT_EQ(rig.out3[1], 0.0f);
    EXPECT_EQ(rig.out2[63], 1.0f);
    rig.run(64);
    // The start pulse comes only on the first block after the change to playing.
    EXPECT_EQ(rig.out3[0], 0.0f);

    host.set(false, 100);
    rig.run(64);
    EXPECT_EQ(rig.out2[0], 0.0f);

    rig.send(kTransportParamTap, 1); // ignored while following the host
    // While following the host, a tap press is not recorded.
    EXPECT_FALSE(rig.t()->tap.pressed);
}

TEST(Transport, SyncOffStaysOffWhenAHostArrives) {
    Rig rig;
    rig.send(kTransportParamSync, 1);
    rig.send(kTransportParamSync, 0);
    EXPECT_EQ(rig.param(kTransportParamSync), 0);
    Host host;
    host.set(true, 80);
    rig.give_host(&host);
    rig.run(64);
    EXPECT_EQ(rig.t()->sync_active, 0);
    // No sync was wanted, so the host's 80 BPM is not followed and the default 120 stays.
    EXPECT_FLOAT_EQ(rig.t()->tempo, 120.0f);
}

TEST(Transport, StopAndRunningMessages) {
    Rig rig;
    rig.send(kTransportParamRunning, 1);
    rig.run(16);
    EXPECT_EQ(rig.out2[0], 1.0f);
    rig.send(kTransportParamStop, 1);
    rig.run(16);
    EXPECT_EQ(rig.out2[0], 0.0f);
    // Stopping drops the gate and gives a pulse on output 3 at the next block's first sample.
    EXPECT_EQ(rig.out3[0], 1.0f);
}

TEST(Transport, TapTempo) {
    Rig rig;
    auto tap_at = [&](double seconds, double release_after = 0.1) {
        g_now_us = static_cast<int64_t>(seconds * 1e6);
        rig.send(kTransportParamTap, 1);
        g_now_us += static_cast<int64_t>(release_after * 1e6);
        rig.send(kTransportParamTap, 0);
    };
    tap_at(10.0);
    EXPECT_FLOAT_EQ(rig.t()->tempo, 120.0f);
    // A second tap 0.5 s after the first gives 60 / 0.5 = 120.
    tap_at(10.5);
    EXPECT_NEAR(rig.t()->tempo, 120.0f, 1e-3);
    tap_at(11.0);
    // The tempos of the intervals are averaged, not the intervals: the mean interval of 0.4667 s
    // would give about 128.6.
    tap_at(11.4); // intervals 0.5 0.5 0.4: mean of 120 120 150
    EXPECT_NEAR(rig.t()->tempo, 130.0f, 1e-3);
    tap_at(11.8);
    tap_at(12.2); // only the last three intervals count: 120 150 150 ... then 150 150 150
    EXPECT_NEAR(rig.t()->tempo, 150.0f, 1e-3);

    // A gap longer than 2 s starts a new measurement without changing the tempo; 14.7 to 15.7 then
    // gives 60 / 1 = 60.
    tap_at(14.7); // 2.5 s pause: a new measurement, tempo kept
    EXPECT_NEAR(rig.t()->tempo, 150.0f, 1e-3);
    tap_at(15.7);
    EXPECT_NEAR(rig.t()->tempo, 60.0f, 1e-3);

    tap_at(20.0, 1.5); // a long press
    tap_at(21.9);      // within 2 s of the tap, yet a new measurement
    EXPECT_NEAR(rig.t()->tempo, 60.0f, 1e-3);
    tap_at(22.4);
    // 0.5 s after the restart at 21.9 gives 120.
    EXPECT_NEAR(rig.t()->tempo, 120.0f, 1e-3);

    // A second press without a release is not a tap.
    g_now_us = 22900000;
    rig.send(kTransportParamTap, 1);
    g_now_us = 23000000;
    // A press while already pressed does not count as a tap, so the tempo stays at 120.
    rig.send(kTransportParamTap, 1);
    EXPECT_NEAR(rig.t()->tempo, 120.0f, 1e-3);
}

TEST(Transport, MalformedCreationLine) {
    // A line with only a rate, or an empty line, creates no module.
    EXPECT_EQ(transport_create("44100"), nullptr);
    EXPECT_EQ(transport_create(""), nullptr);
}

} // namespace
