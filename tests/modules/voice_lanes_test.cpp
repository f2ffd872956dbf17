// The voice lanes' helpers that every module's control and the mix lean on: the gate
// edge searches, and the way a lane group's rows come out of the lanes into single
// voices and into the mix.
#include <gtest/gtest.h>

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

TEST(VoiceLanes, EveryPathTakesTheLanesOutAndMixesThemVoiceByVoice) {
    const int at = 5;
    for (voice_lanes::Path path : {voice_lanes::kSse2, voice_lanes::kAvx2, voice_lanes::kAvx512}) {
        const voice_lanes::t_kernels* k = voice_lanes::kernels(path);
        if (!k) continue; // not on this processor
        const int W = k->lanes;
        for (int n : {1, W - 1, W, 3 * W + 2, 64}) {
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
                    for (int l = 0; l < W; ++l) {
                        const std::vector<float>& o = outs[static_cast<size_t>(l)];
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

} // namespace
