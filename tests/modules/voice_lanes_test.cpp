// The voice lanes' helpers that every module's control and the mix lean on: the gate
// edge searches, and the way a lane group's rows come out of the lanes into single
// voices and into the mix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "modules/voice_lanes.h"

namespace {

TEST(VoiceLanes, EdgeSearchesFindTheFirstSampleOnTheOtherSide) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float threshold = 0.1f;
    // Every start and end over buffers whose crossing sits at each place of a group of
    // eight, both ways, plus values exactly at the threshold and NaN, which is "not above"
    // only.
    constexpr int kSize = 19;
    std::vector<std::vector<float>> buffers = {
        std::vector<float>(kSize, 0.1f),
        {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.2f, 0, 0, 0, 0, 0, 0, 0, 0},
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, nan, 1, 1, 1, 1, 1, 1, 1},
    };
    for (int c = 0; c <= kSize; ++c)
        for (float before : {0.0f, 1.0f}) {
            std::vector<float> b(kSize, before);
            for (int i = c; i < kSize; ++i)
                b[static_cast<size_t>(i)] = 1.0f - before;
            buffers.push_back(b);
        }
    auto reference = [](const std::vector<float>& b, int a, int to, auto test) {
        for (int i = a; i < to; ++i)
            if (test(b[i])) return i;
        return to;
    };
    for (size_t k = 0; k < buffers.size(); ++k) {
        const std::vector<float>& b = buffers[k];
        const int size = static_cast<int>(b.size());
        for (int a = 0; a <= size; ++a)
            for (int to = a; to <= size; ++to) {
                SCOPED_TRACE(testing::Message() << "buffer " << k << " [" << a << ", " << to << ")");
                EXPECT_EQ(voice_lanes::first_above(b.data(), a, to, threshold),
                          reference(b, a, to, [&](float v) { return v > threshold; }));
                EXPECT_EQ(voice_lanes::first_not_above(b.data(), a, to, threshold),
                          reference(b, a, to, [&](float v) { return !(v > threshold); }));
                EXPECT_EQ(voice_lanes::first_below(b.data(), a, to, threshold),
                          reference(b, a, to, [&](float v) { return v < threshold; }));
            }
    }
}

// Rows of `lanes` floats per sample, voice l of sample j big or tiny by turns and of
// either sign, so that adding the voices in another order rounds differently somewhere.
std::vector<float> rows(int lanes, int n) {
    std::vector<float> soa(static_cast<size_t>(lanes * n));
    for (int j = 0; j < n; ++j)
        for (int l = 0; l < lanes; ++l)
            soa[static_cast<size_t>(j * lanes + l)] =
                (l % 2 ? 1e-7f * static_cast<float>(j + 3) : 0.3f + 0.01f * static_cast<float>(l)) *
                ((j + l) % 3 ? 1.0f : -1.0f);
    return soa;
}

// The tables of two lanes this processor runs.
std::vector<const voice_lanes::t_kernels*> pair_tables() {
    std::vector<const voice_lanes::t_kernels*> tables = {&voice_lanes::kPairKernels};
    if (voice_lanes::kernels(voice_lanes::kAvx2)) tables.push_back(&voice_lanes::kAvx2PairKernels);
    return tables;
}

