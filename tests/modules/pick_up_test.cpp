#include "modules/pick_up.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/modules/voice_fx_rig.h"
#include "tests/modules/voice_rig.h"
#include "tests/support/alloc_counter.h"

using namespace voice_fx_test;

namespace {

// The instrument's preset values for the pickup.
constexpr const char* kPreset =
    "a 0.67389 b 0.278472 saturation 0.11 amp_in 0.235437 amp_out 1.64295 amp_out_kbd -0.295276 model 0";

struct PickUp {
    std::unique_ptr<Rig> rig;
    float rate;
    double phase = 0;
    float gate = 0, pitch = 0, hz = 262.5f, // 168 samples per period at 44.1 kHz
        amplitude = 1.0f, offset = 0;

    explicit PickUp(float rate = 44100, const char* settings = kPreset, int model = -1) : rate(rate) {
        t_module* m = pick_up_create(std::to_string(static_cast<int>(rate)) + " 512 1. 1. 0. 0. pick_up0");
        EXPECT_NE(m, nullptr);
        rig = std::make_unique<Rig>(m);
        rig->settings(settings);
        if (model >= 0) rig->settings("model " + std::to_string(model));
    }

    // A sine of the fork's vibration plus an optional constant offset.
    std::vector<float> render(int frames, int block = 256) {
        return rig->render(frames, block, [&](int, int n) {
            for (int i = 0; i < n; ++i) {
                rig->in(1)[i] = offset + amplitude * static_cast<float>(std::sin(phase));
                phase += 2.0 * M_PI * hz / rate;
                rig->in(2)[i] = pitch;
                rig->in(3)[i] = gate;
            }
        })[0];
    }
};

// The pickup as written, in double precision: the reference the module's harmonics are
// held to. Model 0 integrates the scaled input (a bilinear one-pole low-pass at 700 Hz)
// and differences s * g((a + u) / b); model 1 weights the input's difference by the
// shape of (a + s) / b. The pitch is 0, so the key scaling is 1.
struct WrittenPickUp {
    int model;
    double rate, a, b, gain_in, gain_out;
    double s1 = 0, u1 = 0, n1 = 0;

    double next(double x) {
        if (model == 0) {
            const double e = 4398.226 / rate, fb = 0.95 / (2 * rate + 4398.226), fa = (2 - e) / (2 + e);
            const double s = gain_in * x * 5000, u = fb * (s + s1) + fa * u1, w = (a + u) / b;
            const double n =
                s * w * (0.0119986 * w * w + 0.82085538) / (0.1894016 * w * w + 1) * 7.142857e-05;
            const double y = (n - n1) * gain_out * rate * 0.00022675737;
            s1 = s, u1 = u, n1 = n;
            return y;
        }
        const double s = gain_in * x, w = (a + s) / b;
        const double shape =
            w * (0.032329477 * w * w + 1.0590756) / ((0.31450027 * w * w + 1.8034482) * w * w + 1);
        const double y = shape * (s - s1) * rate * gain_out * 0.00013888889;
        s1 = s;
        return y;
    }
};

// Amplitudes of the first three harmonics over whole periods of the 262.5 Hz test sine.
std::vector<double> harmonics(const std::vector<float>& y, int from) {
    std::vector<double> h;
    for (int k = 1; k <= 3; ++k)
        h.push_back(amplitude_at(y, from, 4032, 262.5 * k, 44100));
    return h;
}

} // namespace

