// The VST ports: the audio output's buffer hand-over and sample-rate notification, and
// the factory and port manager around them. (What the host's records become on their
// way in is the plug-in's, tested with it.)
#include <gtest/gtest.h>

#include <memory>

#include "audio_port_manager/vst_ports.h"
#include "prepatched_common/prepatched_registry.h"

namespace {

// Every test in this fixture starts with one port already opened from a VST factory through the
// manager, so portCount() is 1 before any test step runs.
struct PortsFixture : ::testing::Test {
    CVstPortFactory factory;
    CMidiInputPortManager manager;
    // Index 0 is the only port the test opens, and PortsFixture's test relies on it being counted
    // by portCount().
    CMidiInputPort* port = manager.openPort(factory, 0);
};

} // namespace

TEST_F(PortsFixture, TheManagerTakesTheReceiveChannelFromTheSettingsAndSwitchesOmniOn) {
    manager.applySettings(); // no settings object: channel 1
    EXPECT_EQ(manager.inputState().receive_channel(), 1);
    EXPECT_TRUE(manager.inputState().is_omni());

    // An in-memory store plays the settings source: the user key must exist before write() puts
    // the two values under it.
    KelMemorySettingsStore store;
    store.create_key(kKelSettingsUser);
    store.write(kKelSettingsUser, "Midi_Channel", "12");
    store.write(kKelSettingsUser, "Omni_Mode", "false"); // not for the plug-in
    // The test expects applySettings() to read the channel from this registry while it is alive:
    // 12 becomes receive_channel() 12, whose state is held at index 11.
    PrepatchedVstRegistry settings(std::make_unique<KelMemorySettingsStore>(store), {});
    manager.applySettings();
    EXPECT_EQ(manager.inputState().receive_channel(), 12);
    // Omni stays on although the store says "false", so the plug-in ignores that key.
    EXPECT_TRUE(manager.inputState().is_omni());
    EXPECT_NE(manager.inputState().channel_state(11), nullptr);

    EXPECT_EQ(manager.portCount(), 1);
    // closeAll() takes the port count from 1 to 0.
    manager.closeAll();
    EXPECT_EQ(manager.portCount(), 0);
}

TEST(VstAudioOutputPort, HandsTheHostBuffersToTheRenderOnlyWhenBothOutputsExist) {
    struct Seen {
        int calls = 0, frames = 0;
        float** outputs = nullptr;
    } seen;
    CVstPortFactory factory;
    // createAudioOutputPort() hands back the base port type; the cast is needed to reach
    // setRenderCallback(), process() and input().
    auto* port = static_cast<CVstAudioOutputPort*>(factory.createAudioOutputPort());
    ASSERT_EQ(port, factory.audioOutputPort());
    // The callback gets the user pointer, the frame count and the host's output array unchanged,
    // and fills both outputs with 0.5 for each frame it is given.
    port->setRenderCallback(
        [](void* user, int frames, float** outputs) {
            auto* s = static_cast<Seen*>(user);
            ++s->calls;
            s->frames = frames;
            s->outputs = outputs;
            for (int i = 0; i < frames; ++i)
                outputs[0][i] = outputs[1][i] = 0.5f;
        },
        &seen);
    float left[4] = {9, 9, 9, 9}, right[4] = {9, 9, 9, 9};
    float in_l[2] = {0.1f, 0.2f};
    float* outs[2] = {left, right};
    // half has a left output but no right one, and ins has a left input but no right one.
    float* half[2] = {left, nullptr};
    float* ins[2] = {in_l, nullptr};

    // The three blocks with no outputs, a missing right output and zero frames must not reach the
    // render callback, so left[0] keeps its 9.
    port->process(nullptr, nullptr, 4, true);
    port->process(nullptr, half, 4, true);
    port->process(nullptr, outs, 0, true);
    EXPECT_EQ(seen.calls, 0);
    EXPECT_EQ(left[0], 9.0f);

    // The fourth argument is passed on as the replacing flag that replacing() reports afterwards;
    // here false.
    port->process(ins, outs, 2, false);
    EXPECT_FALSE(port->replacing());
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.frames, 2);
    // The render receives the host's own array, not a copy, and writes only the 2 frames asked
    // for, so left[2] stays 9.
    EXPECT_EQ(seen.outputs, outs);
    EXPECT_EQ(left[1], 0.5f);
    EXPECT_EQ(left[2], 9.0f);
    // A missing second input channel: the input source reads silence.
    float l = 1, r = 1;
    port->input().readOne(l, r);
    EXPECT_EQ(l + r, 0.0f);

    float in_r[2] = {-0.1f, -0.2f};
    float* both[2] = {in_l, in_r};
    // With both inputs present the block's samples are readable through input(); reading 3 frames
    // from a 2-frame block pads the third with 0 and leaves position() at 2.
    port->process(both, outs, 2, true);
    EXPECT_TRUE(port->replacing());
    float bl[3], br[3];
    port->input().read(3, bl, br);
    EXPECT_EQ(bl[0], 0.1f);
    EXPECT_EQ(br[1], -0.2f);
    EXPECT_EQ(bl[2], 0.0f); // past the block's end
    EXPECT_EQ(port->input().position(), 2);
    // The next block without inputs forgets the old pointers.
    port->process(nullptr, outs, 2, true);
    port->input().readOne(l, r);
    EXPECT_EQ(l, 0.0f);
}

TEST(VstAudioOutputPort, AnnouncesANewSampleRateOnce) {
    struct Seen {
        int calls = 0;
        AudioPortNotify last;
    } seen;
    CVstAudioOutputPort port;
    // Defaults before any host call: block size 1024, maximum block 8192, rate 44100.
    EXPECT_EQ(port.properties().blockSize(), 1024);
    EXPECT_EQ(port.properties().maxBlockSize(), 8192);
    EXPECT_EQ(port.sampleRate(), 44100);
    // The callback takes the notification by non-const reference and writes into it after copying
    // it, so the copy in seen reflects only what the port sent.
    port.setNotifyCallback(
        [](void* user, AudioPortNotify& n) {
            auto* s = static_cast<Seen*>(user);
            ++s->calls;
            s->last = n;
            n.words[2] = 0;
        },
        &seen);
    // An unchanged rate, zero and a negative rate are all refused with false and no notification.
    EXPECT_FALSE(port.setSampleRate(44100));
    EXPECT_FALSE(port.setSampleRate(0));
    EXPECT_FALSE(port.setSampleRate(-48000));
    EXPECT_EQ(seen.calls, 0);
    // Only a real change returns true, sends one sample-rate notification with the new rate in
    // words[0] and updates sampleRate().
    EXPECT_TRUE(port.setSampleRate(96000));
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.last.type, kAudioPortNotifySampleRate);
    EXPECT_EQ(seen.last.words[0], 96000);
    EXPECT_EQ(port.sampleRate(), 96000);
}

TEST(VstPortFactory, DescribesNoDevicesToChooseFrom) {
    CVstPortFactory factory;
    const CPortFactory& base = factory;
    // Calls go through the CPortFactory base: no audio or MIDI devices are listed, and index 0
    // still gives an empty name rather than failing.
    EXPECT_EQ(base.audioPortCount(), 0);
    EXPECT_EQ(base.midiInputPortCount(), 0);
    EXPECT_EQ(base.audioPortName(0), "");
    EXPECT_EQ(base.midiInputPortName(0), "");
    EXPECT_EQ(base.savedAudioSelection(), "");
    // Repeated creation returns the same single audio output port.
    EXPECT_EQ(factory.createAudioOutputPort(), factory.createAudioOutputPort());
}