TEST(VoiceLanes, EveryPathTakesTheLanesOutAndMixesThemVoiceByVoice) {
    const int at = 5;
    for (const voice_lanes::t_kernels* k :
         {voice_lanes::kernels(voice_lanes::kSse2), voice_lanes::kernels(voice_lanes::kAvx2),
          voice_lanes::kernels(voice_lanes::kAvx512), &voice_lanes::kPairKernels,
          voice_lanes::kernels(voice_lanes::kAvx2) ? &voice_lanes::kAvx2PairKernels : nullptr}) {
        if (!k) continue; // not on this processor
        const int W = k->lanes;
        for (int n : {1, W - 1, W, 3 * W + 2, 13, 64}) {
            const std::vector<float> soa = rows(W, n);
            if (n == 64) {
                bool order_shows = false;
                for (int j = 0; j < n; ++j) {
                    float forward = 0.25f, backward = 0.25f;
                    for (int l = 0; l < W; ++l)
                        forward = forward + soa[static_cast<size_t>(j * W + l)];
                    for (int l = W - 1; l >= 0; --l)
                        backward = backward + soa[static_cast<size_t>(j * W + l)];
                    order_shows = order_shows || forward != backward;
                }
                ASSERT_TRUE(order_shows) << "the rows tell one order of additions from another";
            }
            for (int count : {1, W / 2 + 1, W})
                for (bool own : {false, true}) {
                    SCOPED_TRACE(testing::Message() << k->name << " n " << n << " voices " << count
                                                    << (own ? " own outputs" : ""));
                    std::vector<std::vector<float>> outs(
                        static_cast<size_t>(W), std::vector<float>(static_cast<size_t>(at + n), -9.0f));
                    float* out[voice_lanes::kMaxLanes] = {};
                    // Only every other voice asks for its own output.
                    for (int l = 0; l < count; ++l)
                        if (own && l % 2 == 0) out[l] = outs[static_cast<size_t>(l)].data();
                    std::vector<float> mix(static_cast<size_t>(at + n), 0.25f);
                    k->deinterleave(soa.data(), n, out, count, at, mix.data());
                    for (int j = 0; j < n; ++j) {
                        float expected = 0.25f;
                        for (int l = 0; l < count; ++l)
                            expected = expected + soa[static_cast<size_t>(j * W + l)];
                        ASSERT_EQ(std::memcmp(&mix[static_cast<size_t>(at + j)], &expected, sizeof expected),
                                  0)
                            << "sample " << j;
                    }
                    // The same outputs again without a mix (a module's own outputs alone).
                    std::vector<std::vector<float>> with_mix = outs;
                    for (int l = 0; l < count; ++l)
                        if (out[l]) {
                            std::fill(outs[static_cast<size_t>(l)].begin(),
                                      outs[static_cast<size_t>(l)].end(), -9.0f);
                            out[l] = outs[static_cast<size_t>(l)].data();
                        }
                    k->deinterleave(soa.data(), n, out, count, at, nullptr);
                    for (const auto* got : {&with_mix, &outs})
                        for (int l = 0; l < W; ++l) {
                            const std::vector<float>& o = (*got)[static_cast<size_t>(l)];
                            for (int j = 0; j < at + n; ++j) {
                                const float expected =
                                    out[l] && j >= at ? soa[static_cast<size_t>((j - at) * W + l)] : -9.0f;
                                ASSERT_EQ(o[static_cast<size_t>(j)], expected)
                                    << "voice " << l << " sample " << j;
                            }
                        }
                }
        }
    }
}

