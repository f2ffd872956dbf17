#pragma once
// The shared anti-denormal table: 128 tiny values, none zero or denormal, with one
// cursor for the whole program. Recursive filters add the next value to their state
// so that a decaying tail never falls into the denormal range. The voices read the
// table by a sample clock of their own instead (run()), so that what one voice adds
// does not depend on which voices sound beside it or in which order they run.
//
// Threads: any number of instruments may be built, played and destroyed on any threads
// at once, and each build refills the table. Entries and cursor are relaxed atomics, so
// a refill never tears a value a render is reading: a render sees each entry either
// before or after the refill, and every value either way is a valid tiny non-zero number
// (on x86-64 a relaxed load is a plain load, so the audio path pays nothing). Renders on
// different threads share the cursor and may now and then take the same value, which is
// harmless.
//
// Reproducible renders: seed_reproducibly() fixes the seed for the whole process. The
// renderer calls it before it builds its instrument, and the plug-in when asked for a
// seed before it opens; from then on every build refills the table from that seed, and
// every damper derives its own noise from it (modules/noise_damper.cpp), so equal seeds
// give equal samples. Without a fixed seed each build seeds from the clock.
#include <atomic>
#include <cstdint>

namespace denormal_noise {

extern std::atomic<float> g_table[128];
extern std::atomic<unsigned> g_cursor;
// Counts the fills: a copy of the table taken at one count holds while the count stays.
extern std::atomic<unsigned> g_generation;

// Fills the table from a seed; fill_time_seeded() uses the current time.
void fill(uint32_t seed);
void fill_time_seeded();
// A fixed seed makes every later fill use it (tests, reproducible renders); 0 restores time seeding.
void set_fixed_seed(uint32_t seed);
// The fixed seed, or 0 when seeding follows the clock. Other noise sources of the
// instrument derive their seeds from it, so that a seeded render repeats bit for bit.
uint32_t fixed_seed();
// What a synth build does: fills from the fixed seed, or from the clock without one.
void fill_default();
// A reproducible start: fixes the seed (0 is mapped to a constant, since 0 means "from
// the clock"), fills the table and rewinds the cursor. Renders and the plug-in's seed
// request use it before an instrument is built, so equal seeds give equal samples.
void seed_reproducibly(uint32_t seed);

// The table from position `start` on, n values: noise that depends only on a sample
// clock (the voices' own, or a module's), never on which module asked before.
// Read in runs up to the table's end, four at a time: no masking per value (a block of
// the voices pays this once per sample).
inline void run(float* out, uint32_t start, int n) {
    for (int k = 0; k < n;) {
        const int at = static_cast<int>((start + uint32_t(k)) & 127u);
        const int len = n - k < 128 - at ? n - k : 128 - at;
        const std::atomic<float>* t = g_table + at;
        float* o = out + k;
        int j = 0;
        for (; j + 4 <= len; j += 4) {
            o[j] = t[j].load(std::memory_order_relaxed);
            o[j + 1] = t[j + 1].load(std::memory_order_relaxed);
            o[j + 2] = t[j + 2].load(std::memory_order_relaxed);
            o[j + 3] = t[j + 3].load(std::memory_order_relaxed);
        }
        for (; j < len; ++j)
            o[j] = t[j].load(std::memory_order_relaxed);
        k += len;
    }
}

// The table repeated end to end, kept from block to block and copied again only after the
// table was filled again (copying it once a block, a short block pays for with every
// sample): the values run() would copy out, up to kLongest of them from any start, lie
// in it in one row and are read in place.
template <int kLongest> class KeptRuns {
  public:
    // The values run(out, start, n) would copy, n <= kLongest.
    const float* at(uint32_t start) {
        const unsigned g = g_generation.load(std::memory_order_acquire);
        if (!copied_ || g != generation_) {
            for (int k = 0; k < 128 + kLongest; ++k)
                values_[k] = g_table[k & 127].load(std::memory_order_relaxed);
            generation_ = g;
            copied_ = true;
        }
        return values_ + (start & 127u);
    }

  private:
    alignas(64) float values_[128 + kLongest] = {};
    unsigned generation_ = 0;
    bool copied_ = false;
};

inline float next() {
    unsigned c = (g_cursor.load(std::memory_order_relaxed) + 1) & 127u;
    g_cursor.store(c, std::memory_order_relaxed);
    return g_table[c].load(std::memory_order_relaxed);
}

// The shared cursor taken once for a block loop: hands out the values that as many
// next() calls would, in the same order, with the cursor in a register instead of a
// load and a store through the global on every sample (that round trip sat in every
// recursive filter's per-sample chain). The cursor goes back when the run ends. Nothing
// else may call next() while a run is open.
class BlockRun {
  public:
    BlockRun() : cursor_(g_cursor.load(std::memory_order_relaxed)) {}
    ~BlockRun() { g_cursor.store(cursor_ & 127u, std::memory_order_relaxed); }
    BlockRun(const BlockRun&) = delete;
    BlockRun& operator=(const BlockRun&) = delete;
    float next() {
        cursor_ = (cursor_ + 1) & 127u;
        return g_table[cursor_].load(std::memory_order_relaxed);
    }
    // The window a module taking four values at a time keeps: the table with its first
    // three values repeated at its end (at(0)), so that four values in a row are one read
    // wherever they start.
    using KeptWindow = KeptRuns<3>;
    // Where the values of the next four next() calls lie in a kept window's values.
    const float* next4(const float* window) {
        const float* four = window + ((cursor_ + 1) & 127u);
        cursor_ = (cursor_ + 4) & 127u;
        return four;
    }

  private:
    unsigned cursor_;
};

} // namespace denormal_noise
