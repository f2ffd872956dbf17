// Every module type of the instrument's table, built alone at each rate a host may run
// and rendered in blocks of 1, an odd size and 1024 frames: its output stays finite,
// falls silent once its tail has died away, and its block process allocates nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analog/pm_polyvkey.h"
#include "engine/midi_input_state.h"
#include "engine/modular.h"
#include "engine/voice_block.h"
#include "instrument/mellora_default_text.h"
#include "instrument/mellora_module_types.h"
#include "modules/stereo_audio_out.h"
#include "tests/modules/voice_fx_rig.h"
#include "tests/support/alloc_counter.h"

namespace {

// What feeds an input. The excitation lasts the first 60 ms; the clock runs throughout,
// as the master clock does.
enum Feed {
    kOpen,     // nothing (zero)
    kAudio,    // a 50 ms burst of noise at half full scale
    kClock,    // the master clock's square wave at 120 BPM
    kGate,     // a key held from 10 to 60 ms
    kPitch,    // middle C
    kVelocity, // a firm strike, 0.8
    kLevel,    // a steady 1 (the mallet's force modulation)
};

// What must be quiet once the tail has passed.
enum Settles {
    kEveryOutput,
    kGates,   // a keyboard: its gates close; pitch and velocity hold the last note
    kNothing, // a source (constant, clock): finite is all that is asked
};

struct Drive {
    const char* type;
    const char* arguments; // the creation line between the rate and the name
    // The instrument module whose default settings it takes, so that it plays the
    // instrument's sound (null: its creation values), and settings changed after them
    // (an effect the default sound leaves off is switched on).
    const char* sound;
    const char* change;
    double tail; // seconds from the end of the excitation until the output must be quiet
    std::vector<Feed> inputs;
    Settles settles = kEveryOutput;
};

const Drive kDrives[] = {
    {"transport", "1024", nullptr, nullptr, 0.1, {}, kNothing},
    {"pm_polyvkey", "512 0.166667 0 4", nullptr, nullptr, 0.1, {kClock}, kGates},
    {"constant", "1024 1.", nullptr, nullptr, 0.1, {}, kNothing},
    {"lin_gain", "512 -0.5 0.9", "key_follow0", nullptr, 0.1, {kAudio}},
    {"vca", "512", nullptr, nullptr, 0.1, {kAudio, kAudio}},
    {"plus", "512 3", nullptr, nullptr, 0.1, {kAudio, kAudio, kOpen}},
    {"mallet", "512 100. 1", "mallet0", nullptr, 0.5, {kGate, kPitch, kVelocity, kLevel}},
    {"noise_damper", "512 100. 0", "noise_damper0", nullptr, 1.0, {kGate, kOpen, kPitch, kOpen}},
    {"fork", "512", "fork0", nullptr, 3.0, {kGate, kAudio, kPitch}},
    {"pick_up", "512 1. 1. 0. 0.", "pick_up0", nullptr, 0.5, {kAudio, kPitch, kGate}},
    {"eq_3band", "512", "Eq", "on_off 1", 0.5, {kAudio}},
    {"tremolo", "1024", "Tremolo", "on_off 1", 0.5, {kClock, kOpen, kAudio}},
    {"mo_topology", "512", "Topology", nullptr, 0.1, {kAudio, kAudio, kOpen, kOpen, kOpen, kOpen}},
    {"fx_wrapper",
     "512 12 12 13",
     nullptr,
     nullptr,
     0.1,
     {kAudio, kAudio, kOpen, kOpen, kOpen, kOpen, kOpen, kOpen, kOpen, kOpen, kOpen, kOpen, kOpen, kOpen}},
    {"wah", "512", "Wah_Wah_Left_A", nullptr, 0.5, {kClock, kOpen, kAudio}},
    {"auto_wah", "512", "Auto_Wah_Left_A", nullptr, 0.5, {kAudio}},
    {"distortion", "1024", "Distortion_Left_B", nullptr, 0.5, {kAudio}},
    {"pm_sync_chorus", "1024", "Chorus_A", nullptr, 1.0, {kClock, kAudio, kAudio}},
    {"sync_ping_pong_delay", "1024", "Delay_A", nullptr, 8.0, {kClock, kAudio, kAudio}},
    {"phaser", "512 550. 0.5 0. 0.", "Phaser_Left_A", nullptr, 0.5, {kClock, kOpen, kAudio, kOpen}},
    {"reverberator", "512", "Reverb_Module", nullptr, 3.0, {kAudio, kAudio}},
    {"volume", "512 0.5", "Volume", nullptr, 0.1, {kAudio}},
    {"recorder", "1024", nullptr, nullptr, 0.1, {kAudio, kAudio}},
    {"level", "1024", nullptr, nullptr, 0.1, {kAudio}},
    {"stereo_audio_out", "512", nullptr, nullptr, 0.1, {kAudio, kAudio}},
};

constexpr double kExcitation = 0.06; // seconds
constexpr double kWindow = 0.1;      // seconds of output that must be quiet
// The level the instrument itself takes for silence (its voices and effect tails).
constexpr float kQuiet = 1e-5f;

const Drive* drive_of(const MelloraModuleType& type) {
    for (const Drive& d : kDrives)
        if (std::string(d.type) == type.type_name) return &d;
    return nullptr;
}

struct Outcome {
    bool finite = true;
    float loud = 0;  // the largest output during the excitation and just after
    float quiet = 0; // the largest output of the final window
    std::size_t allocations = 0;
};

// Feeds, renders and measures one module.
class Rendering {
  public:
    Rendering(t_module* m, const Drive& drive, float rate, int block)
        : rig_(m), drive_(drive), rate_(rate), block_(block), clock_(rate, 120) {
        m->set_sample_rate(m, rate);
        if (drive.sound) rig_.settings(mellora_default_body(drive.sound));
        if (drive.change) rig_.settings(drive.change);
        if (m->query(m, kControlAudioOutputs)) host_.assign(2, std::vector<float>(1024));
        if (std::string(drive.type) == "pm_polyvkey") {
            intptr_t arg = reinterpret_cast<intptr_t>(&voices_);
            m->control(m, kKeyboardControlVoiceBlock, &arg, 1);
            // One key, down at 10 ms and up at 60 ms.
            events_.push(t_midi_event{static_cast<uint32_t>(rate * 0.01), 0x90, 60, 100});
            events_.push(t_midi_event{static_cast<uint32_t>(rate * kExcitation), 0x80, 60, 0});
        }
    }