TEST(PickUp, HarmonicsFollowTheWrittenModelsAtEveryAmplitude) {
    // Sines of known amplitude, from a faint tine to the tone bar of a hard bass note
    // (the fork's displacement reaches about 15): the module's first three harmonics
    // match the written models within 0.05 dB, for both models and three geometries. A
    // tip centred before the magnet (a = 0) gives even harmonics only.
    struct Geometry {
        const char* what;
        double a, b;
    } geometries[] = {{"preset", 0.67389, 0.278472}, {"centred", 0, 0.278472}, {"far", 0.67389, 0.556944}};
    const double amplitudes[] = {0.1, 1.0, 3.0, 10.0};
    for (int model : {0, 1})
        for (const Geometry& g : geometries) {
            std::vector<std::vector<double>> by_amplitude;
            for (double amplitude : amplitudes) {
                SCOPED_TRACE(testing::Message()
                             << "model " << model << ", " << g.what << ", amplitude " << amplitude);
                PickUp p(44100, kPreset, model);
                p.rig->settings("amp_out_kbd 0 b " + std::to_string(g.b));
                if (g.a == 0) p.rig->send(1, 0); // controller 0: exactly centred
                p.gate = 1;
                p.amplitude = static_cast<float>(amplitude);
                const std::vector<float> y = p.render(8064);
                WrittenPickUp w{model,    44100,  g.a, static_cast<double>(static_cast<float>(g.b)),
                                0.235437, 1.64295};
                std::vector<float> reference(8064);
                for (int i = 0; i < 8064; ++i)
                    reference[i] =
                        static_cast<float>(w.next(p.amplitude * std::sin(2 * M_PI * 262.5 * i / 44100)));
                const std::vector<double> h = harmonics(y, 4032), r = harmonics(reference, 4032);
                for (int k = 0; k < 3; ++k) {
                    if (r[k] > 1e-4 * std::max(r[0], r[1])) {
                        EXPECT_NEAR(20 * std::log10(h[k] / r[k]), 0, 0.05) << "harmonic " << k + 1;
                    }
                }
                if (g.a == 0) {
                    EXPECT_LT(h[0], 1e-3 * h[1]);
                    EXPECT_LT(h[2], 1e-3 * h[1]);
                }
                by_amplitude.push_back(h);
            }
            if (model == 0 && g.a > 0 && g.b < 0.3) {
                // The flux model at the preset: a motion of 10 gives a weaker fundamental
                // than one of 3, and a second harmonic over 14 dB above it; so a decaying
                // bass note's fundamental grows while its second harmonic falls back.
                EXPECT_LT(by_amplitude[3][0], by_amplitude[2][0]);
                EXPECT_GT(by_amplitude[3][1], 5 * by_amplitude[3][0]);
            }
        }
}

TEST(PickUp, SilentBeforeTheFirstGateThenSounds) {
    PickUp p;
    std::vector<float> before = p.render(4096);
    EXPECT_EQ(max_abs(before, 0, before.size()), 0.0f);
    p.gate = 0.005f; // below the gate threshold
    before = p.render(1024);
    EXPECT_EQ(max_abs(before, 0, before.size()), 0.0f);
    p.gate = 1;
    std::vector<float> after = p.render(4096);
    EXPECT_GT(rms(after, 1024, 2048), 1e-3);
    EXPECT_TRUE(all_finite(after));
}

TEST(PickUp, ConstantInputGivesNoOutput) {
    for (int model : {0, 1, 1001}) {
        SCOPED_TRACE(model);
        PickUp moving(44100, kPreset, model);
        moving.gate = 1;
        const double level = rms(moving.render(8192), 4096, 4096);
        ASSERT_GT(level, 1e-4);

        PickUp still(44100, kPreset, model);
        still.gate = 1;
        still.amplitude = 0;
        still.offset = 0.4f;
        std::vector<float> y = still.render(8192);
        // After the step onto the offset has passed, the tip at rest induces nothing.
        EXPECT_LT(max_abs(y, 2048, 6144), level * 1e-5);
    }
}

TEST(PickUp, SettingsAreLatchedAtTheNextNoteOn) {
    PickUp p;
    p.gate = 1;
    const double before = rms(p.render(8064), 4032, 4032); // whole periods
    // amp_out controller 100: 10^((100/128*30 - 6)/20).
    p.rig->send(7, 100);
    const double held = rms(p.render(4032), 0, 4032);
    EXPECT_NEAR(held / before, 1.0, 1e-4);

    p.gate = 0;
    p.render(504);
    p.gate = 1;
    const double after = rms(p.render(8064), 4032, 4032);
    const double expected = std::pow(10.0, (100.0 / 128.0 * 30.0 - 6.0) * 0.05) / 1.64295;
    EXPECT_NEAR(after / before, expected, expected * 1e-3);
}

