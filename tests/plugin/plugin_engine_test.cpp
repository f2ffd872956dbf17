// The floating-point guard, the reconfiguration gate, the engine-to-host echo rule and
// the audio thread's share of the host calls, which a host cannot observe on purpose,
// tested on the plug-in's own classes.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/modular.h"
#include "framework/fp_guard.h"
#include "instrument/mellora_document.h"
#include "instrument/mellora_module_ids.h"
#include "instrument/mellora_synth.h"
#include "instrument/mellora_type_repository.h"
#include "plugin/mellora_audio_effect.h"
#include "plugin/mpv_vst.h"
#include "tests/support/alloc_counter.h"

TEST(FloatingPointGuard, FlushesDenormalsInsideAndRestoresTheHostState) {
    const unsigned before = _mm_getcsr();
    const unsigned host = 0x1F80 | 0x6000 | 0x1; // masked, toward zero, a pending flag
    _mm_setcsr(host);
    volatile float tiny = 1e-39f; // a denormal
    volatile float one = 1.0f;
    unsigned inside = 0;
    float product = -1;
    {
        FloatingPointGuard guard;
        inside = _mm_getcsr();
        product = tiny * one;
        volatile float huge = 1e38f;
        product += 0 * (huge * huge); // overflow stays masked: no trap
        product = tiny * one;
    }
    const unsigned after = _mm_getcsr();
    const float outside = tiny * one;
    _mm_setcsr(before);
    EXPECT_EQ(inside & 0x8040u, 0x8040u); // flush to zero, denormals are zero
    EXPECT_EQ(inside & 0x1F80u, 0x1F80u); // every exception masked
    EXPECT_EQ(inside & 0x6000u, 0u);      // rounding to nearest
    EXPECT_EQ(product, 0.0f);
    EXPECT_EQ(after, host);
    EXPECT_NE(outside, 0.0f);
}

namespace {

struct RecordingHost : MpvVstHost {
    std::vector<std::pair<int, float>> automated;
    int displays = 0;
    void automate_parameter(int index, float value) override { automated.emplace_back(index, value); }
    void begin_edit(int) override {}
    void end_edit(int) override {}
    bool has_editor() const override { return false; }
    void update_display() override { ++displays; }
    std::unique_ptr<SynthDocument> create_document() override { return std::make_unique<MelloraDocument>(); }
    void fill_type_repository(KELTypeRepositoryFill& repository) override {
        mellora_fill_type_repository(repository);
    }
};

// A host's event list holding one event: a note-on unless told otherwise.
struct NoteOn {
    vst2::MidiEvent event{};
    vst2::Events list{};
    explicit NoteOn(int key, int velocity = 127, int offset = 0, int status = 0x90) {
        event.type = vst2::kEventMidi;
        event.delta_frames = offset;
        event.midi_data[0] = char(status), event.midi_data[1] = char(key),
        event.midi_data[2] = char(velocity);
        list.num_events = 1;
        vst2::event_slots(&list)[0] = reinterpret_cast<vst2::Event*>(&event);
    }
};

struct NoteOff : NoteOn {
    explicit NoteOff(int key, int offset = 0) : NoteOn(key, 0, offset, 0x80) {}
};

} // namespace