    Outcome render() {
        const long total = static_cast<long>(rate_ * (kExcitation + drive_.tail + kWindow));
        const long quiet_from = total - static_cast<long>(rate_ * kWindow);
        const long loud_until = static_cast<long>(rate_ * (kExcitation + 0.05));
        Outcome o;
        for (long done = 0; done < total;) {
            const int n = static_cast<int>(std::min<long>({block_, total - done, 1024}));
            give_midi(n);
            feed(done, n);
            if (!host_.empty()) {
                const intptr_t args[2] = {reinterpret_cast<intptr_t>(host_[0].data()),
                                          reinterpret_cast<intptr_t>(host_[1].data())};
                rig_.dut->control(rig_.dut, kControlAudioOutputs, args, 2);
            }
            {
                mellora::test::AllocationCounter counter;
                rig_.run(n);
                o.allocations += counter.count();
            }
            if (midi_) midi_->endOfBlock();
            for (int k = 0; k < outputs(); ++k) {
                if (drive_.settles == kGates && k % 3 != 0) continue;
                const float* y = output(k);
                for (int i = 0; i < n; ++i) {
                    const long t = done + i;
                    const float a = std::fabs(y[i]);
                    if (!std::isfinite(y[i])) o.finite = false;
                    if (t < loud_until) o.loud = std::max(o.loud, a);
                    if (t >= quiet_from) o.quiet = std::max(o.quiet, a);
                }
            }
            done += n;
        }
        return o;
    }