TEST(PickUp, LevelFollowsTheKeyByAmpOutKbd) {
    PickUp low, high;
    for (PickUp* p : {&low, &high}) {
        p->rig->settings("amp_out_kbd 1");
        p->gate = 1;
    }
    high.pitch = 1; // one octave up
    const double a = rms(low.render(8192), 4096, 4096);
    const double b = rms(high.render(8192), 4096, 4096);
    EXPECT_NEAR(b / a, 2.0, 1e-4);
}

TEST(PickUp, ModelSwitchFadesOutSwitchesAndFadesIn) {
    const int fade = 441; // 10 ms at 44.1 kHz
    PickUp p, ref0(44100, kPreset, 0), ref1(44100, kPreset, 1);
    for (PickUp* x : {&p, &ref0, &ref1})
        x->gate = 1;
    for (PickUp* x : {&p, &ref0, &ref1})
        x->render(4096);

    p.rig->send(11, 1);
    std::vector<float> y = p.render(4096, 128);
    std::vector<float> r0 = ref0.render(4096, 128);
    std::vector<float> r1 = ref1.render(4096, 128);
    const float peak0 = max_abs(r0, 0, 4096), peak1 = max_abs(r1, 0, 4096);

    // Fade-out: model 0 under a linear weight from 1 to 0.
    for (int i = 0; i < fade; ++i)
        ASSERT_NEAR(y[i], r0[i] * (1.0f - static_cast<float>(i) / fade), peak0 * 1e-3) << i;
    // Through silence at 10 ms ...
    EXPECT_LT(max_abs(y, fade - 4, 8), 0.02f * peak0);
    // ... and after the fade-in exactly the second model.
    for (int i = 2 * fade + 2; i < 4096; ++i)
        ASSERT_NEAR(y[i], r1[i], peak1 * 1e-5) << i;
    EXPECT_EQ(p.rig->query(11), 1);
}

TEST(PickUp, SwitchingBackDuringTheFadeCancelsIt) {
    PickUp p, ref0;
    for (PickUp* x : {&p, &ref0}) {
        x->gate = 1;
        x->render(4096);
    }
    p.rig->send(11, 1);
    std::vector<float> faded = p.render(200, 200);
    std::vector<float> r0 = ref0.render(200, 200);
    EXPECT_LT(std::fabs(faded[199]), std::fabs(r0[199]));

    p.rig->send(11, 0);
    std::vector<float> y = p.render(2048);
    std::vector<float> r = ref0.render(2048);
    // The weight is back at 1 and model 0 runs on with its history: identical output.
    for (std::size_t i = 0; i < y.size(); ++i)
        ASSERT_EQ(y[i], r[i]) << i;
    EXPECT_EQ(p.rig->query(11), 0);
}

TEST(PickUp, ModelsFromSettingsTextAndEvents) {
    {
        PickUp p(44100, kPreset, 1001); // the third model, text only
        p.gate = 1;
        EXPECT_GT(rms(p.render(4096), 2048, 2048), 1e-4);
        EXPECT_EQ(p.rig->query(11), 127); // reported clamped to the controller range
    }
    {
        PickUp p(44100, kPreset, 5); // unknown: silence
        p.gate = 1;
        std::vector<float> y = p.render(4096);
        EXPECT_EQ(max_abs(y, 0, y.size()), 0.0f);
    }
    {
        PickUp p;
        p.rig->send(11, 5); // beyond the two models: the second one
        EXPECT_EQ(p.rig->query(11), 1);
    }
}

TEST(PickUp, AmpOutControllerZeroIsExactSilence) {
    PickUp p;
    p.rig->send(7, 0);
    EXPECT_EQ(p.rig->query(7), 0);
    p.gate = 1;
    std::vector<float> y = p.render(4096);
    EXPECT_EQ(max_abs(y, 0, y.size()), 0.0f);
}

