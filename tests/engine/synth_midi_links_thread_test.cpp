// The interface learns, edits and forgets links while the audio thread renders and plays
// controllers: the edits reach the table only through the message queue, and reads of the
// table hold the settings latch, so no access races and no channel hold is lost.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "engine/kel_simple_synth_queue.h"
#include "synth_links_fixture.h"

namespace {
using namespace links_test;

void post(Synth& synth, const t_link_command& c) {
    while (!synth.post_link_command(c))
        std::this_thread::yield();
}

TEST(SynthMidiLinksThreads, InterfaceEditsWhileTheAudioThreadRendersControllers) {
    LinkSynth s;
    KelSimpleSynthQueue messages;
    s.synth.set_queue(&messages);
    int baseline[17];
    for (int ch = 0; ch < 17; ++ch)
        baseline[ch] = s.midi->hold_count(ch);

    std::atomic<bool> done{false};
    std::thread audio([&] {
        std::minstd_rand random(7);
        while (!done.load()) {
            const int ch = 1 + static_cast<int>(random() % 16);
            s.block({cc(ch, static_cast<int>(random() % 12), static_cast<int>(random() % 128)),
                     cc(ch, 7, static_cast<int>(random() % 128), 3)},
                    64);
        }
    });

    std::minstd_rand random(11);
    for (int round = 0; round < 400; ++round) {
        const int leaf = round % 3;
        s.synth.set_learn_target(600 + leaf, 1);
        t_link_command c;
        c.midi = s.midi.get();
        c.module = s.leaves[leaf];
        c.param_id = 1;
        c.channel = 1 + static_cast<int>(random() % 17);
        c.controller = static_cast<int>(random() % 12);
        c.op = t_link_command::kAdd;
        post(s.synth, c);
        c.op = t_link_command::kLearn;
        post(s.synth, c);
        t_link_command r = c;
        r.op = t_link_command::kReplace;
        r.old_channel = c.channel, r.old_controller = c.controller, r.old_param_id = 1;
        r.channel = 1 + static_cast<int>(random() % 17);
        r.min = 0.9f, r.max = 0.1f;
        post(s.synth, r);
        c.op = round % 2 ? t_link_command::kSetMin : t_link_command::kSetMax;
        post(s.synth, c);
        {
            SettingsReadScope reading(s.synth.settings_latch());
            midi_link_export out;
            indirection_tables_export(s.synth.tables(), out);
            s.synth.target_has_link();
        }
        if (round % 5 == 4) {
            c.op = t_link_command::kForget;
            post(s.synth, c);
        }
    }
    while (messages.taken() < messages.pushed())
        std::this_thread::yield();
    done.store(true);
    audio.join();

    // With every link and any pending learn gone, each channel is held as before.
    s.block({});
    s.synth.clear_links(*s.midi);
    for (int ch = 0; ch < 17; ++ch)
        EXPECT_EQ(s.midi->hold_count(ch), baseline[ch]) << ch;
}

} // namespace