TEST(ReconfigurationGate, SilenceRampsFromTheLastSampleThenFadesIn) {
    RecordingHost host;
    MpvVst app(&host);
    ASSERT_TRUE(app.initialise(44100));
    std::vector<float> l(256), r(256);
    float* out[2] = {l.data(), r.data()};
    NoteOn note(60);
    app.process_events(&note.list);
    {
        // Events, render, fade and load measurement: nothing allocated on the audio path.
        mellora::test::AllocationCounter allocations;
        for (int i = 0; i < 4; ++i)
            app.process(nullptr, out, 256, true);
        EXPECT_EQ(allocations.count(), 0u);
    }
    const float last_left = l.back();
    ASSERT_NE(last_left, 0.0f);

    app.enter_reconfiguration();
    app.process(nullptr, out, 256, true);
    EXPECT_FLOAT_EQ(l[0], last_left);
    EXPECT_FLOAT_EQ(l[128], last_left - 128 * last_left / 255);
    EXPECT_EQ(l[255], 0.0f);
    app.process(nullptr, out, 256, true); // the ramp is over: plain silence
    for (float v : l)
        ASSERT_EQ(v, 0.0f);
    app.leave_reconfiguration(true);
    EXPECT_TRUE(app.fade_active());

    // 44100 / 16 = 2756 samples of fade: the gain rises by 1/2756 per sample.
    int rendered = 0;
    while (app.fade_active() && rendered < 4000) {
        app.process(nullptr, out, 256, true);
        rendered += 256;
    }
    EXPECT_EQ(rendered, 2816); // the first block boundary past 2756

    // One frame under the gate keeps the last sample itself.
    app.process(nullptr, out, 1, true);
    const float one_last = l[0];
    app.enter_reconfiguration();
    app.enter_reconfiguration(); // nested: one gate
    app.process(nullptr, out, 1, true);
    EXPECT_EQ(l[0], one_last);
    app.leave_reconfiguration(false);
    app.leave_reconfiguration(false);
    app.leave_reconfiguration(false); // one too many: ignored
    app.process(nullptr, out, 64, true);
    EXPECT_FALSE(app.fade_active());
    EXPECT_GE(app.cpu_load(), 0.0f);
    EXPECT_LE(app.cpu_load(), 100.0f);
}

// Keys across a rebuild of the sound (a state load, the host's program change): a
// note-off is never lost or overtaken by its own note-on, and the new sound starts with
// no key of the old one held; a key struck while the sound was being replaced plays. A
// MIDI program change in the performance keeps the keys held, and their note-offs end
// them all the same.
TEST(ReconfigurationGate, NoKeyOutlivesItsNoteOffOrTheSoundItWasStruckFor) {
    enum class Rebuild { gate_only, state, program, midi_program };
    struct Case {
        const char* what;
        Rebuild rebuild;
        bool on_while_rebuilding; // else: in the block before
        bool note_off;            // early in the first block after the rebuild
        int sounding;             // voices held a second later
    };
    const Case cases[] = {
        {"note-on late in a silent block, note-off early in the next", Rebuild::gate_only, true, true, 0},
        {"the same across a state load", Rebuild::state, true, true, 0},
        {"a key held while a state loads", Rebuild::state, false, false, 0},
        {"a key held while the program changes", Rebuild::program, false, false, 0},
        {"a key struck while a state loads, still held", Rebuild::state, true, false, 1},
        {"a key held across a MIDI program change", Rebuild::midi_program, false, false, 1},
        {"note-on late in a silent block, MIDI program change, note-off early in the next",
         Rebuild::midi_program, true, true, 0},
        {"a key held across a MIDI program change, then released", Rebuild::midi_program, false, true, 0},
    };
    constexpr int kFrames = 256;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingHost host;
        MpvVst app(&host);
        ASSERT_TRUE(app.initialise(44100));
        app.start();
        const std::string state = app.instrument_text();
        std::vector<float> l(kFrames), r(kFrames);
        float* out[2] = {l.data(), r.data()};
        app.process(nullptr, out, kFrames, true);

        NoteOn on(60, 100, kFrames - 1);
        if (!c.on_while_rebuilding) {
            app.process_events(&on.list);
            app.process(nullptr, out, kFrames, true);
        }
        app.enter_reconfiguration();
        if (c.on_while_rebuilding) {
            app.process_events(&on.list);
            app.process(nullptr, out, kFrames, true); // silent: the gate is held
        }
        app.leave_reconfiguration(true);
        if (c.rebuild == Rebuild::state) {
            ASSERT_TRUE(app.load_state_text(state));
        } else if (c.rebuild == Rebuild::program) {
            ASSERT_TRUE(app.select_program(1));
        } else if (c.rebuild == Rebuild::midi_program) {
            ASSERT_TRUE(app.program_change(0, 1, true)); // what the notifier does with it
        }
        NoteOff off(60, 2);
        if (c.note_off) app.process_events(&off.list);
        for (int i = 0; i < 44100 / kFrames; ++i)
            app.process(nullptr, out, kFrames, true);
        const auto* doc = static_cast<MelloraDocument*>(app.document());
        EXPECT_EQ(doc->mellora_synth()->voice_block().active_count, c.sounding);
    }
}