TEST(PickUp, SettingsTextRoundTrip) {
    PickUp a(44100, "a -0.5 b 0.9 saturation 0.3 amp_in 0.2 amp_out 2 amp_out_kbd 0.5 model 1");
    const std::string text = a.rig->state_text();
    EXPECT_NE(text.find(" a           0.5\n"), std::string::npos) << text; // a negative "a" is its size
    EXPECT_NE(text.find(" model       1\n"), std::string::npos) << text;

    PickUp b(44100, "");
    KelTextReader reader(text);
    module_read_state(b.rig->dut, reader);
    EXPECT_EQ(b.rig->state_text(), text);
    for (int id : {1, 2, 3, 7, 8, 9, 11})
        EXPECT_EQ(b.rig->query(id), a.rig->query(id)) << id;
    EXPECT_EQ(b.rig->query(4), -1); // not a pickup setting

    // Queries use the event scales: amp_in 0.2 is -14 dB.
    EXPECT_EQ(a.rig->query(3), static_cast<int>((20 * std::log10(0.2f) + 30) * 5.3333335f + 0.5f));
    EXPECT_EQ(a.rig->query(9), 38);
}

TEST(PickUp, DamagedSettingsTextLeavesASaneVoice) {
    const char* texts[] = {
        "a nan b inf amp_in 1e38 amp_out 1e38 amp_out_kbd 1e30",
        "srate 0 model -2147483648",
        "srate -44100 b -3 a 99 saturation inf",
        "amp_in 1e30 amp_out -1e30 { model 1 } model",
        "model 99999999999999999999 srate 1e30 amp_out_kbd -1e9",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        PickUp p(44100, kPreset);
        p.rig->settings(text);
        p.gate = 1;
        p.pitch = 3;
        std::vector<float> y = p.render(4096, 37);
        EXPECT_TRUE(all_finite(y));
        for (int id : {1, 2, 3, 7, 8, 9, 11}) {
            const int c = p.rig->query(id);
            EXPECT_GE(c, 0);
            EXPECT_LE(c, 127);
        }
    }
}

TEST(PickUp, LevelIsTheSameAtEveryRate) {
    for (int model : {0, 1}) {
        SCOPED_TRACE(model);
        double reference = 0;
        for (float rate : kRates) {
            PickUp p(rate, kPreset, model);
            p.gate = 1;
            const int n = static_cast<int>(rate);
            const double level = rms(p.render(n), n / 2, n / 2);
            if (reference == 0) reference = level;
            EXPECT_NEAR(level / reference, 1.0, 0.02) << rate;

            // Built at 44.1 kHz and then told the new rate: the same again.
            PickUp moved(44100, kPreset, model);
            moved.rig->dut->set_sample_rate(moved.rig->dut, rate);
            moved.rate = rate;
            moved.gate = 1;
            EXPECT_NEAR(rms(moved.render(n), n / 2, n / 2) / reference, 1.0, 0.02) << rate;
        }
    }
}

TEST(PickUp, FiniteAndSilentAfterReleaseAtEveryRateAndBlockSize) {
    for (float rate : kRates)
        for (int block : kBlocks) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, block " << block);
            for (int model : {0, 1}) {
                PickUp p(rate, kPreset, model);
                p.gate = 1;
                std::vector<float> y = p.render(4096, block);
                EXPECT_TRUE(all_finite(y));
                EXPECT_GT(rms(y, 2048, 2048), 1e-4);
                // The fork stops: the output falls silent.
                p.amplitude = 0;
                p.gate = 0;
                std::vector<float> tail = p.render(4096, block);
                EXPECT_TRUE(all_finite(tail));
                EXPECT_LT(max_abs(tail, 3072, 1024), 1e-6f);
            }
        }
}

