// The complete instrument: its graph and ids, the default text, and the render with
// silent voices skipped and the effect chain's tail detected.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "modules/recorder.h"
#include "tests/instrument/instrument_fixture.h"
#include "tests/support/alloc_counter.h"

namespace {

using mellora::test::Instrument;
using mellora::test::rms;

// The value written after a setting's name in a block body.
float setting(const std::string& text, std::string_view name) {
    // Reads the text one token at a time until a token equals name, then parses the token after it
    // into v; v starts as NaN, and a text without the name also gives NaN. For example, "{
    // noise_pitch 0.25 }" with name "noise_pitch" gives 0.25.
    KelTextReader in(text);
    for (std::string_view t = in.next_token(); !t.empty(); t = in.next_token()) {
        if (t != name) continue;
        float v = NAN;
        parse_float(in.next_token(), v);
        return v;
    }
    return NAN;
}

// Each name must be found at its fixed id, so renumbering the graph breaks this table. Voice-zero
// and shared modules lie at ids 600 to 623, while mo, mallet_add0 and the two modules with suffix
// 1 sit at low ids.
TEST(MelloraSynth, NamedModulesTakeTheirFixedIds) {
    Instrument in(4, 44100, false);
    ASSERT_TRUE(in.ok);
    struct Case {
        const char* name;
        int id;
    } cases[] = {
        {"mo", 1},
        {"mallet_add0", 2},
        {"Clock", 600},
        {"Keyboard", 601},
        {"constant_1_pitch", 602},
        {"key_follow0", 603},
        {"vel_follow0", 604},
        {"key_follow_vca0", 605},
        {"vel_follow_vca0", 606},
        {"adder0", 607},
        {"mallet0", 608},
        {"noise_damper0", 609},
        {"fork0", 610},
        {"pick_up0", 611},
        {"mix", 612},
        {"Eq", 613},
        {"Tremolo", 614},
        {"Topology", 615},
        {"Effect_A", 616},
        {"Effect_B", 617},
        {"Reverb", 618},
        {"Volume", 619},
        {"Recorder", 620},
        {"level_left", 621},
        {"level_right", 622},
        {"stereo", 623},
        {"key_follow_vca1", 3},
        {"pick_up1", 10},
    };
    // ASSERT_NE ends the test at the first id without a module, so m->name is never read through a
    // null pointer.
    for (const Case& c : cases) {
        t_module* m = in.synth.module_by_id(c.id);
        ASSERT_NE(m, nullptr) << c.name;
        EXPECT_EQ(m->name, c.name);
    }
}

TEST(MelloraSynth, StateTextHoldsVoiceZeroOnlyAndSetsEveryVoice) {
    Instrument in(4);
    ASSERT_TRUE(in.ok);
    KelTextWriter text;
    // Id 1 is mo, so the whole instrument is written. The text must start with the main_synth
    // header and name fork0, but must not contain fork1 or any mallet_add module.
    ASSERT_TRUE(in.synth.write_state(1, text));
    const std::string& s = text.str();
    EXPECT_EQ(s.rfind("main_synth mo version 2", 0), 0u);
    EXPECT_NE(s.find("fork fork0 version"), std::string::npos);
    EXPECT_EQ(s.find("fork1"), std::string::npos);
    EXPECT_EQ(s.find("mallet_add"), std::string::npos);

    // The block is read into id 610 (fork0) and sets only noise_pitch.
    KelTextReader change("fork fork0 version 1 { noise_pitch 0.25 }");
    ASSERT_TRUE(in.synth.read_state(610, change, false));
    // Each voice's fork writes its own parameters, and setting() reads noise_pitch back from that
    // text. A value of 0.25 in all four voices shows that one block read for voice zero reaches
    // every voice.
    for (int v = 0; v < 4; ++v) {
        KelTextWriter one;
        in.synth.fork[v]->write_parameters(in.synth.fork[v], one, "");
        EXPECT_FLOAT_EQ(setting(one.str(), "noise_pitch"), 0.25f) << "voice " << v;
    }
}

TEST(MelloraSynth, ANoteSoundsThenItsVoiceAndTheEffectChainFallSilent) {
    Instrument in(4);
    ASSERT_TRUE(in.ok);
    // Before any note, no voice is active; the 4410 silent frames are also left out of the rms
    // that follows.
    in.render(4410);
    EXPECT_EQ(in.synth.voice_block().active_count, 0);
    in.note(60, 100);
    in.render(22050);
    EXPECT_EQ(in.synth.voice_block().active_count, 1);
    EXPECT_GT(rms(in.left, 4410, in.left.size()), 1e-3) << "the note is heard";
    in.note(60, 0);
    // Eight seconds after the release are expected to cover the release, the reverb tail and the
    // quiet that ends the chain.
    in.render(44100 * 8, 3000); // release, then the reverb tail and its three seconds of quiet
    EXPECT_EQ(in.synth.voice_block().active_count, 0);
    EXPECT_FALSE(in.synth.effect_chain_active());
    const size_t end = in.left.size();
    // The last 4096 frames must come out exactly zero, both channels added together.
    for (size_t i = end - 4096; i < end; ++i)
        ASSERT_EQ(in.left[i] + in.right[i], 0.0f) << i;
    for (float x : in.left)
        ASSERT_TRUE(std::isfinite(x));
}

TEST(MelloraSynth, AParameterChangeKeepsTheChainRunning) {
    Instrument in(2);
    ASSERT_TRUE(in.ok);
    in.render(44100 * 4); // nothing played: the chain falls asleep
    ASSERT_FALSE(in.synth.effect_chain_active());
    // Id 619 is Volume. A change while the chain sleeps must force a tail of at least 2048 frames,
    // and the next 512-frame render must find the chain running.
    in.synth.set_parameter(619, 1, 64.0f);
    EXPECT_GE(in.synth.forced_tail(), 2048);
    in.render(512);
    EXPECT_TRUE(in.synth.effect_chain_active());
}

TEST(MelloraSynth, RenderAllocatesNothing) {
    Instrument in(8);
    ASSERT_TRUE(in.ok);
    // Reserving 2^20 samples per channel covers the 3000 + 44100 rendered frames, so appending
    // output never grows the vectors while allocations are counted.
    in.left.reserve(1 << 20);
    in.right.reserve(1 << 20);
    for (int k : {48, 55, 60, 64, 67})
        in.note(k, 90);
    // Whatever this first render allocates happens before the counter exists and is not counted.
    in.render(3000, 3000);
    mellora::test::AllocationCounter counter;
    in.render(44100, 3000);
    EXPECT_EQ(counter.count(), 0u);
}

// Six builds, three rates times two polyphonies, each with one loud high and one quiet low note
// for a quarter second. Every left sample must be finite and within ±1.
TEST(MelloraSynth, EveryPolyphonyAndRateBuildsAndStaysFinite) {
    for (int rate : {44100, 96000, 192000}) {
        for (int polyphony : {1, 32}) {
            Instrument in(polyphony, rate);
            ASSERT_TRUE(in.ok) << rate << " " << polyphony;
            in.note(72, 127);
            in.note(36, 1);
            in.render(rate / 4, 1024);
            for (float x : in.left)
                ASSERT_TRUE(std::isfinite(x) && std::fabs(x) <= 1.0f);
        }
    }
}

// Whatever number a message carries (a MIDI link, the panel and the host all send
// positions), every module of the instrument takes it, answers for it and writes and
// reads its state text without an undefined conversion (the sanitizer build checks),
// and the sound stays finite and within full scale.
TEST(MelloraSynth, EveryModuleTakesAnyNumberAMessageCanCarry) {
    Instrument in(2);
    ASSERT_TRUE(in.ok);
    const int32_t ints[] = {INT32_MAX, INT32_MIN, -1, 128, 100000};
    const float floats[] = {1e30f, -1e30f, INFINITY, -INFINITY, NAN, 3e9f, -3e9f, 128.5f, -0.7f};
    // Ids without a module are skipped, so only modules that exist receive messages.
    for (int32_t id = 1; id < 4096; ++id) {
        t_module* m = in.synth.module_by_id(id);
        if (!m) continue;
        SCOPED_TRACE(m->name);
        for (int param = 0; param <= 100; ++param) {
            // Choosing the recorder's file asks the user; nothing to hear in a test.
            if (m == in.synth.recorder && param == kRecorderChooseFile) continue;
            // Every value is dispatched and then read back with get_parameter, so both directions
            // see extreme, infinite and NaN input.
            for (int32_t v : ints) {
                t_message msg = make_int_message(id, param, v);
                in.synth.dispatch(&msg);
                in.synth.get_parameter(id, param);
            }
            for (float v : floats) {
                t_message msg = make_float_message(id, param, v);
                in.synth.dispatch(&msg);
                in.synth.get_parameter(id, param);
            }
        }
        // The state text is written and read back after the module has taken every value.
        KelTextWriter text;
        in.synth.write_state(id, text);
        KelTextReader back(text.str());
        in.synth.read_state(id, back, false);
        // A short note on and off after each module lets its new settings be heard in the output.
        in.note(60, 100);
        in.render(256, 256);
        in.note(60, 0);
        in.render(256, 256);
    }
    // Rendering must have happened, or the final check would pass on an empty buffer.
    ASSERT_FALSE(in.left.empty());
    for (float x : in.left)
        ASSERT_TRUE(std::isfinite(x) && std::fabs(x) <= 1.0f);
}

} // namespace
