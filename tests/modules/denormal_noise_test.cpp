// The shared anti-denormal table.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "modules/denormal_noise.h"

namespace {
std::array<float, 128> table() {
    std::array<float, 128> t;
    for (std::size_t i = 0; i < t.size(); ++i)
        t[i] = denormal_noise::g_table[i].load();
    return t;
}

struct RestoreTimeSeed {
    ~RestoreTimeSeed() {
        denormal_noise::set_fixed_seed(0);
        denormal_noise::fill_default();
    }
};
} // namespace

TEST(DenormalNoise, EveryEntryIsTinyNonZeroAndNotDenormal) {
    RestoreTimeSeed restore;
    for (uint32_t seed : {1u, 2u, 12345u, 0xffffffffu, 0u}) {
        SCOPED_TRACE(seed);
        denormal_noise::fill(seed);
        int positive = 0;
        for (float x : denormal_noise::g_table) {
            EXPECT_EQ(std::fpclassify(x), FP_NORMAL) << x;
            EXPECT_GE(std::fabs(x), 1e-30f);
            EXPECT_LE(std::fabs(x), 5.01e-21f);
            positive += x > 0;
        }
        EXPECT_GT(positive, 0);
        EXPECT_LT(positive, 128);
    }
}

TEST(DenormalNoise, FixedSeedIsReproducible) {
    RestoreTimeSeed restore;
    denormal_noise::set_fixed_seed(42);
    denormal_noise::fill_default();
    const std::array<float, 128> first = table();
    denormal_noise::fill(7);
    denormal_noise::fill_default();
    const std::array<float, 128> second = table();
    EXPECT_EQ(std::memcmp(first.data(), second.data(), sizeof first), 0);
    denormal_noise::fill(43);
    EXPECT_NE(std::memcmp(first.data(), table().data(), sizeof first), 0);
}

TEST(DenormalNoise, OneCursorWalksTheTableCyclically) {
    denormal_noise::g_cursor.store(127);
    EXPECT_EQ(denormal_noise::next(), denormal_noise::g_table[0].load());
    EXPECT_EQ(denormal_noise::next(), denormal_noise::g_table[1].load());
    for (int i = 0; i < 126; ++i)
        denormal_noise::next();
    EXPECT_EQ(denormal_noise::g_cursor.load(), 127u);

    // A block's run hands out what as many next() calls would, and leaves the cursor
    // where they would have left it.
    denormal_noise::g_cursor.store(120);
    std::array<float, 200> one_by_one{};
    for (float& v : one_by_one)
        v = denormal_noise::next();
    const unsigned after = denormal_noise::g_cursor.load();
    denormal_noise::g_cursor.store(120);
    {
        denormal_noise::BlockRun run;
        for (float v : one_by_one)
            ASSERT_EQ(run.next(), v);
    }
    EXPECT_EQ(denormal_noise::g_cursor.load(), after);

    // Four at a time from a copied window, across the table's end, the same.
    denormal_noise::g_cursor.store(120);
    {
        denormal_noise::BlockRun run;
        denormal_noise::BlockRun::KeptWindow kept;
        const float* window = kept.at(0);
        for (size_t i = 0; i < one_by_one.size(); i += 4) {
            const float* four = run.next4(window);
            for (size_t j = 0; j < 4; ++j)
                ASSERT_EQ(four[j], one_by_one[i + j]) << "value " << i + j;
        }
    }
    EXPECT_EQ(denormal_noise::g_cursor.load(), after);
}

// The short window of the modules that take four values at a time, and the long runs
// the voices read a whole block from, wherever the block starts.
TEST(DenormalNoise, AKeptWindowFollowsEveryRefillOfTheTable) {
    RestoreTimeSeed restore;
    denormal_noise::BlockRun::KeptWindow kept;
    denormal_noise::KeptRuns<1024> runs;
    for (uint32_t seed : {11u, 12u, 12u, 13u}) {
        SCOPED_TRACE(seed);
        denormal_noise::fill(seed);
        const std::array<float, 128> t = table();
        for (int block = 0; block < 2; ++block) { // the second block reads the kept copy
            const float* w = kept.at(0);
            EXPECT_EQ(std::memcmp(w, t.data(), sizeof(float) * 128), 0);
            EXPECT_EQ(std::memcmp(w + 128, t.data(), sizeof(float) * 3), 0);
            const uint32_t start = 1000u * seed + 77u * static_cast<uint32_t>(block);
            std::vector<float> expected(1024);
            denormal_noise::run(expected.data(), start, 1024);
            EXPECT_EQ(std::memcmp(runs.at(start), expected.data(), sizeof(float) * 1024), 0);
        }
    }
}