// The noise in every lane: written, added onto what the rows hold, or added onto itself,
// sample by sample, whatever the table and the length (odd ones end on a lone sample).
TEST(VoiceLanes, EveryTableSpreadsTheNoiseIntoEveryLane) {
    std::vector<const voice_lanes::t_kernels*> tables = pair_tables();
    for (voice_lanes::Path p : {voice_lanes::kSse2, voice_lanes::kAvx2, voice_lanes::kAvx512})
        if (const voice_lanes::t_kernels* k = voice_lanes::kernels(p)) tables.push_back(k);
    for (const voice_lanes::t_kernels* k : tables) {
        const int W = k->lanes;
        for (int n : {1, 2, 3, 37}) {
            SCOPED_TRACE(testing::Message() << k->name << " n " << n);
            std::vector<float> noise(static_cast<size_t>(n));
            for (int j = 0; j < n; ++j)
                noise[static_cast<size_t>(j)] = 1e-18f * static_cast<float>(j % 7 - 3) + 1e-19f * j;
            auto held = [&](int j, int l) { return 0.1f * static_cast<float>(l + 1) - 0.03f * j; };
            std::vector<float> spread(static_cast<size_t>(n * W + 1), 5.0f), onto(spread), added(spread);
            for (int j = 0; j < n; ++j)
                for (int l = 0; l < W; ++l)
                    added[static_cast<size_t>(j * W + l)] = held(j, l);
            k->spread(noise.data(), n, spread.data());
            k->add_spread[1](noise.data(), n, onto.data());
            k->add_spread[0](noise.data(), n, added.data());
            for (int j = 0; j < n; ++j)
                for (int l = 0; l < W; ++l) {
                    const size_t at = static_cast<size_t>(j * W + l);
                    const float x = noise[static_cast<size_t>(j)], twice = x + x, plus = held(j, l) + x;
                    ASSERT_EQ(std::memcmp(&spread[at], &x, sizeof x), 0) << "spread, sample " << j;
                    ASSERT_EQ(std::memcmp(&onto[at], &twice, sizeof x), 0) << "onto the noise, sample " << j;
                    ASSERT_EQ(std::memcmp(&added[at], &plus, sizeof x), 0) << "added, sample " << j;
                }
            const size_t end = static_cast<size_t>(n * W);
            EXPECT_EQ(spread[end], 5.0f) << "nothing past the rows";
            EXPECT_EQ(onto[end], 5.0f) << "nothing past the rows";
            EXPECT_EQ(added[end], 5.0f) << "nothing past the rows";
        }
    }
}