// An instrument at full scale: the fade-in after a rebuild never lifts a sample above it,
// at any rate (the fade lasts rate / 16 samples; summing its step that often drifts).
TEST(ReconfigurationGate, FadeInNeverExceedsFullScale) {
    struct FullScale : MelloraDocument {
        void process(MidiInputState*, float* left, float* right, int frames) override {
            std::fill_n(left, frames, 1.0f);
            std::fill_n(right, frames, -1.0f);
        }
    };
    struct FullScaleHost : RecordingHost {
        std::unique_ptr<SynthDocument> create_document() override { return std::make_unique<FullScale>(); }
    } host;
    for (const int rate : {250974, 763680, 44100, 8000}) {
        MpvVst app(&host);
        ASSERT_TRUE(app.initialise(static_cast<float>(rate)));
        app.start();
        app.enter_reconfiguration();
        app.leave_reconfiguration(true);
        std::vector<float> l(512), r(512);
        float* out[2] = {l.data(), r.data()};
        float peak = 0;
        int blocks = 0;
        while (app.fade_active() && blocks++ < rate) {
            app.process(nullptr, out, 512, true);
            for (int i = 0; i < 512; ++i)
                peak = std::max({peak, std::fabs(l[i]), std::fabs(r[i])});
        }
        EXPECT_LE(peak, 1.0f) << rate;
        EXPECT_EQ(l.back(), 1.0f) << rate; // and it does arrive at full scale
    }
}

// A host (or a controller) that sends program changes by the hundred: each would rebuild
// the sound and hold the blocks silent while it does, for no block to hear it. The
// interface applies the last one, once.
TEST(PluginProgramChanges, AFloodFromMidiAppliesTheLastOnce) {
    // The interface's tick is this test's own call: the timer's thread would race it.
    struct CountingApp : MpvVst {
        using MpvVst::MpvVst;
        int rebuilds = 0;
        void settings_replaced() override {
            ++rebuilds;
            MpvVst::settings_replaced();
        }
        void timer_call(KelTimerCallback&) override {}
    };
    RecordingHost host;
    CountingApp app(&host);
    ASSERT_TRUE(app.initialise(44100));
    app.start();
    constexpr int kChanges = 300;
    std::vector<vst2::MidiEvent> events(kChanges);
    std::vector<std::max_align_t> storage(vst2::events_bytes(kChanges) / sizeof(std::max_align_t) + 1);
    auto* list = reinterpret_cast<vst2::Events*>(storage.data());
    list->num_events = kChanges;
    for (int i = 0; i < kChanges; ++i) {
        events[i].type = vst2::kEventMidi;
        events[i].midi_data[0] = char(0xC0);
        events[i].midi_data[1] = char((i * 7) % 128);
        vst2::event_slots(list)[i] = reinterpret_cast<vst2::Event*>(&events[i]);
    }
    app.process_events(list);
    std::vector<float> l(256), r(256);
    float* out[2] = {l.data(), r.data()};
    app.process(nullptr, out, 256, true);
    EXPECT_TRUE(app.drain_notifications());
    EXPECT_EQ(app.current_program(), ((kChanges - 1) * 7) % 128);
    EXPECT_EQ(app.rebuilds, 1);
    app.terminate(); // the timer stops while this test's override still answers it
}

