// The instrument's state text after one read is a fixed point: whatever text was
// accepted, the text written afterwards reads back to itself, in each of the ways the
// documents read a text. The effect slots are where this can fail: a slot makes its
// chosen effect's settings from a preset and three knobs, and an instrument text also
// holds that effect's own block, which a damaged text can make disagree with the slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "instrument/mellora_default_text.h"
#include "tests/support/state_reads.h"
#include "tests/support/text_difference.h"

namespace mellora::test {
namespace {

constexpr StateRead kModes[] = {StateRead::everything, StateRead::respecting_locks, StateRead::locked_only};

// The default text with `from` replaced by `to` in the block of module `name`.
std::string edited(std::string text, const std::string& name, const std::string& from,
                   const std::string& to) {
    const std::size_t block = text.find(" " + name + " version");
    const std::size_t at = block == std::string::npos ? block : text.find(from, block);
    EXPECT_NE(at, std::string::npos) << name << " " << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The default text with the block of module `name` moved to just before `before`'s.
std::string moved(std::string text, const std::string& name, const std::string& before) {
    const std::size_t start = text.rfind('\n', text.find(" " + name + " version")) + 1;
    const std::size_t end = text.find("\n  }\n", start) + 5;
    const std::string block = text.substr(start, end - start);
    text.erase(start, end - start);
    text.insert(text.rfind('\n', text.find(" " + before + " version")) + 1, block);
    return text;
}

struct Damage {
    const char* what;
    std::string text;
    bool reads_as_default; // the damage is only in lines the slots make themselves
};

std::vector<Damage> damaged_texts() {
    const std::string d = kMelloraDefaultInstrumentText;
    return {
        {"the chosen chorus's depth off its knob", edited(d, "Chorus_A", "0.00022048269", "0.0003"), true},
        {"an auto-wah switched on in a slot that is off",
         edited(d, "Auto_Wah_Left_B", "on_off 0", "on_off 1"), true},
        {"the reverb's knob settings off their knobs",
         edited(edited(d, "Reverb_Module", "0.10903166", "0.9"), "Reverb_Module", "0.08657933", "0.5"), true},
        {"a knob moved without its effect", edited(d, "Effect_B", "param1 0.976378", "param1 1"), false},
        {"another effect chosen, the effects as they were", edited(d, "Effect_B", "preset 9", "preset 10"),
         false},
        {"the slot's block after its effects' blocks", moved(d, "Effect_A", "Effect_B"), true},
        {"the slot's block after its effects', its chorus off its knob",
         moved(edited(d, "Chorus_A", "0.00022048269", "0.0003"), "Effect_A", "Effect_B"), true},
        {"the text breaking off before a slot",
         edited(edited(d, "Effect_B", "version 1", "versi0n 1"), "Auto_Wah_Left_B", "7.3639507", "2"), false},
    };
}

// A slot's chosen effect disagreeing with the slot, in every way of reading: the text
// written after one read reads back to itself, reading the damaged text again changes
// nothing more, and damage only in lines the slot makes reads as the undamaged text.
TEST(StateFixedPoint, DamagedSlotsReadToAFixedPoint) {
    for (const Damage& damage : damaged_texts()) {
        for (StateRead mode : kModes) {
            SCOPED_TRACE(std::string(damage.what) + ", " + state_read_name(mode));
            StateInstrument a;
            ASSERT_TRUE(a.built);
            const std::string before = a.write();
            ASSERT_TRUE(a.read(damage.text, mode));
            const std::string once = a.write();
            // (A read of the locked sections only takes the effects as the text has them.)
            if (damage.reads_as_default && mode != StateRead::locked_only) {
                EXPECT_EQ(first_difference(before, once), "");
            }
            ASSERT_TRUE(a.read(once, mode));
            EXPECT_EQ(first_difference(once, a.write()), "");
            ASSERT_TRUE(a.read(damage.text, mode));
            EXPECT_EQ(first_difference(once, a.write()), "");
        }
    }
}

// The built-in sound is consistent: read again in any way, it changes nothing.
TEST(StateFixedPoint, TheDefaultTextReadsToItself) {
    for (StateRead mode : kModes) {
        StateInstrument a;
        ASSERT_TRUE(a.built);
        const std::string before = a.write();
        ASSERT_TRUE(a.read(kMelloraDefaultInstrumentText, mode));
        EXPECT_EQ(first_difference(before, a.write()), "") << state_read_name(mode);
    }
    // And it is written as the instrument writes it, to the byte.
    StateInstrument a;
    EXPECT_EQ(first_difference(kMelloraDefaultInstrumentText, a.write()), "");
}

// Where the values of the default text stand: after a name inside a block.
std::vector<std::size_t> value_positions(const std::string& text) {
    std::vector<std::size_t> out;
    for (std::size_t line = 0; line < text.size();) {
        const std::size_t end = text.find('\n', line);
        const std::string_view l(text.data() + line, (end == std::string::npos ? text.size() : end) - line);
        const std::size_t name = l.find_first_not_of(' ');
        if (name != std::string_view::npos && name >= 5 && l.find(" version ") == std::string_view::npos) {
            const std::size_t value = l.find_first_not_of(' ', l.find(' ', name));
            if (value != std::string_view::npos) out.push_back(line + value);
        }
        if (end == std::string::npos) break;
        line = end + 1;
    }
    return out;
}

// Random values in random settings (now and then a slot's block moved after its effects',
// or a stray brace that ends the read part way), read every way: the written text is always a fixed point
// after one read.
TEST(StateFixedPoint, MutatedDefaultTextsReadToAFixedPoint) {
    const std::string d = kMelloraDefaultInstrumentText;
    const std::vector<std::size_t> values = value_positions(d);
    ASSERT_GT(values.size(), 250u);
    const std::size_t slots_from = d.find("fx_wrapper Effect_A"), slots_to = d.find("volume Volume");
    std::vector<std::size_t> slot_values;
    for (std::size_t p : values)
        if (p > slots_from && p < slots_to) slot_values.push_back(p);
    static const char* kValues[] = {"0",  "1",   "2",    "-3",     "0.5",  "7.5",
                                    "64", "127", "1000", "0.0003", "1e30", "x"};
    std::mt19937 rng(2026);
    int failures = 0;
    for (int round = 0; round < 600 && failures < 5; ++round) {
        std::string x = d;
        // From the end, so that earlier positions stay where they were.
        std::vector<std::size_t> at;
        for (int k = 1 + int(rng() % 3); k > 0; --k) {
            // Half of them in the effect slots, where the settings depend on each other.
            const std::size_t p = values[rng() % values.size()];
            at.push_back(
                rng() % 2 || (p > slots_from && p < slots_to) ? p : slot_values[rng() % slot_values.size()]);
        }
        std::sort(at.rbegin(), at.rend());
        at.erase(std::unique(at.begin(), at.end()), at.end());
        for (std::size_t p : at)
            x.replace(p, x.find('\n', p) - p, kValues[rng() % std::size(kValues)]);
        if (rng() % 4 == 0) x = moved(x, rng() % 2 ? "Effect_A" : "Effect_B", "Reverb");
        // A header the reader does not take ends the read there, yet the text is accepted.
        if (rng() % 8 == 0) x.replace(values[rng() % values.size()] - 1, 0, " {");
        const StateRead mode = kModes[round % 3];
        StateInstrument a;
        ASSERT_TRUE(a.built);
        a.read(x, mode);
        const std::string once = a.write();
        a.read(once, mode);
        const std::string difference = first_difference(once, a.write());
        if (!difference.empty()) {
            ++failures;
            ADD_FAILURE() << state_read_name(mode) << ", round " << round << ": " << difference;
        }
    }
}

} // namespace
} // namespace mellora::test