// The kernels of one table of two lanes against the baseline's four.
void two_lanes_match_the_baseline(const voice_lanes::t_kernels& pair) {
    const voice_lanes::t_kernels& wide = voice_lanes::kSse2Kernels;
    ASSERT_EQ(pair.lanes, 2);
    constexpr int n = 37; // odd: the fork's last sample runs alone
    std::vector<float> noise(n);
    for (int j = 0; j < n; ++j)
        noise[static_cast<size_t>(j)] = 1e-18f * static_cast<float>(j % 7 - 3);
    // Sample j of lane l, the same for both widths.
    auto input = [](int j, int l) {
        return std::sin(0.3f * static_cast<float>(j) + static_cast<float>(l)) * (l ? 0.5f : 1.5f);
    };
    auto rows_of = [&](int W) {
        std::vector<float> x(static_cast<size_t>(n * W));
        for (int j = 0; j < n; ++j)
            for (int l = 0; l < W; ++l)
                x[static_cast<size_t>(j * W + l)] = input(j, l);
        return x;
    };
    auto same_lanes = [&](const std::vector<float>& a, int wa, const std::vector<float>& b, int wb,
                          const char* what) {
        for (int j = 0; j < n; ++j)
            for (int l = 0; l < 2; ++l)
                ASSERT_EQ(std::memcmp(&a[static_cast<size_t>(j * wa + l)],
                                      &b[static_cast<size_t>(j * wb + l)], sizeof(float)),
                          0)
                    << what << " sample " << j << " lane " << l;
    };
    auto same_state = [](const auto* a, const auto* b, const char* what) {
        EXPECT_EQ(std::memcmp(a, b, 2 * sizeof(*a)), 0) << what;
    };

    for (bool onto_noise : {false, true}) {
        voice_lanes::t_mallet_lanes mw{}, mp{};
        for (auto* L : {&mw, &mp})
            for (int l = 0; l < 2; ++l) {
                for (int s = 0; s < 4; ++s)
                    L->s[s][l] = 0.1f * static_cast<float>(s + 1 + l);
                L->g12[l] = 0.2f, L->k12[l] = -0.8f + 0.05f * static_cast<float>(l);
                L->g34[l] = 0.6f, L->k34[l] = -0.4f;
                L->u0[l] = 0.7f;
                L->asleep[l] = l ? -1 : 0;
            }
        std::vector<float> xw = rows_of(4), xp = rows_of(2);
        wide.mallet[onto_noise](mw, noise.data(), n, xw.data());
        pair.mallet[onto_noise](mp, noise.data(), n, xp.data());
        same_lanes(xw, 4, xp, 2, "mallet");
        for (int s = 0; s < 4; ++s)
            same_state(mw.s[s], mp.s[s], "mallet stages");
    }
    // Both voices' dampers awake, and one voice alone (the other lane asleep), which
    // two lanes run on a way of its own.
    for (bool second_asleep : {false, true}) {
        SCOPED_TRACE(second_asleep ? "the second damper asleep" : "both dampers awake");
        voice_lanes::t_damper_lanes dw{}, dp{};
        for (auto* L : {&dw, &dp})
            for (int l = 0; l < 2; ++l) {
                L->e1[l] = 0.3f, L->e2[l] = 0.2f * static_cast<float>(l + 1), L->z1[l] = 0.1f,
                L->z2[l] = -0.1f;
                L->eg[l] = 0.1f, L->ef[l] = -0.9f, L->ng[l] = 0.5f, L->nf[l] = -0.5f;
                L->u0[l] = 0.4f;
                L->random[l] = 12345u + 77u * static_cast<uint32_t>(l);
                L->asleep[l] = l == 1 && second_asleep ? -1 : 0;
            }
        std::vector<float> xw = rows_of(4), xp = rows_of(2);
        wide.damper(dw, noise.data(), n, xw.data());
        pair.damper(dp, noise.data(), n, xp.data());
        same_lanes(xw, 4, xp, 2, "damper");
        same_state(dw.e1, dp.e1, "damper envelope");
        same_state(dw.e2, dp.e2, "damper envelope");
        same_state(dw.z1, dp.z1, "damper noise");
        same_state(dw.z2, dp.z2, "damper noise");
        same_state(dw.random, dp.random, "damper generator");
    }
    for (bool tail : {false, true}) {
        voice_lanes::t_fork_lanes fw{}, fp{};
        for (auto* L : {&fw, &fp})
            for (int l = 0; l < 2; ++l) {
                for (int r = 0; r < 4; ++r) {
                    const double theta = 0.01 * (r + 1) * (l + 1), j = 1 / (1 + 1e-4);
                    L->gain[r][l] = 0.01 * (r + 1), L->a1[r][l] = -2 * std::cos(theta) * j;
                    L->a2[r][l] = (1 - 1e-4) * j;
                    L->y1[r][l] = 0.5 / (r + 1), L->y2[r][l] = 0.4 / (r + 1);
                }
                for (int r = 0; r < 3; ++r) {
                    L->ta1[r][l] = -2 * std::cos(0.02 * (r + 1)) * 0.999, L->ta2[r][l] = 0.998;
                    L->ty1[r][l] = 0.2, L->ty2[r][l] = 0.19;
                }
                L->tail[l] = l ? 0 : -1;
                L->x1[l] = 0.1f, L->x2[l] = -0.1f;
            }
        const std::vector<float> xw = rows_of(4), xp = rows_of(2);
        std::vector<float> fwide(static_cast<size_t>(4 * n)), fpair(static_cast<size_t>(2 * n));
        wide.fork(fw, tail, xw.data(), n, fwide.data());
        pair.fork(fp, tail, xp.data(), n, fpair.data());
        same_lanes(fwide, 4, fpair, 2, tail ? "fork with a tail" : "fork");
        for (int r = 0; r < 4; ++r)
            same_state(fw.y1[r], fp.y1[r], "fork states"), same_state(fw.y2[r], fp.y2[r], "fork states");
        same_state(fw.x1, fp.x1, "fork input");
    }
    for (int model = 0; model < voice_lanes::kModelKernels; ++model)
        for (bool fading : {false, true}) {
            voice_lanes::t_pick_up_lanes pw{}, pp{};
            for (auto* L : {&pw, &pp})
                for (int l = 0; l < 2; ++l) {
                    L->gain_in[l] = 0.05f, L->symmetry[l] = 0.9f + 0.1f * static_cast<float>(l);
                    L->inv_distance[l] = 1 / 1.2f, L->distance2[l] = 1.44f, L->gain_out[l] = 3;
                    L->filter_b[l] = 0.03f, L->filter_a[l] = 0.94f, L->rate[l] = 44100, L->weight[l] = 1;
                    L->s_prev[l] = 0.01f, L->u_prev[l] = 0.02f, L->n_prev[l] = 0.03f;
                }
            const std::vector<float> xw = rows_of(4), xp = rows_of(2);
            std::vector<float> ww(static_cast<size_t>(4 * n)), wp(static_cast<size_t>(2 * n));
            for (int j = 0; j < n; ++j)
                for (int l = 0; l < 4; ++l) {
                    const float w = 1 - static_cast<float>(j) / n;
                    ww[static_cast<size_t>(j * 4 + l)] = w;
                    if (l < 2) wp[static_cast<size_t>(j * 2 + l)] = w;
                }
            std::vector<float> yw(static_cast<size_t>(4 * n)), yp(static_cast<size_t>(2 * n));
            wide.pick_up[model](pw, xw.data(), n, fading ? ww.data() : nullptr, yw.data());
            pair.pick_up[model](pp, xp.data(), n, fading ? wp.data() : nullptr, yp.data());
            SCOPED_TRACE(testing::Message() << "pickup model kernel " << model << (fading ? ", fading" : ""));
            same_lanes(yw, 4, yp, 2, "pickup");
            same_state(pw.s_prev, pp.s_prev, "pickup history");
            same_state(pw.n_prev, pp.n_prev, "pickup history");
        }
}

