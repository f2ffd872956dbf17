/*
 * Exercises MidiInputState, which takes events from a KelMidiEventQueue once per audio block.
 * dispatch() moves events due in the block into per-channel states that are held by count, and
 * into a sorted event list; it carries later ones to later blocks, while defer() keeps them
 * through blocks that do not render. System messages and, when a notify callback is set, program
 * changes go to that callback instead, and endOfBlock() clears what lasts only one block while
 * controller values stay. The synth's tempo-following CSyncInputPort is checked at the end.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/midi_input_state.h"
#include "engine/sync_input_port.h"
#include "tests/support/alloc_counter.h"

namespace {

// The state lives on the heap, and notes reserves room up front, so collect() does not allocate
// during DispatchAllocatesNothing.
struct Fixture : ::testing::Test {
    std::unique_ptr<MidiInputState> in = std::make_unique<MidiInputState>();
    KelMidiEventQueue queue{kMidiEventQueueCapacity};
    std::vector<MidiPortNotify> notes;

    static void collect(void* ctx, const MidiPortNotify& n) {
        static_cast<std::vector<MidiPortNotify>*>(ctx)->push_back(n);
    }
    // Every test starts with notifications routed into notes;
    // ProgramChangeWithoutNotifyIsAChannelMessage removes the callback.
    void SetUp() override {
        notes.reserve(64);
        in->set_notify(&Fixture::collect, &notes);
    }
    // ASSERT_TRUE inside a void helper only returns from the helper; a refused push still marks
    // the test as failed.
    void push(uint32_t offset, uint8_t s, uint8_t d1 = 0, uint8_t d2 = 0) {
        ASSERT_TRUE(queue.push(t_midi_event{offset, s, d1, d2}));
    }
};

using MidiInput = Fixture;

// Index 0 is channel 1 and index 16 the any-channel state, both held from the start, with pitch
// bend at the centre value 8192.
TEST_F(MidiInput, StartsHoldingChannelOneAndAnyChannel) {
    EXPECT_NE(in->channel_state(0), nullptr);
    EXPECT_NE(in->channel_state(16), nullptr);
    EXPECT_EQ(in->channel_state(2), nullptr);
    EXPECT_EQ(in->receive_channel(), 1);
    EXPECT_EQ(in->channel_state(16)->pitch_bend, 8192);
}

TEST_F(MidiInput, ReceiveChannelIsClampedAndHeld) {
    // Requests are clamped to 1..16: 0 and -3 give 1 and 17 gives 16; the held state index is the
    // channel minus one.
    const struct { int asked, got; } cases[] = {{0, 1}, {-3, 1}, {17, 16}, {5, 5}};
    for (auto c : cases) {
        in->set_receive_channel(c.asked);
        EXPECT_EQ(in->receive_channel(), c.got) << c.asked;
        EXPECT_NE(in->channel_state(c.got - 1), nullptr);
    }
    // The old receive channel's hold went with the change.
    EXPECT_EQ(in->channel_state(15), nullptr);
    EXPECT_EQ(in->hold_count(4), 1);
}

TEST_F(MidiInput, HoldsCountAndUnbalancedReleaseIsHarmless) {
    in->hold(3);
    in->hold(3);
    // Two holds and one release leave the state; the second release frees it.
    in->release(3);
    ASSERT_NE(in->channel_state(3), nullptr);
    in->channel_state(3)->controllers[7] = 99;
    in->release(3);
    EXPECT_EQ(in->channel_state(3), nullptr);
    // The extra release after the count hits zero is ignored, so one hold brings back a new state
    // with its controllers zeroed.
    in->release(3); // no hold left: must not go negative
    in->hold(3);
    ASSERT_NE(in->channel_state(3), nullptr);
    EXPECT_EQ(in->channel_state(3)->controllers[7], 0); // a fresh state
}

TEST_F(MidiInput, ChannelMessagesFillStatesAndEventList) {
    // Index 2 is channel 3, which the status bytes 0x92, 0xe2, 0xb2 and 0xd2 address.
    in->hold(2);
    push(10, 0x92, 60, 0); // note-on velocity 0, channel 3
    push(4, 0x92, 64, 90);
    // Bend bytes 0 and 64 give 64 * 128 + 0 = 8192, the centre.
    push(5, 0xe2, 0, 64);  // pitch bend centre
    push(6, 0xb2, 64, 63); // sustain released
    push(7, 0xb2, 1, 33);
    push(8, 0xd2, 77);
    push(9, 0xb2, 123, 0);
    // dispatch() returns the number of channel messages handled: all seven here.
    EXPECT_EQ(in->dispatch(queue, 512), 7);

    const MidiChannelState* cs = in->channel_state(2);
    ASSERT_NE(cs, nullptr);
    ASSERT_EQ(cs->note_count, 2);
    EXPECT_EQ(cs->notes[0].note, 64); // sorted by offset
    EXPECT_EQ(cs->notes[1].note, 60);
    EXPECT_EQ(cs->notes[1].velocity, 0);
    EXPECT_EQ(cs->pitch_bend, 8192);
    EXPECT_EQ(cs->controllers[129], 64);
    // Sustain needs a value of at least 64: 63 gives 0 here and 64 gives 1 below.
    EXPECT_EQ(cs->sustain, 0);
    EXPECT_EQ(cs->modulation, 33);
    EXPECT_EQ(cs->pressure, 77);
    EXPECT_EQ(cs->controllers[128], 77);
    EXPECT_TRUE(cs->all_notes_off);
    EXPECT_EQ(cs->all_notes_off_offset, 9);
    // The list keeps the channel-3 note-on with velocity 0 as it came.
    ASSERT_EQ(in->events().size(), 7);
    EXPECT_EQ(in->events()[6].status, 0x92);
    EXPECT_EQ(in->events()[6].data2, 0);

    push(0, 0xb2, 64, 64);
    in->dispatch(queue, 512);
    EXPECT_EQ(cs->sustain, 1);
}

TEST_F(MidiInput, OmniFeedsAnyChannelAndUnheldChannelsStillReachTheList) {
    in->set_omni(true);
    // Channel 6 is not held, yet with omni on its note reaches the list and is counted in the
    // any-channel state.
    push(0, 0x95, 60, 100); // channel 6, not held
    EXPECT_EQ(in->dispatch(queue, 64), 1);
    EXPECT_EQ(in->events().size(), 1);
    EXPECT_EQ(in->channel_state(16)->note_count, 1);
    in->endOfBlock();
    in->set_omni(false);
    push(0, 0x95, 61, 100);
    in->dispatch(queue, 64);
    // With omni off, a note on an unheld channel is no longer counted in the any-channel state.
    EXPECT_EQ(in->channel_state(16)->note_count, 0);
}

TEST_F(MidiInput, ChangedControllersInOrderOfFirstChange) {
    in->hold(1);
    push(0, 0xb1, 7, 10);
    push(1, 0xb0, 74, 1);
    push(2, 0xb1, 10, 20);
    push(3, 0xb1, 7, 30); // second change of 7 keeps its place, latest value
    in->dispatch(queue, 64);
    int ch, ctl, v;
    std::vector<std::array<int, 3>> seen;
    while (in->next_changed_controller(ch, ctl, v))
        seen.push_back({ch, ctl, v});
    // Changes are listed by channel index first and then in order of first change within a
    // channel; controller 7 changed twice keeps its place with the latest value 30.
    const std::vector<std::array<int, 3>> want = {{0, 74, 1}, {1, 7, 30}, {1, 10, 20}};
    EXPECT_EQ(seen, want);
    // Rewound after the end.
    ASSERT_TRUE(in->next_changed_controller(ch, ctl, v));
    EXPECT_EQ(ctl, 74);
    in->endOfBlock();
    EXPECT_FALSE(in->next_changed_controller(ch, ctl, v));
    EXPECT_EQ(in->channel_state(1)->controllers[7], 30); // values persist
}

TEST_F(MidiInput, SystemMessagesBecomeNotifications) {
    push(0, 0xf8);
    push(1, 0xf8);
    push(2, 0xf8);
    push(3, 0xfa);
    push(4, 0xc4, 12);
    push(5, 0xf2, 3, 2);
    push(6, 0xfc);
    push(7, 0xfb);
    push(8, 0xff);
    push(9, 0xf8);
    // None of these count as channel messages, including the program change, because a notify
    // callback is set.
    EXPECT_EQ(in->dispatch(queue, 64), 0);
    // Consecutive 0xf8 bytes merge into one notification with their count (3 at the start, 1 at
    // the end); 0xf2 with 3 and 2 gives 2 * 128 + 3 = 259; the program change carries channel
    // index 4 and program 12.
    const std::vector<std::array<int, 3>> want = {{7, 3, 0}, {4, 0, 0}, {2, 4, 12}, {3, 259, 0},
                                                  {5, 0, 0}, {6, 0, 0}, {9, 0, 0},  {7, 1, 0}};
    std::vector<std::array<int, 3>> got;
    for (const auto& n : notes)
        got.push_back({n.kind, n.words[0], n.words[1]});
    EXPECT_EQ(got, want);

    notes.clear();
    // Five 0xf8 in a row give one notification with a count of 5.
    for (int i = 0; i < 5; ++i)
        push(0, 0xf8);
    in->dispatch(queue, 64);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].kind, 7);
    EXPECT_EQ(notes[0].words[0], 5);
}

TEST_F(MidiInput, ProgramChangeWithoutNotifyIsAChannelMessage) {
    in->set_notify(nullptr, nullptr);
    push(0, 0xc0, 5);
    push(0, 0xf8);
    // With no callback the program change counts as a channel message and marks channel 1 as
    // received, while the 0xf8 adds nothing to the count.
    EXPECT_EQ(in->dispatch(queue, 64), 1);
    EXPECT_TRUE(in->channel_state(0)->received);
}

TEST_F(MidiInput, LateEventsWaitForTheirBlockWithoutHoldingBackOthers) {
    // In a 512-frame block, offsets 700 and 1500 are carried while the offset-3 event behind them
    // is handled now.
    push(700, 0x90, 60, 100); // beyond this 512-frame block
    push(3, 0x90, 62, 100);   // behind it in the queue, due now
    push(1500, 0x90, 64, 100);
    EXPECT_EQ(in->dispatch(queue, 512), 1);
    ASSERT_EQ(in->channel_state(0)->note_count, 1);
    EXPECT_EQ(in->channel_state(0)->notes[0].note, 62);
    EXPECT_EQ(in->carried_count(), 2);
    in->endOfBlock();

    push(10, 0x90, 65, 100);
    // Block two: 700 arrives as 700 - 512 = 188, after the new offset-10 note; 1500 still waits.
    EXPECT_EQ(in->dispatch(queue, 512), 2);
    const MidiChannelState* cs = in->channel_state(0);
    ASSERT_EQ(cs->note_count, 2);
    EXPECT_EQ(cs->notes[0].note, 65);
    EXPECT_EQ(cs->notes[1].note, 60);
    EXPECT_EQ(cs->notes[1].offset, 700 - 512);
    in->endOfBlock();

    EXPECT_EQ(in->dispatch(queue, 512), 1);
    // Block three: 1500 - 1024 = 476, and nothing is carried any more.
    EXPECT_EQ(in->channel_state(0)->notes[0].offset, 1500 - 1024);
    EXPECT_EQ(in->carried_count(), 0);
}

// Blocks that do not render keep their events for the next block that does: at its
// start, in their order, ahead of its own; those for later blocks keep their distance.
TEST_F(MidiInput, DeferredEventsLeadTheNextBlockInOrder) {
    push(255, 0x90, 60, 100); // late in a silent block
    push(300, 0x90, 64, 100); // due in the block after it
    push(700, 0x90, 67, 100); // due in the first block that renders
    // Silent 256-frame block: offset 255 is inside it, so it waits for the next rendering block;
    // 300 and 700 keep their distance.
    in->defer(queue, 256);
    push(200, 0x90, 62, 100); // late in a second silent block
    // Second silent block: 200 is inside it, and 300 - 256 = 44 now falls inside it too.
    in->defer(queue, 256);
    push(2, 0x80, 60, 0); // early in the first block that renders
    // The rendering block opens with the three deferred notes at offset 0 in arrival order, then
    // its own offset-2 note-off, then 700 - 512 = 188.
    EXPECT_EQ(in->dispatch(queue, 256), 5);
    const MidiChannelState* cs = in->channel_state(0);
    ASSERT_EQ(cs->note_count, 5);
    const int expected[5][3] = {{0, 60, 100}, {0, 64, 100}, {0, 62, 100}, {2, 60, 0}, {700 - 512, 67, 100}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(cs->notes[i].offset, expected[i][0]) << i;
        EXPECT_EQ(cs->notes[i].note, expected[i][1]) << i;
        EXPECT_EQ(cs->notes[i].velocity, expected[i][2]) << i;
    }
}

// A host that floods a long rebuild with events: once there is no room to keep them, a
// note-on gives way to what ends a note; with none left to give way, every note ends.
TEST_F(MidiInput, DeferringWithoutRoomNeverLosesANoteOff) {
    // Fills the deferred store with note-ons, one per queue slot, with keys wrapping at 128.
    for (int key = 0; key < int(kMidiEventQueueCapacity); ++key)
        push(0, 0x90, uint8_t(key % 128), 100);
    in->defer(queue, 64);
    // With no room left, this note-off displaces the oldest note-on (key 0), and the note-on after
    // it is dropped.
    push(0, 0x80, 5, 0);
    push(0, 0x90, 6, 100); // no room: this note never starts
    in->defer(queue, 64);
    in->dispatch(queue, 64);
    const MidiChannelState* cs = in->channel_state(0);
    ASSERT_EQ(cs->note_count, int(kMidiEventQueueCapacity));
    EXPECT_EQ(cs->notes[cs->note_count - 1].note, 5);
    EXPECT_EQ(cs->notes[cs->note_count - 1].velocity, 0);
    EXPECT_EQ(cs->notes[0].note, 1); // the oldest note-on gave way
    EXPECT_FALSE(cs->all_notes_off);
    in->endOfBlock();

    // One note-off more than fit is pushed, with a defer after the first full queue; with no
    // note-on left to give way, the overflow becomes all notes off at offset 0.
    for (int key = 0; key <= int(kMidiEventQueueCapacity); ++key) {
        push(0, 0x80, uint8_t(key % 128), 0);
        if (key == int(kMidiEventQueueCapacity) - 1) in->defer(queue, 64);
    }
    in->defer(queue, 64);
    in->dispatch(queue, 64);
    EXPECT_TRUE(in->channel_state(0)->all_notes_off);
    EXPECT_EQ(in->channel_state(0)->all_notes_off_offset, 0);
}

TEST_F(MidiInput, AllNotesOffAndEndOfBlock) {
    in->hold(4);
    push(0, 0xe4, 0, 0);
    push(0, 0xb4, 64, 127);
    push(0, 0x94, 60, 100);
    in->dispatch(queue, 64);
    // allNotesOff() marks each held state (channel 1, channel 5 and the any-channel state), resets
    // bend to 8192 and sustain to 0, and appends one controller-123 event for each of the 16
    // channels.
    in->allNotesOff();
    for (int i : {0, 4, 16}) {
        const MidiChannelState* cs = in->channel_state(i);
        ASSERT_NE(cs, nullptr);
        EXPECT_TRUE(cs->all_notes_off);
        EXPECT_EQ(cs->pitch_bend, 8192);
        EXPECT_EQ(cs->sustain, 0);
    }
    int cc123 = 0;
    for (const t_midi_event& e : in->events())
        cc123 += (e.status & 0xf0) == 0xb0 && e.data1 == 123;
    EXPECT_EQ(cc123, 16);

    // endOfBlock() clears the event list, notes, received, the all-notes-off flag and changed
    // controllers, but the raw controller 64 value 127 stays.
    in->endOfBlock();
    EXPECT_TRUE(in->events().empty());
    const MidiChannelState* cs = in->channel_state(4);
    EXPECT_EQ(cs->note_count, 0);
    EXPECT_FALSE(cs->all_notes_off);
    EXPECT_FALSE(cs->received);
    EXPECT_EQ(cs->changed_count, 0);
    EXPECT_EQ(cs->controllers[64], 127);
}

TEST_F(MidiInput, DispatchAllocatesNothing) {
    in->hold(2);
    in->set_omni(true);
    // 300 note-ons over channels 1 to 4, an event carried far ahead and one 0xf8 exercise
    // dispatch, carrying and notification without allocating.
    for (int i = 0; i < 300; ++i)
        push(i, 0x90 | (i % 4), 60, 100);
    push(20000, 0x80, 60, 0);
    push(0, 0xf8);
    mellora::test::AllocationCounter count;
    in->dispatch(queue, 512);
    int ch, ctl, v;
    while (in->next_changed_controller(ch, ctl, v)) {
    }
    in->allNotesOff();
    in->endOfBlock();
    EXPECT_EQ(count.count(), 0u);
}

TEST(SyncInputPort, BaseAdvancesPositionAndIgnoresBadTempo) {
    CSyncInputPort port;
    EXPECT_FALSE(port.usable());
    // At the default 120 BPM, 22050 frames at 44100 Hz are half a second, one beat: position()
    // reports the block's start 0 and next() its end 1.
    port.update(22050, 44100.0); // half a second at 120 BPM: one beat
    EXPECT_DOUBLE_EQ(port.position(), 0.0);
    EXPECT_DOUBLE_EQ(port.next().position, 1.0);
    port.update(22050, 44100.0);
    EXPECT_DOUBLE_EQ(port.position(), 1.0);
    EXPECT_FLOAT_EQ(port.tempo(), 120.0f);

    // The subclass writes the protected next_ tempo to inject zero, negative, NaN and infinite
    // tempos; the position must stay finite after two updates with each.
    struct Bad : CSyncInputPort {
        void set_next_tempo(float t) { next_.tempo = t; }
    } bad;
    for (float t : {0.0f, -60.0f, NAN, INFINITY}) {
        bad.set_next_tempo(t);
        bad.update(512, 44100.0);
        bad.update(512, 44100.0);
        EXPECT_TRUE(std::isfinite(bad.next().position)) << t;
    }
}

} // namespace
