/*
 * Drives the link fixture through whole host blocks to check how controller messages reach linked
 * parameters. Covered are linking by path and the channel holds a link takes, the receive channel
 * and omni, learn and forget, and min and max taken from the target. Further tests cover posted
 * link commands that wait for a block, the settings latch, event offsets across sub-blocks and a
 * block that must not allocate.
 */
#include <gtest/gtest.h>

#include "engine/kel_simple_synth_queue.h"
#include "engine/report.h"
#include "synth_links_fixture.h"
#include "tests/support/alloc_counter.h"

namespace {
using namespace links_test;

TEST(SynthMidiLinks, ControllerMovesLinkedParameterAndTellsObserver) {
    LinkSynth s;
    std::vector<std::string> path{"mo", "fork0"};
    // Adding answers 1 and holds the link's channel; channel 3 is index 2 in hold_count.
    ASSERT_EQ(s.synth.add_link_by_path(*s.midi, path, 1, 3, 7, 0.2f, 0.8f), 1);
    EXPECT_EQ(s.midi->hold_count(2), 1); // the link's channel is listened to
    s.block({cc(3, 7, 127)});
    // Controller value 127 reaches the top of the 0.2..0.8 range: 0.8 × 127 = 101.6 in position
    // units, and the observer reports the same number for leaf id 600.
    EXPECT_NEAR(s.position(0), 101.6f, 1e-4);
    ASSERT_FALSE(s.observer.received_values.empty());
    EXPECT_EQ(s.observer.received_values.back().first, 600);
    EXPECT_NEAR(s.observer.received_values.back().second, 101.6f, 1e-4);
    // Same controller on another channel: nothing.
    s.block({cc(4, 7, 0)});
    EXPECT_NEAR(s.position(0), 101.6f, 1e-4);

    // Removing the only link on channel 3 drops its hold, so that channel has no state left.
    EXPECT_EQ(s.synth.remove_link_by_path(*s.midi, path, 1, 3, 7), 1);
    EXPECT_EQ(s.midi->channel_state(2), nullptr);
    EXPECT_EQ(s.synth.add_link_by_path(*s.midi, {"mo", "nowhere"}, 1, 3, 7, 0, 1), 0);
}

TEST(SynthMidiLinks, ChannelSeventeenFollowsTheReceiveChannel) {
    LinkSynth s;
    // The path {"Volume"}, without the root, still finds the leaf, and channel 17 is read on
    // whichever channel is the receive channel.
    s.synth.add_link_by_path(*s.midi, {"Volume"}, 1, 17, 74, 0.0f, 1.0f);
    s.midi->set_receive_channel(5);
    s.block({cc(5, 74, 100)});
    EXPECT_NEAR(s.position(1), 100.0f, 1e-4);
    s.block({cc(1, 74, 10)}); // no longer the receive channel
    EXPECT_NEAR(s.position(1), 100.0f, 1e-4);
    s.midi->set_receive_channel(1);
    s.block({cc(1, 74, 10)});
    EXPECT_NEAR(s.position(1), 10.0f, 1e-4);
}

TEST(SynthMidiLinks, OmniAppliesEveryRow) {
    LinkSynth s;
    s.synth.add_link_by_path(*s.midi, {"Clock"}, 1, 5, 10, 0.0f, 1.0f);
    s.midi->set_omni(true);
    s.block({cc(12, 10, 42)}); // channel 12 is not held; omni's any-channel state sees it
    EXPECT_NEAR(s.position(2), 42.0f, 1e-4);
}

TEST(SynthMidiLinks, LinksCanBeSwitchedOff) {
    LinkSynth s;
    s.synth.add_link_by_path(*s.midi, {"fork0"}, 1, 1, 7, 0.0f, 1.0f);
    s.synth.set_midi_links_enabled(false);
    s.block({cc(1, 7, 90)});
    EXPECT_EQ(s.position(0), 0.0f);
}

TEST(SynthMidiLinks, LearnBindsExactlyOneLinkThenForgetRemovesIt) {
    LinkSynth s;
    s.synth.set_learn_target(600, 1);
    s.synth.start_learn(*s.midi);
    // Learning holds all sixteen channels so that a controller on any of them can be caught.
    for (int ch = 0; ch < 16; ++ch)
        EXPECT_NE(s.midi->channel_state(ch), nullptr);
    // Two controllers arrive in one block at offsets 0 and 1; only the first, channel 3 controller
    // 21, is bound.
    s.block({cc(3, 21, 77), cc(3, 22, 5, 1)});
    EXPECT_FALSE(s.synth.learning());
    EXPECT_EQ(s.position(0), 0.0f); // the binding value is not applied
    midi_link_export out;
    indirection_tables_export(s.synth.tables(), out);
    ASSERT_EQ(out.param_ids.size(), 1u);
    EXPECT_EQ(out.channels[0], 3);
    EXPECT_EQ(out.controllers[0], 21);
    // The sixteen learning holds are gone, the link's hold stays.
    EXPECT_EQ(s.midi->hold_count(2), 1);
    EXPECT_EQ(s.midi->channel_state(6), nullptr);
    // Channel 1 keeps the single hold it had before learning began.
    EXPECT_EQ(s.midi->hold_count(0), 1);

    s.block({cc(3, 23, 9)}); // a second movement binds nothing
    out = {};
    indirection_tables_export(s.synth.tables(), out);
    EXPECT_EQ(out.param_ids.size(), 1u);
    s.block({cc(3, 21, 127)});
    EXPECT_NEAR(s.position(0), 127.0f, 1e-4);
    EXPECT_TRUE(s.synth.target_has_link());

    s.synth.start_forget(*s.midi);
    // Forget acts at the next block even with no MIDI in it: it removes the target's link and its
    // hold on channel 3, and the counts at indexes 0 and 16 stay at one.
    s.block({});
    EXPECT_FALSE(s.synth.forgetting());
    EXPECT_FALSE(s.synth.target_has_link());
    EXPECT_EQ(s.midi->channel_state(2), nullptr);
    EXPECT_EQ(s.midi->hold_count(0), 1);
    EXPECT_EQ(s.midi->hold_count(16), 1);
}

TEST(SynthMidiLinks, StartingOneCancelsTheOther) {
    LinkSynth s;
    s.synth.set_learn_target(600, 1);
    s.synth.start_learn(*s.midi);
    s.synth.start_forget(*s.midi);
    EXPECT_FALSE(s.synth.learning());
    // Forget took over learn's holds instead of adding sixteen more.
    EXPECT_EQ(s.midi->hold_count(3), 1); // one set of sixteen holds, not two
    s.synth.start_learn(*s.midi);
    EXPECT_FALSE(s.synth.forgetting());
    EXPECT_EQ(s.midi->hold_count(3), 1);
    s.block({}); // no controller: learning waits
    EXPECT_TRUE(s.synth.learning());
}

TEST(SynthMidiLinks, MinAndMaxOfTargetFromItsPosition) {
    LinkSynth s;
    s.synth.add_link_by_path(*s.midi, {"fork0"}, 1, 1, 7, 0.0f, 1.0f);
    s.synth.set_learn_target(600, 1);
    // Position 127 is set before set_max_of_target and position 0 before set_min_of_target, so
    // each call takes the target's position at that moment.
    s.synth.set_parameter_int(600, 1, 127);
    s.synth.set_max_of_target();
    s.synth.set_parameter_int(600, 1, 0);
    s.synth.set_min_of_target();
    // The link is looked up by channel index 0 and controller 7, where the fork0 link was added.
    const midi_link* l = indirection_tables_links_at(s.synth.tables(), 0, 7);
    EXPECT_NEAR(l->offset, 0.4f, 1e-5);
    EXPECT_NEAR(s.synth.get_parameter(600, 1), 0.0f, 1e-6);
}

TEST(SynthMidiLinks, BlockWithMidiAndMessagesAllocatesNothing) {
    LinkSynth s;
    KelSimpleSynthQueue messages;
    s.synth.set_queue(&messages);
    s.synth.add_link_by_path(*s.midi, {"fork0"}, 1, 1, 7, 0.0f, 1.0f);
    s.synth.set_learn_target(601, 1);
    s.synth.start_learn(*s.midi);
    s.block({}); // warm up
    // Fifty messages to leaf 602 end with the value 49, and a hundred controller events cover
    // channels 1..3 and controllers 7..11 at offsets up to 1980; the note at offset 5000 lies past
    // the 2500-frame block.
    for (int i = 0; i < 50; ++i)
        messages.push(make_float_message(602, 1, static_cast<float>(i)));
    for (int i = 0; i < 100; ++i)
        s.queue.push(cc(1 + i % 3, 7 + i % 5, i, static_cast<uint32_t>(i * 20)));
    s.queue.push(t_midi_event{5000, 0x90, 60, 100});
    // The counter is created after every queue has been filled, so only the block itself is
    // measured.
    mellora::test::AllocationCounter count;
    s.block({}, 2500);
    EXPECT_EQ(count.count(), 0u);
    EXPECT_FALSE(s.synth.learning()); // learn bound on the audio thread without allocating
    EXPECT_NEAR(s.position(2), 49.0f, 1e-4);
}

TEST(SynthMidiLinks, InputEventsAdvanceBetweenSubBlocksOnly) {
    struct Probe : Synth {
        std::vector<int> first_offsets;
        t_midi_event_list* list = nullptr;
        // Records the first pending event offset before each sub-block, or -1 when the list is
        // empty.
        void before_sub_block(int) override {
            first_offsets.push_back(list && !list->empty() ? static_cast<int>((*list)[0].offset) : -1);
        }
    } synth;
    synth.create_tables();
    synth.set_root(module_create_composite("44100 1024 0 0 main_synth mo"));
    synth.finish_graph();
    auto midi = std::make_unique<MidiInputState>();
    KelMidiEventQueue q(kMidiEventQueueCapacity);
    q.push(t_midi_event{2100, 0x90, 60, 100});
    midi->dispatch(q, 2500);
    synth.list = &midi->events();
    synth.render(midi.get(), 2500);
    // The 2500-frame render runs three sub-blocks, and the note's offset drops by 1024 between
    // them: 2100, then 1076, then 52. Events move only between sub-blocks.
    EXPECT_EQ(synth.first_offsets, (std::vector<int>{2100, 1076, 52}));
    synth.render(nullptr, 16); // the bare overload still takes a null list
}

} // namespace