// One or two voices run in a group of two lanes, built for the baseline and, where the
// processor runs it, for AVX2; every kernel of both must give them the bits the
// baseline's four lanes give the same voices. States and coefficients as a struck voice
// has them: resonators near the unit circle, a ringing tail, mallet and damper stages
// awake and asleep.
TEST(VoiceLanes, TwoLanesGiveTheBitsOfTheBaseline) {
    for (const voice_lanes::t_kernels* two : pair_tables()) {
        SCOPED_TRACE(two->name);
        two_lanes_match_the_baseline(*two);
    }
}

} // namespace

namespace {

// A voice alone runs its fork and its flux pickup in one pass, straight into its output
// and the mix; that pass must give the bits of the fork's kernel, then the pickup's, then
// deinterleave, on every table, for lengths that end inside and on the edge of its turns
// of two and four and its runs of eight, and up to the end of its buffers. The other
// lanes hold other voices, which the pass must not mix in. An excitation that overflows
// the pickup leaves the run silent, as the pickup's caller makes it: zeros out, and
// nothing but zeros onto the mix. An excitation that is the noise twice is read from the
// noise, for lengths of every kind.
TEST(VoiceLanes, AVoiceAloneInOnePassGivesTheBitsOfItsForkThenItsPickUp) {
    std::vector<const voice_lanes::t_kernels*> tables = pair_tables();
    for (voice_lanes::Path path : {voice_lanes::kSse2, voice_lanes::kAvx2, voice_lanes::kAvx512})
        if (const voice_lanes::t_kernels* k = voice_lanes::kernels(path)) tables.push_back(k);
    struct Case {
        int n;
        bool with_output, overflow, from_noise;
    };
    std::vector<Case> cases;
    for (int n : {1, 2, 7, 8, 9, 37, voice_lanes::kChunk - 1, voice_lanes::kChunk, voice_lanes::kChunk + 9})
        cases.push_back({n, true, false, false}), cases.push_back({n, true, false, true});
    cases.push_back({64, false, false, false});
    cases.push_back({37, true, true, false});
    for (const voice_lanes::t_kernels* k : tables)
        for (const Case& c : cases) {
            const int n = c.n;
            SCOPED_TRACE(testing::Message()
                         << k->name << ", " << n << " samples"
                         << (c.with_output ? "" : ", into the mix alone")
                         << (c.overflow ? ", overflowing" : "") << (c.from_noise ? ", the noise twice" : ""));
            const int W = k->lanes;
            voice_lanes::t_fork_lanes fork{};
            voice_lanes::t_pick_up_lanes pick_up{};
            for (int l = 0; l < W; ++l) {
                for (int r = 0; r < 4; ++r) {
                    const double theta = 0.013 * (r + 1) * (l + 1), j = 1 / (1 + 1e-4);
                    fork.gain[r][l] = 0.01 * (r + 1), fork.a1[r][l] = -2 * std::cos(theta) * j;
                    fork.a2[r][l] = (1 - 1e-4) * j;
                    fork.y1[r][l] = 0.5 / (r + 1 + l), fork.y2[r][l] = 0.4 / (r + 1 + l);
                }
                fork.x1[l] = 0.1f, fork.x2[l] = -0.1f;
                pick_up.gain_in[l] = 0.05f, pick_up.symmetry[l] = 0.9f + 0.1f * static_cast<float>(l);
                pick_up.inv_distance[l] = 1 / 1.2f, pick_up.distance2[l] = 1.44f;
                pick_up.gain_out[l] = 3, pick_up.filter_b[l] = 0.03f, pick_up.filter_a[l] = 0.94f;
                pick_up.rate[l] = 44100, pick_up.weight[l] = 0.8f;
                pick_up.s_prev[l] = 0.01f, pick_up.u_prev[l] = 0.02f, pick_up.n_prev[l] = 0.03f;
            }
            std::vector<float> x = rows(W, n), noise(static_cast<size_t>(n));
            if (c.overflow) x[static_cast<size_t>((n / 2) * W)] = 3e38f;
            if (c.from_noise) {
                // The rows as the parked mallet writes them onto silent dampers.
                for (int j = 0; j < n; ++j) {
                    const float v =
                        0.25f * std::sin(0.7f * static_cast<float>(j)) + 1e-3f * static_cast<float>(j % 5);
                    noise[static_cast<size_t>(j)] = v;
                    for (int l = 0; l < W; ++l)
                        x[static_cast<size_t>(j * W + l)] = v + v;
                }
            }
            std::vector<float> mix_before(static_cast<size_t>(n));
            for (int j = 0; j < n; ++j)
                mix_before[static_cast<size_t>(j)] =
                    j % 4 == 0 ? -0.0f : 0.2f * static_cast<float>(j % 7) - 0.5f;
            // Apart: the fork, the pickup, then the caller's silencing and the lane into place.
            voice_lanes::t_fork_lanes fork_apart = fork;
            voice_lanes::t_pick_up_lanes pick_up_apart = pick_up;
            std::vector<float> f_apart(x.size()), p_apart(x.size());
            k->fork(fork_apart, false, x.data(), n, f_apart.data());
            k->pick_up[voice_lanes::kFlux](pick_up_apart, f_apart.data(), n, nullptr, p_apart.data());
            const bool overflowed = !std::isfinite(pick_up_apart.s_prev[0]) ||
                                    !std::isfinite(pick_up_apart.u_prev[0]) ||
                                    !std::isfinite(pick_up_apart.n_prev[0]);
            ASSERT_EQ(overflowed, c.overflow);
            if (overflowed)
                for (int j = 0; j < n; ++j)
                    p_apart[static_cast<size_t>(j * W)] = 0;
            std::vector<float> out_apart(static_cast<size_t>(n), 7.0f), mix_apart = mix_before;
            float* outs_apart[] = {c.with_output ? out_apart.data() : nullptr};
            k->deinterleave(p_apart.data(), n, outs_apart, 1, 0, mix_apart.data());
            // In one pass.
            std::vector<float> out(static_cast<size_t>(n), 7.0f), mix = mix_before;
            k->solo_fork_flux(fork, pick_up, c.from_noise ? nullptr : x.data(), noise.data(), n,
                              c.with_output ? out.data() : nullptr, mix.data());
            for (int j = 0; j < n; ++j) {
                const size_t at = static_cast<size_t>(j);
                ASSERT_EQ(std::memcmp(&out[at], &out_apart[at], sizeof(float)), 0) << "output, sample " << j;
                ASSERT_EQ(std::memcmp(&mix[at], &mix_apart[at], sizeof(float)), 0) << "mix, sample " << j;
            }
            for (int r = 0; r < 4; ++r) {
                EXPECT_EQ(fork.y1[r][0], fork_apart.y1[r][0]) << "resonator " << r;
                EXPECT_EQ(fork.y2[r][0], fork_apart.y2[r][0]) << "resonator " << r;
            }
            EXPECT_EQ(fork.x1[0], fork_apart.x1[0]);
            EXPECT_EQ(fork.x2[0], fork_apart.x2[0]);
            const auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
            EXPECT_TRUE(same(pick_up.s_prev[0], pick_up_apart.s_prev[0]));
            EXPECT_TRUE(same(pick_up.u_prev[0], pick_up_apart.u_prev[0]));
            EXPECT_TRUE(same(pick_up.n_prev[0], pick_up_apart.n_prev[0]));
        }
}

} // namespace

