/*
 * Checks the engine's bounded queues from one thread: KelSimpleSynthQueue's fixed capacity and
 * counted pushes, and KelInterruptSafeQueue's fixed node pool for MIDI events, MIDI notifications
 * and audio notifications. A full queue refuses the push and keeps what it holds in order, and a
 * failed pop or peek leaves its output untouched. KelSimpleSynthQueue numbers each accepted
 * message, and taken() moves past a number only once the consumer calls applied() after pop(), so
 * a producer can tell whether its message is in effect. Nodes freed by pop() return to the pool,
 * so the capacity holds after any number of cycles.
 */
#include <gtest/gtest.h>

#include "engine/kel_simple_synth_queue.h"
#include "engine/port_notify.h"

namespace {

TEST(KelSimpleSynthQueue, FullQueueDropsTheExtraMessageAndKeepsOrder) {
    KelSimpleSynthQueue q;
    // The queue holds exactly 10000 messages; the 10001st push is refused.
    for (int i = 0; i < 10000; ++i)
        ASSERT_TRUE(q.push(make_int_message(600, 2, i))) << i;
    EXPECT_FALSE(q.push(make_int_message(600, 2, 10000)));
    // push_counted() reports a dropped message as 0, so accepted messages are numbered from 1.
    EXPECT_EQ(q.push_counted(make_int_message(600, 2, 10000)), 0u); // dropped: no number
    t_message m;
    for (int i = 0; i < 10000; ++i) {
        ASSERT_TRUE(q.pop(m));
        ASSERT_EQ(m.value.i, i);
        // taken() counts messages confirmed by applied(), not pops; pop and applied run in pairs
        // here, so taken() reaches 10000 with pushed().
        q.applied();
    }
    EXPECT_FALSE(q.pop(m));
    // Each message's number tells whether the consumer has taken (and applied) it yet.
    EXPECT_EQ(q.pushed(), 10000u);
    EXPECT_EQ(q.taken(), 10000u);
    // After 10000 accepted messages the next one is numbered 10001.
    const uint64_t n = q.push_counted(make_int_message(600, 2, 1));
    EXPECT_EQ(n, 10001u);
    EXPECT_LT(q.taken(), n);
    ASSERT_TRUE(q.pop(m));
    EXPECT_LT(q.taken(), n); // out of the queue, not yet in its module
    q.applied();
    EXPECT_GE(q.taken(), n);
}

TEST(KelInterruptSafeQueue, EmptyPopAndPeek) {
    KelMidiEventQueue q(kMidiEventQueueCapacity);
    t_midi_event e{7, 0x90, 60, 100};
    // pop() and peek() on an empty queue return false without writing e.
    EXPECT_FALSE(q.pop(e));
    EXPECT_FALSE(q.peek(e));
    EXPECT_EQ(e.offset, 7u); // untouched

    ASSERT_TRUE(q.push(t_midi_event{3, 0x80, 61, 0}));
    t_midi_event a{}, b{};
    // peek() copies the front element without removing it, so two peeks give the same event and
    // the pop after them still finds it.
    ASSERT_TRUE(q.peek(a));
    ASSERT_TRUE(q.peek(b));
    EXPECT_EQ(a.offset, 3u);
    EXPECT_EQ(b.data1, 61);
    ASSERT_TRUE(q.pop(a));
    EXPECT_EQ(a.status, 0x80);
    EXPECT_FALSE(q.pop(a));
}

TEST(KelInterruptSafeQueue, NodesAreRecycledAndInterleavedBatchesKeepOrder) {
    KelInterruptSafeQueue<MidiPortNotify> q(kMidiNotifyQueueCapacity);
    MidiPortNotify n;
    // 100000 push/pop pairs cycle nodes through the 1024-node pool about a hundred times over.
    for (int i = 0; i < 100000; ++i) {
        n.words[0] = i;
        ASSERT_TRUE(q.push(n));
        ASSERT_TRUE(q.pop(n));
        ASSERT_EQ(n.words[0], i);
    }
    // Pushes that arrive while the reader list is half consumed come after it.
    int next_in = 0, next_out = 0;
    // Each round adds 37 and removes 20, a net 17; after 50 rounds 850 are queued, below the 1024
    // capacity, so every push must succeed.
    for (int round = 0; round < 50; ++round) {
        for (int k = 0; k < 37; ++k) {
            n.words[0] = next_in++;
            ASSERT_TRUE(q.push(n));
        }
        for (int k = 0; k < 20; ++k) {
            ASSERT_TRUE(q.pop(n));
            ASSERT_EQ(n.words[0], next_out++);
        }
    }
    while (q.pop(n))
        ASSERT_EQ(n.words[0], next_out++);
    EXPECT_EQ(next_out, next_in);
    // Still exactly the capacity.
    int accepted = 0;
    // After draining, the pool takes exactly 1024 again, so no node was lost in the cycling.
    while (q.push(n))
        ++accepted;
    EXPECT_EQ(accepted, 1024);
}

TEST(KelInterruptSafeQueue, AudioNotifyInstanceCarriesItsPointer) {
    KelAudioNotifyQueue q(kAudioNotifyQueueCapacity);
    int payload = 5;
    AudioPortNotify a;
    a.type = 3;
    // The element is copied as a whole, so the raw data pointer comes out unchanged.
    a.data = &payload;
    ASSERT_TRUE(q.push(a));
    AudioPortNotify b;
    ASSERT_TRUE(q.pop(b));
    EXPECT_EQ(b.type, 3);
    EXPECT_EQ(b.data, &payload);
    EXPECT_EQ(q.capacity(), 128u);
}

} // namespace