  private:
    int outputs() const { return host_.empty() ? rig_.dut->output_count : 2; }
    const float* output(int k) { return host_.empty() ? rig_.out(k + 1) : host_[k].data(); }

    void give_midi(int n) {
        if (std::string(drive_.type) != "pm_polyvkey") return;
        if (!midi_) midi_ = std::make_unique<MidiInputState>();
        midi_->dispatch(events_, static_cast<uint32_t>(n));
        intptr_t arg = reinterpret_cast<intptr_t>(midi_.get());
        rig_.dut->control(rig_.dut, kKeyboardControlMidi, &arg, 1);
    }

    void feed(long start, int n) {
        for (std::size_t k = 0; k < drive_.inputs.size(); ++k) {
            float* x = rig_.in(static_cast<int>(k) + 1);
            if (drive_.inputs[k] == kClock) {
                clock_.fill(x, n);
                continue;
            }
            for (int i = 0; i < n; ++i)
                x[i] = value(drive_.inputs[k], (start + i) / static_cast<double>(rate_));
        }
    }

    float value(Feed f, double t) {
        switch (f) {
        case kAudio:
            noise_ = noise_ * 1664525u + 1013904223u;
            return t < 0.05 ? 0.5f * (static_cast<float>(noise_ >> 8) * (2.0f / 16777216.0f) - 1.0f) : 0.0f;
        case kGate:
            return t >= 0.01 && t < kExcitation ? 1.0f : 0.0f;
        case kVelocity:
            return 0.8f;
        case kLevel:
            return 1.0f;
        default:
            return 0.0f;
        }
    }

    voice_fx_test::Rig rig_;
    const Drive& drive_;
    float rate_;
    int block_;
    voice_fx_test::TestClock clock_;
    uint32_t noise_ = 12345;
    std::vector<std::vector<float>> host_;
    t_voice_block voices_;
    KelMidiEventQueue events_{64};
    std::unique_ptr<MidiInputState> midi_;
};

class EveryModuleType : public testing::TestWithParam<std::size_t> {};

TEST_P(EveryModuleType, FiniteAndSilentAfterItsTailAtEveryRateAndBlockSize) {
    const MelloraModuleType& type = kMelloraModuleTypes[GetParam()];
    const Drive* drive = drive_of(type);
    ASSERT_NE(drive, nullptr) << "no drive for the module type " << type.type_name;
    for (float rate : voice_fx_test::kRates) {
        for (int block : voice_fx_test::kBlocks) {
            SCOPED_TRACE(std::to_string(static_cast<int>(rate)) + " Hz, blocks of " + std::to_string(block));
            const std::string line =
                std::to_string(static_cast<int>(rate)) + " " + drive->arguments + " " + type.type_name + "0";
            t_module* m = type.create(line);
            ASSERT_NE(m, nullptr) << line;
            EXPECT_EQ(m->type_name, type.type_name);
            ASSERT_EQ(m->input_count, static_cast<int>(drive->inputs.size()));
            if (type.inputs >= 0) {
                EXPECT_EQ(m->input_count, type.inputs);
            }
            if (type.outputs >= 0) {
                EXPECT_EQ(m->output_count, type.outputs);
            }
            Rendering run(m, *drive, rate, block);
            const Outcome o = run.render();
            EXPECT_TRUE(o.finite);
            EXPECT_EQ(o.allocations, 0u);
            if (drive->settles != kNothing) {
                EXPECT_LT(o.quiet, kQuiet) << "loudest after the excitation " << o.loud;
            }
            // A module with outputs answers its excitation, or the run tested nothing.
            if (m->output_count > 0 || m->query(m, kControlAudioOutputs)) {
                EXPECT_GT(o.loud, 1e-3f);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, EveryModuleType, testing::Range<std::size_t>(0, kMelloraModuleTypes.size()),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                             return std::string(kMelloraModuleTypes[info.param].type_name);
                         });

} // namespace