namespace {

// A voice taken over by a new key rings its old note in the tail beside it. Wherever
// that lane sits in a group, every lane of the group sounds as it does alone in a group
// of two: the ringing one with its tail, the others without (the halves of a group where
// nothing rings skip the tail).
TEST(VoiceLanes, ATailRingingInOneLaneLeavesEveryOtherLaneAsItWas) {
    std::vector<const voice_lanes::t_kernels*> tables;
    for (voice_lanes::Path path : {voice_lanes::kSse2, voice_lanes::kAvx2, voice_lanes::kAvx512})
        if (const voice_lanes::t_kernels* k = voice_lanes::kernels(path)) tables.push_back(k);
    constexpr int n = 37;
    // Lane l's voice, whichever lane it takes: its resonators, and a tail when it rings.
    auto voice = [](voice_lanes::t_fork_lanes& L, int at, int l, bool ringing) {
        for (int r = 0; r < 4; ++r) {
            const double theta = 0.011 * (r + 1) * (l + 1), j = 1 / (1 + 1e-4);
            L.gain[r][at] = 0.01 * (r + 1), L.a1[r][at] = -2 * std::cos(theta) * j;
            L.a2[r][at] = (1 - 1e-4) * j, L.y1[r][at] = 0.5 / (r + 1 + l), L.y2[r][at] = 0.4 / (r + 1 + l);
        }
        for (int r = 0; r < 3; ++r) {
            L.ta1[r][at] = ringing ? -2 * std::cos(0.02 * (r + 1)) * 0.999 : 0;
            L.ta2[r][at] = ringing ? 0.998 : 0;
            L.ty1[r][at] = ringing ? 0.2 : 0, L.ty2[r][at] = ringing ? 0.19 : 0;
        }
        L.tail[at] = ringing ? -1 : 0;
        L.x1[at] = 0.1f, L.x2[at] = -0.1f;
    };
    for (const voice_lanes::t_kernels* k : tables) {
        const int W = k->lanes;
        const std::vector<float> x = rows(W, n);
        for (int ringing = 0; ringing < W; ++ringing) {
            SCOPED_TRACE(testing::Message() << k->name << ", lane " << ringing << " rings");
            voice_lanes::t_fork_lanes group{};
            for (int l = 0; l < W; ++l)
                voice(group, l, l, l == ringing);
            std::vector<float> f(x.size());
            k->fork(group, true, x.data(), n, f.data());
            for (int l = 0; l < W; ++l) {
                voice_lanes::t_fork_lanes alone{};
                voice(alone, 0, l, l == ringing);
                std::vector<float> xa(static_cast<size_t>(2 * n)), fa(xa.size());
                for (int j = 0; j < n; ++j)
                    xa[static_cast<size_t>(2 * j)] = x[static_cast<size_t>(j * W + l)];
                voice_lanes::kPairKernels.fork(alone, l == ringing, xa.data(), n, fa.data());
                for (int j = 0; j < n; ++j)
                    ASSERT_EQ(std::memcmp(&f[static_cast<size_t>(j * W + l)], &fa[static_cast<size_t>(2 * j)],
                                          sizeof(float)),
                              0)
                        << "lane " << l << ", sample " << j;
            }
        }
    }
}

} // namespace