// A user's edit belongs to the program it was made on: a MIDI program change, which the
// blocks take over at its frame, leaves it there, and the program brings it back. Host
// writes and program changes come as a host sends them, with the interface's ticks
// between (this test's own calls: the timer's thread would race them).
// While the control side reads the sound, a change in real time waits for a later block
// (the block never waits); offline the block waits for the reader, and the change takes
// over at its own frame whatever the machine's load, so an export is always the same.
TEST(PluginProgramChanges, OfflineAChangeWaitsForAReaderAndTakesOverInItsBlock) {
    struct Host : RecordingHost {
        bool is_offline = false;
        bool offline() override { return is_offline; }
    };
    struct TickedApp : MpvVst {
        using MpvVst::MpvVst;
        void timer_call(KelTimerCallback&) override {}
    };
    for (const bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "offline" : "in real time");
        Host host;
        host.is_offline = offline;
        TickedApp app(&host);
        ASSERT_TRUE(app.initialise(44100));
        app.start();
        std::vector<float> l(64), r(64);
        float* out[2] = {l.data(), r.data()};
        app.process(nullptr, out, 64, true);
        app.interface_tick();
        ASSERT_TRUE(app.try_begin_settings_read());
        std::atomic<bool> read_done{false};
        // The reader lets go after a while, as the interface thread's tick does.
        std::thread reader([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(offline ? 50 : 0));
            if (offline) {
                read_done = true;
                app.end_settings_read();
            }
        });
        if (offline) {
            NoteOn change(3, 0, 17, 0xC0);
            app.process_events(&change.list);
            app.process(nullptr, out, 64, true);
            EXPECT_TRUE(read_done.load()); // the block waited for it
            EXPECT_EQ(app.current_program(), 3);
            reader.join();
        } else {
            reader.join();
            NoteOn change(3, 0, 17, 0xC0);
            app.process_events(&change.list);
            app.process(nullptr, out, 64, true);
            EXPECT_EQ(app.current_program(), 0); // kept for a later block
            app.end_settings_read();
            app.process(nullptr, out, 64, true);
            EXPECT_EQ(app.current_program(), 3);
        }
        app.terminate();
    }
}

TEST(PluginProgramChanges, AMidiProgramChangeLeavesTheEditsWithTheProgramItLeaves) {
    struct TickedApp : MpvVst {
        using MpvVst::MpvVst;
        void timer_call(KelTimerCallback&) override {}
    };
    struct Case {
        const char* what;
        bool late_edit; // a second edit less than a tick before the change
        bool locked;    // the Clock's padlock closed: the program is stored once edits rest
    };
    for (const Case& c : {Case{"edits a tick before", false, false}, Case{"an edit just before", true, false},
                          Case{"the Clock locked", false, true}}) {
        SCOPED_TRACE(c.what);
        RecordingHost host;
        TickedApp app(&host);
        ASSERT_TRUE(app.initialise(44100));
        app.start();
        std::vector<float> l(256), r(256);
        float* out[2] = {l.data(), r.data()};
        const auto block = [&] { app.process(nullptr, out, 256, true); };
        const auto change_to = [&](int program) {
            NoteOn change(program, 0, 17, 0xC0);
            app.process_events(&change.list);
            block();
        };
        block();
        app.interface_tick();
        const float program_two = [&] {
            change_to(1);
            app.interface_tick();
            const float v = app.parameter_value(0);
            change_to(0);
            app.interface_tick();
            return v;
        }();
        const float loaded = app.parameter_value(0);
        if (c.locked) module_set_protected_module(app.document()->synth()->module_by_id(kIdClock), 1);
        app.set_parameter(0, loaded > 0.5f ? 0.1f : 0.9f); // Volume
        block();
        app.interface_tick();
        if (c.locked) app.interface_tick();
        const float edited = app.parameter_value(0);
        ASSERT_NE(edited, loaded);
        float late = edited;
        if (c.late_edit) {
            app.set_parameter(0, 0.5f);
            block();
            late = app.parameter_value(0);
            ASSERT_NE(late, edited);
        }
        change_to(1);
        app.interface_tick();
        EXPECT_EQ(app.current_program(), 1);
        // The sound left behind never reaches the program taken over.
        EXPECT_EQ(app.parameter_value(0), program_two);
        block();
        app.interface_tick();
        change_to(0);
        app.interface_tick();
        EXPECT_EQ(app.current_program(), 0);
        const float back = app.parameter_value(0);
        if (c.late_edit) // heard less than a tick before the change: the one before it is kept
            EXPECT_TRUE(back == late || back == edited) << back;
        else
            EXPECT_EQ(back, edited);
        EXPECT_TRUE(app.program_bank()->program(0).dirty);
        app.terminate(); // the timer stops while this test's override still answers it
    }
}