TEST(PickUp, RenderingAllocatesNothing) {
    PickUp p;
    p.gate = 1;
    Rig& rig = *p.rig;
    for (int i = 0; i < 1024; ++i)
        rig.in(1)[i] = std::sin(0.05f * i), rig.in(3)[i] = 1;
    mellora::test::AllocationCounter counter;
    for (int k = 0; k < 8; ++k)
        rig.run(1024);
    rig.send(11, 1);
    for (int k = 0; k < 8; ++k)
        rig.run(1024);
    EXPECT_EQ(counter.count(), 0u);
}

TEST(PickUp, PickUpsKeptInTheirLanesSoundAsPickUpsCopiedInEveryBlock) {
    // Two pickups rendered side by side, block after block, with their lanes kept between
    // blocks, against the same two copied into fresh lanes every block: they trade lanes,
    // render alone and move between paths of different widths, while their records are
    // written between blocks by a new rate, settings text, a reset, events that fade the
    // model and cancel the fade, and an overflow that clears the history.
    constexpr long kLength = 44100 / 2;
    struct Pair {
        voice_test::Rig rig{4, kLength};
        t_module* pick[2];
        Pair() {
            for (int p = 0; p < 2; ++p) {
                pick[p] = rig.add(pick_up_create("44100 512 1. 1. 0. 0. pick_up0"));
                const std::string text = std::string(kPreset) + " }";
                KelTextReader in(text);
                pick[p]->read_parameters(pick[p], in);
                rig.feed(2 * p + 1, pick[p], 1); // read from the lanes, not from here
                rig.feed(2 * p + 2, pick[p], 2);
                rig.feed(2 * p + 1, pick[p], 3);
            }
            voice_test::LaneShuffle::take_by_hand(rig, pick); // rendered below
            for (int p = 0; p < 2; ++p) {
                std::vector<float>& pitch = rig.signal(2 * p + 2);
                std::fill(pitch.begin(), pitch.end(), p == 0 ? 1.0f : -0.5f);
            }
        }
    };
    Pair kept, copied;
    t_pick_up_lane_group group;
    voice_test::LaneShuffle shuffle;
    // What writes a pickup's record between blocks, from a sample on, once each.
    auto text = [](t_module* m, const char* settings) {
        KelTextReader in(settings);
        m->read_parameters(m, in);
    };
    auto event = [](t_module* m, int id, int c) {
        t_message msg = make_int_message(m->id, id, c);
        m->receive_message(m, &msg);
    };
    const std::vector<std::pair<long, std::function<void(Pair&)>>> writers = {
        {2000, [](Pair& q) { q.pick[0]->set_sample_rate(q.pick[0], 48000); }},
        {7000, [&](Pair& q) { text(q.pick[1], "srate 32000 }"); }},
        {12000, [](Pair& q) { q.pick[0]->reset(q.pick[0]); }},
        {12500, [](Pair& q) { q.pick[1]->reset(q.pick[1]); }},
        {16000, [&](Pair& q) { event(q.pick[0], kPickUpModel, 1); }},
        {16100, [&](Pair& q) { event(q.pick[0], kPickUpModel, 0); }},
        {18000, [&](Pair& q) { event(q.pick[1], kPickUpModel, 1); }},
    };
    constexpr long kOverflowAt = 5000; // pickup 1 hears an infinite tip for a block
    std::size_t written = 0;
    bool overflowed = false;
    std::vector<float> heard[2][2]; // [kept or copied][pickup]
    alignas(64) static float x[1024 * voice_lanes::kMaxLanes], y[1024 * voice_lanes::kMaxLanes];
    long at = 0;
    for (int b = 0; at < kLength; ++b) {
        const voice_test::LaneShuffle::Block blk = shuffle.block(b, kLength - at);
        const int n = blk.n, count = blk.count;
        const voice_lanes::t_kernels& k = *blk.k;
        float v[2][1024];
        for (int i = 0; i < n; ++i)
            for (float* vp : v)
                vp[i] = shuffle.noise();
        const bool overflow = !overflowed && at >= kOverflowAt && count == 2;
        if (overflow) {
            overflowed = true;
            std::fill(v[1], v[1] + n, INFINITY);
        }
        for (; written < writers.size() && at >= writers[written].first; ++written) {
            writers[written].second(kept);
            writers[written].second(copied);
        }
        for (int w = 0; w < 2; ++w) {
            Pair& pair = w == 0 ? kept : copied;
            pair.rig.render(n, n); // the gates and pitches
            t_module* picks[2];
            for (int l = 0; l < count; ++l)
                picks[l] = pair.pick[blk.order[l]];
            for (int i = 0; i < n; ++i)
                for (int l = 0; l < k.lanes; ++l)
                    x[i * k.lanes + l] = l < count ? v[blk.order[l]][i] : 0.0f;
            // The kept lanes get the synth's hints, so that a pickup holding still in its
            // lane takes the short way; the copied ones none.
            voice_lanes::t_hint hints[2];
            voice_test::LaneShuffle::steady_hints(picks, count, n, 3, 2, hints);
            pick_up_render_lanes(picks, count, 0, n, n, x, y, k, w == 0 ? hints : nullptr, nullptr, nullptr,
                                 w == 0 ? &group : nullptr);
            voice_test::LaneShuffle::hear(blk, y, heard[w]);
        }
        at += n;
    }
    ASSERT_EQ(written, writers.size());
    ASSERT_TRUE(overflowed);
    for (int p = 0; p < 2; ++p) {
        SCOPED_TRACE(p);
        ASSERT_EQ(heard[0][p].size(), heard[1][p].size());
        EXPECT_GT(max_abs(heard[1][p], 0, heard[1][p].size()), 1e-3f);
        EXPECT_TRUE(
            std::all_of(heard[1][p].begin(), heard[1][p].end(), [](float s) { return std::isfinite(s); }));
        EXPECT_EQ(std::memcmp(heard[0][p].data(), heard[1][p].data(), sizeof(float) * heard[0][p].size()), 0);
    }
}