namespace {
using namespace links_test;

// While another thread reads the settings, a block applies neither its messages nor its
// controller traffic; the next block applies both, with the controller's latest value.
TEST(SynthSettingsLatch, WritesHeldOffDuringAReadArriveAtTheNextBlock) {
    LinkSynth s;
    KelSimpleSynthQueue messages;
    s.synth.set_queue(&messages);
    s.synth.add_link_by_path(*s.midi, {"fork0"}, 1, 1, 7, 0.0f, 1.0f);
    s.synth.settings_latch().read_enter();
    messages.push(make_int_message(601, 1, 90));
    // Both the message and the two controller values arrive while the read is still open.
    s.block({cc(1, 7, 30), cc(1, 7, 64, 10)});
    EXPECT_EQ(s.position(0), 0.0f);
    EXPECT_EQ(s.position(1), 0.0f);
    s.synth.settings_latch().read_leave();
    s.block({});
    // The block after read_leave applies the later controller value, 64 and not 30, together with
    // the message's 90.
    EXPECT_NEAR(s.position(0), 64.0f, 1e-4);
    EXPECT_NEAR(s.position(1), 90.0f, 1e-4);
}

} // namespace

namespace {
using namespace links_test;

// The interface's link edits travel through the message queue: nothing changes until a
// block takes them, then they apply in the order posted.
struct PostedLinks : ::testing::Test {
    LinkSynth s;
    KelSimpleSynthQueue messages;
    PostedLinks() { s.synth.set_queue(&messages); }
    // Every command targets parameter 1 of one leaf on the fixture's MIDI input; the caller fills
    // in channel, controller and range.
    t_link_command command(int32_t op, int leaf = 0) {
        t_link_command c;
        c.op = op;
        c.midi = s.midi.get();
        c.module = s.leaves[leaf];
        c.param_id = 1;
        return c;
    }
    // Counts the links by exporting the synth's tables.
    int links() {
        midi_link_export out;
        indirection_tables_export(s.synth.tables(), out);
        return static_cast<int>(out.param_ids.size());
    }
};

TEST_F(PostedLinks, EditsWaitForTheNextBlockAndKeepTheirOrder) {
    t_link_command add = command(t_link_command::kAdd);
    add.channel = 3, add.controller = 7, add.min = 0.2f, add.max = 0.8f;
    ASSERT_TRUE(s.synth.post_link_command(add));
    t_link_command replace = command(t_link_command::kReplace);
    replace.old_param_id = 1, replace.old_channel = 3, replace.old_controller = 7;
    replace.channel = 5, replace.controller = 9, replace.min = 0, replace.max = 1;
    ASSERT_TRUE(s.synth.post_link_command(replace));
    // Posting alone changes neither the tables nor the holds.
    EXPECT_EQ(links(), 0);
    EXPECT_EQ(s.midi->hold_count(2), 0);

    s.block({cc(5, 9, 100)});
    EXPECT_EQ(links(), 1);
    // After the block, the replace has moved the link from channel 3 to channel 5, which is index
    // 4.
    EXPECT_EQ(s.midi->hold_count(2), 0); // the replaced link's hold went with it
    EXPECT_EQ(s.midi->hold_count(4), 1);
    // The block's MIDI was taken in before the link arrived: the link moves the parameter
    // from the next controller on.
    EXPECT_EQ(s.position(0), 0.0f);
    s.block({cc(5, 9, 100)});
    EXPECT_NEAR(s.position(0), 100.0f, 1e-4);

    s.synth.set_learn_target(600, 1);
    s.synth.set_parameter_int(600, 1, 0);
    // SetMin and Forget are posted together and apply in that order at the next block; until then
    // the target still has its link.
    ASSERT_TRUE(s.synth.post_link_command(command(t_link_command::kSetMin)));
    ASSERT_TRUE(s.synth.post_link_command(command(t_link_command::kForget)));
    EXPECT_TRUE(s.synth.target_has_link());
    s.block({});
    EXPECT_FALSE(s.synth.target_has_link());
    EXPECT_EQ(s.midi->hold_count(4), 0);
    EXPECT_EQ(s.midi->hold_count(7), 0); // forget's sixteen holds are released too

    ASSERT_TRUE(s.synth.post_link_command(command(t_link_command::kLearn)));
    // A posted learn starts only when a block takes it; the controller in the block after that
    // binds channel 2 controller 74, which the remove below names.
    EXPECT_FALSE(s.synth.learning());
    s.block({});
    EXPECT_TRUE(s.synth.learning());
    s.block({cc(2, 74, 1)});
    EXPECT_FALSE(s.synth.learning());
    EXPECT_EQ(links(), 1);
    ASSERT_TRUE(s.synth.post_link_command([&] {
        t_link_command r = command(t_link_command::kRemove);
        r.channel = 2, r.controller = 74;
        return r;
    }()));
    s.block({});
    EXPECT_EQ(links(), 0);
    EXPECT_EQ(s.midi->hold_count(1), 0);
}

TEST_F(PostedLinks, BadNumbersAndUnknownModulesAreSettledWhenPosted) {
    const int errors = kel_error_count();
    t_link_command bad = command(t_link_command::kAdd);
    bad.channel = 18, bad.controller = 7;
    // Channel 18 and controller 130 are refused at posting: the call still answers true, an error
    // is counted for each, and nothing is pushed, just as for the command with no module.
    EXPECT_TRUE(s.synth.post_link_command(bad));
    bad.channel = 1, bad.controller = 130;
    EXPECT_TRUE(s.synth.post_link_command(bad));
    EXPECT_EQ(kel_error_count(), errors + 2);
    t_link_command nowhere = command(t_link_command::kAdd);
    nowhere.module = nullptr, nowhere.channel = 1, nowhere.controller = 7;
    EXPECT_TRUE(s.synth.post_link_command(nowhere));
    EXPECT_EQ(messages.pushed(), 0u);
}

TEST_F(PostedLinks, FullSlotsRefuseUntilABlockTakesThem) {
    t_link_command add = command(t_link_command::kAdd);
    add.channel = 1, add.controller = 7;
    int posted = 0;
    // Posting stops at the first refusal, which comes after kLinkCommandSlots posts.
    while (s.synth.post_link_command(add))
        ++posted;
    EXPECT_EQ(posted, Synth::kLinkCommandSlots);
    // Blocks run until every pushed message has been taken.
    while (messages.taken() < messages.pushed())
        s.block({});
    EXPECT_EQ(links(), Synth::kLinkCommandSlots);
    // Each identical add became its own link and its own hold on channel 1, on top of the one hold
    // that channel already had.
    EXPECT_EQ(s.midi->hold_count(0), 1 + Synth::kLinkCommandSlots);
    EXPECT_TRUE(s.synth.post_link_command(add));
    // The extra add posted just above lands in the block after the first clear, so a second clear
    // is needed to bring channel 1 back to one hold.
    s.synth.clear_links(*s.midi);
    s.block({});
    s.synth.clear_links(*s.midi);
    EXPECT_EQ(s.midi->hold_count(0), 1);
}

TEST_F(PostedLinks, ACommandLeftFromAnEarlierSynthOnTheSameQueueIsIgnored) {
    {
        LinkSynth earlier;
        earlier.synth.set_queue(&messages);
        t_link_command add = command(t_link_command::kAdd);
        add.midi = earlier.midi.get();
        add.module = earlier.leaves[0];
        add.channel = 1, add.controller = 7;
        ASSERT_TRUE(earlier.synth.post_link_command(add));
    }
    // This synth's block takes the earlier synth's command from the shared queue but adds no link.
    s.block({});
    EXPECT_EQ(messages.taken(), 1u);
    EXPECT_EQ(links(), 0);
}

} // namespace