TEST(HostParameterSet, EngineChangesReachTheHostAndEchoesAreIgnored) {
    struct EchoingHost : RecordingHost {
        MpvParameterSetVst* set = nullptr;
        float other_thread = -1; // >= 0: another thread of the host sets this meanwhile
        void automate_parameter(int index, float value) override {
            RecordingHost::automate_parameter(index, value);
            set->set_parameter(index, 0.0f); // a host calling back with setParameter
            if (other_thread >= 0) std::thread([&] { set->set_parameter(index, other_thread); }).join();
        }
    } host;
    MpvVst app(&host);
    ASSERT_TRUE(app.initialise(44100));
    MpvParameterSetVst& set = *app.parameters();
    host.set = &set;
    ASSERT_EQ(set.host_count(), 59);
    set.engine_changed({619, 1}, 127.0f); // Volume moved by a MIDI link
    ASSERT_EQ(host.automated.size(), 1u);
    EXPECT_EQ(host.automated[0].first, 0);
    EXPECT_FLOAT_EQ(host.automated[0].second, 1.0f);
    set.engine_changed({601, 13}, 3.0f); // Keyboard transpose: no host parameter
    EXPECT_EQ(host.automated.size(), 1u);
    // The echoed setParameter(0, 0) was dropped: the volume is not pulled to 0.
    std::vector<float> l(64), r(64);
    float* out[2] = {l.data(), r.data()};
    set.set_parameter(0, 0.75f);
    app.process(nullptr, out, 64, true);
    set.engine_changed({619, 1}, 127.0f);
    app.process(nullptr, out, 64, true);
    EXPECT_NEAR(set.get_parameter(0), 95.0f / 127, 1e-5f);
    // Only the telling thread's call is an echo: the host's own write from another thread
    // while it is told lands.
    host.other_thread = 0.5f;
    set.engine_changed({619, 1}, 127.0f);
    app.process(nullptr, out, 64, true);
    EXPECT_NEAR(set.get_parameter(0), 0.5f, 0.5f / 127 + 1e-5f); // the nearest step
}

// A controller that a MIDI link binds moves the parameter in the engine; the host hears
// of it as automation and reads the moved value back, as if a knob had been turned.
TEST(HostParameterSet, ALinkedControllerReachesTheHostAsAutomation) {
    RecordingHost host;
    MpvVst app(&host);
    ASSERT_TRUE(app.initialise(44100));
    app.start();
    auto* doc = static_cast<MelloraDocument*>(app.document());
    MelloraSynth& synth = *doc->mellora_synth();
    // This link alone: the instrument's default map also binds CC 7, over its own range.
    ASSERT_TRUE(doc->load_midi_links_text(""));
    ASSERT_EQ(synth.add_link_by_path(*synth.midi_input(), {"mo", "Volume"}, 1, 17, 7, 0.0f, 1.0f), 1);
    std::vector<float> l(256), r(256);
    float* out[2] = {l.data(), r.data()};
    NoteOn controller(7, 100, 0, 0xB0);
    app.process_events(&controller.list);
    app.process(nullptr, out, 256, true);
    // (In omni mode the input reports the controller on its channel and on the any-channel
    // row, and each applies the link: the host may hear the same value twice.)
    ASSERT_FALSE(host.automated.empty());
    for (const auto& [index, value] : host.automated) {
        EXPECT_EQ(index, 0);
        EXPECT_NEAR(value, 100.0f / 127, 1e-5f);
    }
    EXPECT_NEAR(app.parameters()->last_value(0), 100.0f / 127, 1e-5f);
    EXPECT_NEAR(app.parameter_value(0), 100.0f / 127, 1e-5f);
    app.stop();
}

namespace {

intptr_t VST2_CALL quiet_host(vst2::Effect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    return opcode == vst2::kHostVersion ? vst2::kVersion : 0;
}

} // namespace