// A pickup with the instrument's preset in a rig whose source 1 gates it and source 2 is
// its pitch; its vibration comes from the lanes.
static t_module* held_pick_up(voice_test::Rig& rig) {
    t_module* p = rig.add(pick_up_create("44100 512 1. 1. 0. 0. pick_up0"));
    const std::string text = std::string(kPreset) + " }";
    KelTextReader in(text);
    p->read_parameters(p, in);
    rig.feed(1, p, 1); // read from the lanes, not from here
    rig.feed(2, p, 2);
    rig.feed(1, p, 3);
    return p;
}

TEST(PickUp, AParkedVoiceAloneSoundsAsOneAskedEveryBlock) {
    // A voice alone whose pickup held in its lane in the block before is run the parked
    // way: fork and pickup in one pass, through pick_up_render_lanes or its shortest way,
    // or, with no fork's run left to it, the pickup's lanes alone. The same voice asked
    // every block runs the general way. Block for block they must give the same output,
    // mix and answers, also when the vibration overflows the model for a block: the run
    // is silent, the mix takes nothing of it and the pickup's histories are cleared.
    constexpr int kBlocks = 16, kN = 64, kOverflowBlock = 6;
    for (voice_lanes::Path path : {voice_lanes::kSse2, voice_lanes::kAvx2, voice_lanes::kAvx512}) {
        const voice_lanes::t_kernels* k = voice_lanes::kernels(path);
        if (!k) continue;
        for (const bool with_fork : {true, false}) {
            SCOPED_TRACE(testing::Message() << k->name << (with_fork ? ", with its fork" : ", alone"));
            const int W = k->lanes;
            struct Voice {
                voice_test::Rig rig{2, kBlocks* kN};
                t_module* pick;
                t_pick_up_lane_group group;
                voice_lanes::t_fork_lanes fork{};
                std::vector<float> out, mix = std::vector<float>(kBlocks * kN);
                std::vector<int> answers; // per block: parked, then parkable
                bool parkable = false;
                Voice() {
                    pick = held_pick_up(rig);
                    rig.finish(pick);
                    pick->process = nullptr;
                    std::fill(rig.signal(1).begin(), rig.signal(1).end(), 1.0f); // the key held
                    for (std::size_t i = 0; i < mix.size(); ++i)
                        mix[i] = i % 3 == 0 ? -0.0f : 0.25f;
                }
            };
            Voice asked, parked, shortest;
            // The fork's lane 0 rings; its coefficients are those of four slow resonators.
            auto ring = [](voice_lanes::t_fork_lanes& f) {
                for (int r = 0; r < 4; ++r) {
                    const double theta = 0.013 * (r + 1), j = 1 / (1 + 1e-4);
                    f.gain[r][0] = 0.01 * (r + 1), f.a1[r][0] = -2 * std::cos(theta) * j,
                    f.a2[r][0] = (1 - 1e-4) * j;
                    f.y1[r][0] = 0.5 / (r + 1), f.y2[r][0] = 0.4 / (r + 1);
                }
            };
            ring(asked.fork), ring(parked.fork), ring(shortest.fork);
            voice_test::LaneShuffle noise;
            alignas(64) static float x[kN * voice_lanes::kMaxLanes], vibration[kN * voice_lanes::kMaxLanes],
                signal[kN * voice_lanes::kMaxLanes];
            for (int b = 0; b < kBlocks; ++b) {
                for (int i = 0; i < kN; ++i)
                    for (int l = 0; l < W; ++l) {
                        x[i * W + l] = l == 0 ? 1e-3f * noise.noise() : 0.0f;
                        if (!with_fork)
                            vibration[i * W + l] = b == kOverflowBlock && l == 0 ? INFINITY : x[i * W + l];
                    }
                for (Voice* v : {&asked, &parked, &shortest}) {
                    if (b == kOverflowBlock) v->fork.y1[0][0] = 1e300; // beyond any float
                    if (b == kOverflowBlock + 1) ring(v->fork);
                    v->rig.render(kN, kN);
                    voice_lanes::t_hint hint;
                    voice_test::LaneShuffle::steady_hints(&v->pick, 1, kN, 3, 2, &hint);
                    const bool park = v != &asked && v->parkable;
                    const t_fork_run run{&v->fork, x, vibration};
                    float* mix = v->mix.data() + b * kN;
                    if (!(park && v == &shortest && with_fork &&
                          pick_up_render_alone_parked(v->pick, v->group, run, *k, kN, mix, true,
                                                      &v->parkable)))
                        pick_up_render_lanes(&v->pick, 1, 0, kN, kN, vibration, signal, *k, &hint, mix,
                                             nullptr, &v->group, with_fork ? &run : nullptr,
                                             {&v->parkable, park});
                    const float* out = module_output(v->pick, 1);
                    v->out.insert(v->out.end(), out, out + kN);
                    v->answers.push_back(park), v->answers.push_back(v->parkable);
                }
                ASSERT_TRUE(b != kOverflowBlock || (parked.answers.end()[-2] && shortest.answers.end()[-2]))
                    << "the overflow meets the parked way";
            }
            EXPECT_GT(std::count(parked.answers.begin(), parked.answers.end(), 1), kBlocks)
                << "mostly parked";
            for (const Voice* v : {&asked, &parked, &shortest}) {
                const auto at = [&](int b) { return v->out.begin() + b * kN; };
                EXPECT_TRUE(
                    std::all_of(at(kOverflowBlock), at(kOverflowBlock + 1), [](float s) { return s == 0; }));
                EXPECT_TRUE(
                    std::all_of(v->out.begin(), v->out.end(), [](float s) { return std::isfinite(s); }));
                EXPECT_GT(max_abs(v->out, (kOverflowBlock + 2) * kN, (kBlocks - kOverflowBlock - 2) * kN),
                          1e-6f)
                    << "it sounds again";
            }
            for (const Voice* v : {&parked, &shortest}) {
                EXPECT_EQ(std::memcmp(asked.out.data(), v->out.data(), sizeof(float) * asked.out.size()), 0);
                EXPECT_EQ(std::memcmp(asked.mix.data(), v->mix.data(), sizeof(float) * asked.mix.size()), 0);
                EXPECT_EQ(v->answers, shortest.answers);
                // Only the parked ones' answers say they were parked.
                for (int b = 0; b < kBlocks; ++b)
                    EXPECT_EQ(asked.answers[2 * b + 1], v->answers[2 * b + 1]) << b;
            }
        }
    }
}

