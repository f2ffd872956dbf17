// The seven glue modules: measured outputs of small graphs, their messages, and the
// soft clipper's curve.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "engine/modular.h"
#include "modules/constant.h"
#include "modules/demo_graph.h"
#include "modules/denormal_noise.h"
#include "modules/level.h"
#include "modules/lin_gain.h"
#include "modules/parameter.h"
#include "modules/plus.h"
#include "modules/stereo_audio_out.h"
#include "modules/vca.h"
#include "modules/volume.h"
#include "tests/support/alloc_counter.h"

namespace {

// Owns a flat graph of modules and its wire shop.
struct Graph {
    // Modules are freed in insertion order, and the shop after them.
    std::vector<t_module*> modules;
    wire_shop* shop = wire_shop_create(1024);
    ~Graph() {
        for (t_module* m : modules)
            module_free(m);
        wire_shop_free(shop);
    }
    t_module* add(t_module* m) {
        EXPECT_NE(m, nullptr);
        modules.push_back(m);
        return m;
    }
    void finish() {
        for (t_module* m : modules)
            ASSERT_TRUE(wire_shop_assign_buffers(shop, m));
    }
    void run(int n) {
        for (t_module* m : modules)
            if (m->process) m->process(m, n);
    }
};

struct Recorder : ModuleObserver {
    std::map<int, float> last;
    std::vector<int> told_ids;
    // Keeps only the last value for each id.
    void received(t_module*, int id, float v) override { last[id] = v; }
    void told(t_module*, int id) override { told_ids.push_back(id); }
};

// Returns receive_message's result as a float.
float send(t_module* m, int id, float position) {
    t_message msg = make_float_message(m->id, id, position);
    return static_cast<float>(m->receive_message(m, &msg));
}

TEST(UtilityModules, SumAndProductOfConstants) {
    Graph g;
    t_module* a = g.add(constant_create("44100 1024 0.5 a"));
    t_module* b = g.add(constant_create("44100 1024 -2 b"));
    t_module* sum = g.add(plus_create("44100 512 2 sum"));
    t_module* product = g.add(vca_create("44100 512 product"));
    t_module* copy = g.add(plus_create("44100 512 1 copy"));
    module_connect(a, 1, sum, 1);
    module_connect(b, 1, sum, 2);
    module_connect(a, 1, product, 1);
    module_connect(b, 1, product, 2);
    module_connect(a, 1, copy, 1);
    g.finish();
    // Unconnected outputs all write into the one discard buffer: read each right after it ran.
    a->process(a, 64);
    b->process(b, 64);
    // Expected values: 0.5 + (-2) = -1.5, 0.5 * (-2) = -1, and the one-input plus copies 0.5.
    for (auto [m, expected] : {std::pair{sum, -1.5f}, {product, -1.0f}, {copy, 0.5f}}) {
        m->process(m, 64);
        EXPECT_NEAR(module_output(m, 1)[0], expected, 1e-6f) << m->name;
        EXPECT_NEAR(module_output(m, 1)[63], expected, 1e-6f) << m->name;
    }
}

TEST(UtilityModules, ConstantRewritesAFouledBuffer) {
    Graph g;
    t_module* c = g.add(constant_create("44100 1024 0.75 c"));
    g.finish();
    g.run(100);
    float* out = module_output(c, 1);
    out[0] = 0; // someone else wrote into the net
    out[50] = 0;
    g.run(100);
    // Each run rewrites its whole block, so the zeroed samples come back.
    EXPECT_EQ(out[0], 0.75f);
    EXPECT_EQ(out[50], 0.75f);
    g.run(200); // a longer block fills the rest
    EXPECT_EQ(out[199], 0.75f);
}

TEST(UtilityModules, LinGainFollowsItsControllerLine) {
    struct Case {
        int controller;
        float gain;
    } cases[] = {{0, -0.5f}, {64, 0.2f}, {127, 0.8890625f}};
    for (const Case& c : cases) {
        Graph g;
        t_module* one = g.add(constant_create("44100 1024 1 one"));
        t_module* gain = g.add(lin_gain_create("44100 512 -0.5 0.9 key_follow0"));
        module_connect(one, 1, gain, 1);
        g.finish();
        t_message msg = make_int_message(gain->id, 1, c.controller);
        gain->receive_message(gain, &msg);
        gain->reset(gain); // jump over the 4000-sample ramp
        g.run(16);
        EXPECT_NEAR(module_output(gain, 1)[15], c.gain, 1e-6f) << c.controller;
        t_message answer;
        EXPECT_EQ(gain->get_message(gain, 1, &answer), 0);
        // The module reports the controller it was given, not the gain.
        EXPECT_EQ(answer.value.i, c.controller);
    }
}

TEST(UtilityModules, LinGainRampsOverFourThousandSamplesAndRoundTripsText) {
    Graph g;
    t_module* one = g.add(constant_create("44100 1024 1 one"));
    t_module* gain = g.add(lin_gain_create("44100 512 0. 3.5 vel_follow0"));
    module_connect(one, 1, gain, 1);
    g.finish();
    EXPECT_EQ(module_output(gain, 1)[0], 0.0f) << "the gain starts at 0";
    // The reader stops at the closing brace.
    KelTextReader in("gain 2 ratio 0.5 granularity 0.25 }");
    gain->read_parameters(gain, in);
    float last = 0;
    for (int block = 0; block < 4; ++block) {
        g.run(1000);
        last = module_output(gain, 1)[999];
    }
    // The ramp takes 4000 samples, so sample 999 of the fourth block is its last and reads exactly
    // 2.
    EXPECT_FLOAT_EQ(last, 2.0f);
    g.run(1000);
    // After the ramp the gain holds.
    EXPECT_FLOAT_EQ(module_output(gain, 1)[0], 2.0f);
    KelTextWriter out;
    gain->write_parameters(gain, out, "");
    // Names padded to one column, values as read.
    EXPECT_EQ(out.str(), " gain         2\n ratio        0.5\n granularity  0.25\n");
}

TEST(UtilityModules, VolumeAmplitudeAndUnityMessage) {
    Graph g;
    t_module* one = g.add(constant_create("44100 1024 1 one"));
    t_module* vol = g.add(volume_create("44100 512 0.5 0 Volume"));
    module_connect(one, 1, vol, 1);
    g.finish();
    t_param_entry* amp = module_find_parameter(vol, "amplitude");
    ASSERT_NE(amp, nullptr);
    EXPECT_EQ(amp->param->controller(), 64) << "0.5 sits at controller 64 on the square curve";
    vol->reset(vol);
    g.run(8);
    EXPECT_NEAR(module_output(vol, 1)[7], 0.5f, 1e-6f);

    // Message id 2 switches to unity gain; the amplitude parameter keeps 0.5.
    send(vol, 2, 0); // unity, while the amplitude keeps its value
    vol->reset(vol);
    g.run(8);
    EXPECT_NEAR(module_output(vol, 1)[7], 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(amp->param->value(), 0.5f);

    // A text load jumps straight to the amplitude.
    KelTextReader in("volume Volume version 1 { amplitude 1.5 }");
    // The state load then uses the text's amplitude at once, with no reset and no ramp.
    module_set_persistence(vol, 1);
    ASSERT_TRUE(module_read_state(vol, in));
    g.run(8);
    EXPECT_NEAR(module_output(vol, 1)[0], 1.5f, 1e-6f);
}

TEST(UtilityModules, VolumeDescriptorWithoutTheUnusedInteger) {
    t_module* v = volume_create("44100 512 0.25 Volume_Right");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->name, "Volume_Right");
    // Without the integer, the second number is still taken as the amplitude.
    EXPECT_FLOAT_EQ(module_find_parameter(v, 1)->param->value(), 0.25f);
    module_free(v);
}

// Also at rates no audio runs at (1 Hz, given or set later): they are ignored, where
// they would drive the smoothed level to NaN.
TEST(UtilityModules, LevelMeterSilenceAndClip) {
    for (const char* line : {"44100 1024 level_left", "1 1024 level_left"})
        for (bool loud : {false, true}) {
            SCOPED_TRACE(line);
            Graph g;
            Recorder seen;
            t_module* level = g.add(level_create(line));
            // In both cases a rate of 1 Hz ends up set on the meter: for the first line only
            // afterwards, for the second both at creation and afterwards.
            level->set_sample_rate(level, 1.0f);
            g.finish();
            module_set_persistence(level, 1);
            level->observer = &seen;
            float* in = module_input(level, 1);
            // Unconnected, the input is the shared zero buffer; feed a square wave into
            // a buffer of our own instead.
            std::vector<float> square(1024);
            for (int i = 0; i < 1024; ++i)
                square[i] = loud ? ((i / 50) % 2 ? 1.0f : -1.0f) : 0.0f;
            // The original input buffer is put back before the local vector is destroyed.
            level->io[0].buffer = square.data();
            for (int block = 0; block < 200; ++block)
                level->process(level, 1024);
            level->io[0].buffer = in;
            if (!loud) {
                EXPECT_TRUE(seen.last.empty())
                    << "a silent signal reports nothing: no lights, level 0, peak 0";
            } else {
                EXPECT_EQ(seen.last[21], 1.0f) << "A goes towards 2, so clip is set";
                EXPECT_EQ(seen.last[20], 127.0f);
                EXPECT_EQ(seen.last[14], 1.0f);
            }
        }
}

// The level scale: 127 at full scale (a smoothed level of 1), four steps per dB below.
// A steady input just inside each step, rising through all of them and falling back,
// is reported in that step: the meter remembers its last step, and must leave it at
// the step's edge, in either direction.
TEST(UtilityModules, LevelMeterStepsAtQuarterDecibels) {
    Graph g;
    Recorder seen;
    t_module* level = g.add(level_create("1000 1024 level_left")); // k = 2 pi / 1000: settles fast
    g.finish();
    module_set_persistence(level, 1);
    level->observer = &seen;
    std::vector<float> steady(1024);
    level->io[0].buffer = steady.data();
    auto settle_at = [&](double smoothed) { // the smoothed level is twice the rectified input
        std::fill(steady.begin(), steady.end(), static_cast<float>(smoothed / 2));
        for (int block = 0; block < 32; ++block)
            level->process(level, 64);
        return static_cast<int>(seen.last[20]);
    };
    // edge(v) = 10^((v - 127) / 80): four steps per dB times 20 dB per decade; v = 127 gives 1,
    // and v = 47 gives 0.1.
    auto edge = [](int v) { return std::pow(10.0, (v - 127) / 80.0); };
    for (int pass = 0; pass < 2; ++pass)
        for (int s = 1; s <= 127; ++s) {
            // The second pass walks back down from 127 to 1.
            const int v = pass == 0 ? s : 128 - s;
            SCOPED_TRACE(v);
            if (pass == 0) {
                // 0.998 and 1.002 are each about 0.017 dB from the edge, well inside a quarter-dB
                // step.
                EXPECT_EQ(settle_at(edge(v) * 0.998), v - 1) << "just below the step";
                EXPECT_EQ(settle_at(edge(v) * 1.002), v) << "just above it";
            } else {
                EXPECT_EQ(settle_at(edge(v) * 1.002), v) << "just above the step";
                EXPECT_EQ(settle_at(edge(v) * 0.998), v - 1) << "just below it";
            }
        }
}

TEST(UtilityModules, SoftClipperCurve) {
    struct Case {
        float in, out, tolerance;
    } cases[] = {
        {0.5f, 0.5f, 0},      {0.7f, 0.7f, 1e-6f}, {1.6f, 0.9625f, 1e-6f}, {-1.6f, -0.9625f, 1e-6f},
        {10.0f, 1.0f, 1e-3f}, {5e-10f, 0.0f, 0},   {NAN, 0.0f, 0},         {INFINITY, 1.0f, 0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(stereo_soft_clip(c.in), c.out, c.tolerance) << c.in;
    // Continuous with slope 1 at the joint.
    EXPECT_NEAR((stereo_soft_clip(0.7001f) - stereo_soft_clip(0.6999f)) / 0.0002f, 1.0f, 1e-2f);
}

TEST(UtilityModules, OutputStageClipsEverySampleAsTheCurveDoes) {
    // Blocks within the unity part, blocks that cross the joint, tiny values and a NaN;
    // lengths that are and are not multiples of four.
    Graph g;
    t_module* out = g.add(stereo_audio_out_create("44100 1024 stereo"));
    g.finish();
    // The wired buffers are restored at the end, after the inputs were pointed at local vectors.
    float* const wired[2] = {out->io[0].buffer, out->io[1].buffer};
    for (int n : {64, 37, 3})
        for (float peak : {0.5f, 0.7f, 0.71f, 2.0f})
            for (bool nan : {false, true}) {
                SCOPED_TRACE(testing::Message() << n << " frames, peak " << peak << (nan ? ", NaN" : ""));
                // Outputs are filled with 9 beforehand, so any sample left unwritten fails the
                // comparison.
                std::vector<float> in(static_cast<size_t>(n)), left(in.size(), 9), right(in.size(), 9);
                for (int i = 0; i < n; ++i)
                    in[i] = peak * std::sin(0.37f * static_cast<float>(i)) * (i % 5 == 0 ? 1e-10f : 1.0f);
                if (nan) {
                    in[static_cast<size_t>(n / 2)] = NAN;
                    in[0] = INFINITY;
                    in[static_cast<size_t>(n - 1)] = -3e38f; // its cube overflows
                }
                // Both inputs read the same vector, so left and right must come out equal.
                out->io[0].buffer = out->io[1].buffer = in.data();
                const intptr_t outputs[] = {reinterpret_cast<intptr_t>(left.data()),
                                            reinterpret_cast<intptr_t>(right.data())};
                // The destination pointers are passed as intptr_t arguments through the
                // audio-outputs control.
                out->control(out, kControlAudioOutputs, outputs, 2);
                out->process(out, n);
                for (int i = 0; i < n; ++i) {
                    // Exact equality with the per-sample curve, for every length and value.
                    ASSERT_EQ(left[i], stereo_soft_clip(in[i])) << i;
                    ASSERT_EQ(right[i], stereo_soft_clip(in[i])) << i;
                }
            }
    out->io[0].buffer = wired[0];
    out->io[1].buffer = wired[1];
}

TEST(UtilityModules, OutputStageSwitchedOffWritesSilence) {
    DemoSynth synth;
    ASSERT_TRUE(synth.build(44100));
    std::vector<float> l(256, 9), r(256, 9);
    // An integer 0 on id 1 of the stereo stage switches it off.
    t_message off = make_int_message(synth.stereo->id, 1, 0);
    synth.dispatch(&off);
    synth.render_block(l.data(), r.data(), 256);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(l[i] + r[i], 0.0f);
    t_message answer;
    EXPECT_EQ(synth.stereo->get_message(synth.stereo, 2, &answer), 0);
    EXPECT_EQ(answer.value.i, 0);
}

TEST(DemoGraph, RendersItsLevelsAcrossSubBlocksWithoutAllocating) {
    DemoSynth synth;
    ASSERT_TRUE(synth.build(48000));
    std::vector<float> l(2500), r(2500);
    synth.render_block(l.data(), r.data(), 2500); // 1024 + 1024 + 452
    EXPECT_FLOAT_EQ(l[0], 0.0625f);
    EXPECT_FLOAT_EQ(r[2499], 0.125f);

    // Counts only allocations made after construction, so the first render above is not counted.
    mellora::test::AllocationCounter allocations;
    for (int block = 0; block < 50; ++block)
        synth.render_block(l.data(), r.data(), 2500);
    EXPECT_EQ(allocations.count(), 0u);
}

TEST(DemoGraph, StateTextRoundTrip) {
    DemoSynth a, b;
    ASSERT_TRUE(a.build(44100));
    ASSERT_TRUE(b.build(44100));
    // Controller 127 on gain_a and 32.5 on the volume move a away from b's defaults.
    t_message full = make_int_message(a.gain_a->id, 1, 127);
    a.dispatch(&full);
    t_message quiet = make_float_message(a.volume->id, 1, 32.5f);
    a.dispatch(&quiet);
    KelTextWriter text;
    module_write_state(a.root(), text);
    KelTextReader in(text.str());
    // b reads the state by module name.
    module_read_state_by_name(b.root(), in);
    // Both are reset, so their smoothed values jump straight to the loaded settings before
    // rendering.
    b.reset();
    a.reset();
    std::vector<float> la(64), ra(64), lb(64), rb(64);
    a.render_block(la.data(), ra.data(), 64);
    b.render_block(lb.data(), rb.data(), 64);
    // Values are stored with six significant digits.
    EXPECT_NEAR(lb[63], la[63], 1e-5f);
    EXPECT_NEAR(rb[63], ra[63], 1e-5f);
    // The right channel must be clearly above 0, so the comparison is not between two silences.
    EXPECT_GT(ra[63], 0.3f);
}

} // namespace