// What hosts call from their audio thread, some of it every block: none of it allocates
// (and so none of it does the interface's work on the side, which does).
TEST(PluginAudioThreadCalls, AllocateNothing) {
    auto* fx = new MelloraAudioEffect(&quiet_host);
    vst2::Effect* e = fx->effect();
    auto call = [e](int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                    float opt = 0) { return e->dispatcher(e, opcode, index, value, ptr, opt); };
    call(vst2::kEffOpen);
    call(vst2::kEffSetSampleRate, 0, 0, nullptr, 44100.0f);
    call(vst2::kEffSetBlockSize, 0, 256);
    call(vst2::kEffMainsChanged, 0, 1);
    NoteOn note(60, 100);
    std::vector<float> l(256), r(256);
    float* out[2] = {l.data(), r.data()};
    {
        mellora::test::AllocationCounter allocations;
        for (int block = 0; block < 16; ++block) {
            // Long enough for every interface timer to come due meanwhile.
            if (block == 8) std::this_thread::sleep_for(std::chrono::milliseconds(25));
            call(vst2::kEffProcessEvents, 0, 0, &note.list);
            call(vst2::kEffSetSampleRate, 0, 0, nullptr, 44100.0f); // the rate it already has
            call(vst2::kEffGetTailSize);
            e->set_parameter(e, 0, 0.5f + 0.01f * static_cast<float>(block));
            EXPECT_TRUE(std::isfinite(e->get_parameter(e, 0)));
            e->process_replacing(e, nullptr, out, 256);
        }
        // A new rate from here is left for the interface thread.
        call(vst2::kEffSetSampleRate, 0, 0, nullptr, 48000.0f);
        e->process_replacing(e, nullptr, out, 256);
        EXPECT_EQ(allocations.count(), 0u);
    }
    call(vst2::kEffClose); // frees the effect
}

// A rate change while blocks run waits for the control side: the blocks are silent
// until the interface thread has applied it, then sound at the new rate.
TEST(PluginRateChange, WhileRunningTheInterfaceThreadAppliesIt) {
    RecordingHost host;
    MpvVst app(&host);
    ASSERT_TRUE(app.initialise(44100));
    app.start();
    NoteOn note(60);
    app.process_events(&note.list);
    std::vector<float> l(256), r(256);
    float* out[2] = {l.data(), r.data()};
    for (int i = 0; i < 4; ++i)
        app.process(nullptr, out, 256, true);
    ASSERT_NE(l.back(), 0.0f);

    app.set_sample_rate(96000);
    EXPECT_EQ(app.sample_rate(), 44100);
    app.process(nullptr, out, 256, true);
    app.process(nullptr, out, 256, true);
    EXPECT_EQ(l.back(), 0.0f); // silent, after its ramp down
    // However long the machine's load keeps the interface thread waiting; the minute
    // only ends a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (app.sample_rate() != 96000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(app.sample_rate(), 96000);
    NoteOn next(64); // the rate change cut what sounded: a new key
    app.process_events(&next.list);
    float peak = 0;
    for (int i = 0; i < 32; ++i) {
        app.process(nullptr, out, 256, true);
        for (float v : l)
            peak = std::max(peak, std::fabs(v));
    }
    EXPECT_GT(peak, 1e-3f);
}

TEST(PluginStartUp, FillsTheTypeRepositoryBeforeTheFirstDocument) {
    RecordingHost host;
    MpvVst app(&host);
    EXPECT_EQ(app.type_repository().module_type_count(), 0);
    ASSERT_TRUE(app.initialise(44100));
    const KELTypeRepositoryUse& types = app.type_repository();
    ASSERT_EQ(types.category_count(), 1);
    EXPECT_EQ(types.category(0)->name(), "L");
    const KELModuleTypeUse* fork = types.find_module_type("fork");
    ASSERT_NE(fork, nullptr);
    ASSERT_NE(fork->message_by_id(37), nullptr);
    EXPECT_EQ(fork->message_by_id(37)->name(), "Release Time");
    // A second start-up (after terminate) does not describe the types twice.
    const int count = types.module_type_count();
    app.terminate();
    ASSERT_TRUE(app.initialise(44100));
    EXPECT_EQ(types.module_type_count(), count);
}