TEST(PickUp, AParkedGroupWhoseLaneOverflowsSoundsAsOneAskedEveryBlock) {
    // Two pickups held side by side in one lane group, parked, and the same two asked
    // every block; for one block the first hears an infinite tip. Block for block both
    // groups must sound alike: the first silent for that block, the second on as before.
    constexpr int kBlocks = 12, kN = 64, kOverflowBlock = 5;
    for (voice_lanes::Path path : {voice_lanes::kSse2, voice_lanes::kAvx2, voice_lanes::kAvx512}) {
        const voice_lanes::t_kernels* k = voice_lanes::kernels(path);
        if (!k) continue;
        SCOPED_TRACE(k->name);
        const int W = k->lanes;
        struct Group {
            voice_test::Rig rig{2, kBlocks* kN};
            t_module* pick[2];
            t_pick_up_lane_group group;
            std::vector<float> out[2], mix = std::vector<float>(kBlocks * kN, 0.5f);
            std::vector<int> parked;
            bool parkable = false;
            Group() {
                for (t_module*& p : pick)
                    p = held_pick_up(rig);
                rig.finish({pick[0], pick[1]});
                for (t_module* p : pick)
                    p->process = nullptr;
                std::fill(rig.signal(1).begin(), rig.signal(1).end(), 1.0f); // the keys held
            }
        };
        Group asked, parked;
        voice_test::LaneShuffle noise;
        alignas(64) static float x[kN * voice_lanes::kMaxLanes], y[kN * voice_lanes::kMaxLanes];
        for (int b = 0; b < kBlocks; ++b) {
            for (int i = 0; i < kN; ++i)
                for (int l = 0; l < W; ++l)
                    x[i * W + l] = l == 0 && b == kOverflowBlock ? INFINITY
                                   : l < 2                       ? 0.1f * noise.noise()
                                                                 : 0.0f;
            for (Group* g : {&asked, &parked}) {
                g->rig.render(kN, kN);
                voice_lanes::t_hint hints[2];
                voice_test::LaneShuffle::steady_hints(g->pick, 2, kN, 3, 2, hints);
                const bool park = g == &parked && g->parkable;
                pick_up_render_lanes(g->pick, 2, 0, kN, kN, x, y, *k, hints, g->mix.data() + b * kN, nullptr,
                                     &g->group, nullptr, {&g->parkable, park});
                for (int p = 0; p < 2; ++p) // (their own outputs may share a buffer here)
                    for (int i = 0; i < kN; ++i)
                        g->out[p].push_back(y[i * W + p]);
                g->parked.push_back(park);
            }
        }
        ASSERT_TRUE(parked.parked[kOverflowBlock]) << "the overflow meets the parked way";
        const auto block = [](const std::vector<float>& v, int b) {
            return std::vector<float>(v.begin() + b * kN, v.begin() + (b + 1) * kN);
        };
        EXPECT_EQ(max_abs(block(parked.out[0], kOverflowBlock), 0, kN), 0.0f);
        EXPECT_GT(max_abs(block(parked.out[1], kOverflowBlock), 0, kN), 1e-6f);
        for (int p = 0; p < 2; ++p)
            EXPECT_EQ(
                std::memcmp(asked.out[p].data(), parked.out[p].data(), sizeof(float) * asked.out[p].size()),
                0)
                << p;
        EXPECT_EQ(std::memcmp(asked.mix.data(), parked.mix.data(), sizeof(float) * asked.mix.size()), 0);
    }
}
