// The host's records at the plug-in's boundary: its event list into the MIDI input
// port's queue, its time record into the tempo port.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "audio_port_manager/vst_ports.h"
#include "plugin/vst_events.h"
#include "tests/support/alloc_counter.h"

namespace {

// A host event list as a host builds it: the pointer array past the declared two slots.
class HostEvents {
  public:
    // Appends a MIDI record by value and notes it in order_ as kind 0 with its index. The vector
    // may reallocate on later appends, so no pointer is taken here; list() takes them once
    // everything is added.
    void midi(int32_t delta, unsigned char status, unsigned char d1, unsigned char d2) {
        vst2::MidiEvent m{};
        m.type = vst2::kEventMidi;
        m.byte_size = 24; // some hosts report less than the record: never relied on
        m.delta_frames = delta;
        m.midi_data[0] = status;
        m.midi_data[1] = d1;
        m.midi_data[2] = d2;
        midi_.push_back(m);
        order_.push_back({0, midi_.size() - 1});
    }
    // Every sysex record points at the same payload_ array, and its dump_bytes is that array's
    // size, six bytes.
    void sysex(int32_t delta) {
        vst2::SysexEvent s{};
        s.type = vst2::kEventSysex;
        s.byte_size = sizeof s;
        s.delta_frames = delta;
        s.dump_bytes = sizeof payload_;
        s.sysex_dump = payload_;
        sysex_.push_back(s);
        order_.push_back({1, sysex_.size() - 1});
    }
    // A bare event carrying only the given type, all else zero, stored as kind 2.
    void other(int32_t type) {
        vst2::Event e{};
        e.type = type;
        other_.push_back(e);
        order_.push_back({2, other_.size() - 1});
    }
    // Kind 3 has no record behind it; its index is unused and list() writes a null pointer into
    // that slot.
    void null_slot() { order_.push_back({3, 0}); }

    // Built after all events are added, so the records no longer move.
    const vst2::Events* list() {
        // Sized in intptr_t words so the pointer slots are aligned: events_bytes(n) divided by the
        // word size, plus one word for any remainder. The words start zeroed, and each call
        // rebuilds the list from order_.
        storage_.assign(vst2::events_bytes(static_cast<int>(order_.size())) / sizeof(intptr_t) + 1, 0);
        auto* l = reinterpret_cast<vst2::Events*>(storage_.data());
        l->num_events = static_cast<int32_t>(order_.size());
        vst2::Event** slots = vst2::event_slots(l);
        // Slots follow order_, so the host's interleaving of MIDI, sysex, null and other events is
        // kept as added.
        for (size_t i = 0; i < order_.size(); ++i) {
            const auto [kind, at] = order_[i];
            // Kinds 0 to 2 pick their vector; anything else, here only kind 3, becomes a null
            // slot.
            slots[i] = kind == 0   ? reinterpret_cast<vst2::Event*>(&midi_[at])
                       : kind == 1 ? reinterpret_cast<vst2::Event*>(&sysex_[at])
                       : kind == 2 ? &other_[at]
                                   : nullptr;
        }
        return l;
    }

  private:
    // Shared by every sysex record this object builds, so it must outlive the list.
    unsigned char payload_[6] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    std::vector<vst2::MidiEvent> midi_;
    std::vector<vst2::SysexEvent> sysex_;
    std::vector<vst2::Event> other_;
    std::vector<std::pair<int, size_t>> order_;
    std::vector<intptr_t> storage_;
};

// Pops until the queue reports empty, so the result is in pop order and the queue is left drained.
std::vector<t_midi_event> drain(KelMidiEventQueue& q) {
    std::vector<t_midi_event> out;
    t_midi_event e;
    while (q.pop(e))
        out.push_back(e);
    return out;
}

struct HostEventsFixture : ::testing::Test {
    CVstPortFactory factory;
    CMidiInputPortManager manager;
    // The factory's port is cast to the VST type; the first test asserts it is not null.
    CVstMidiInputPort* port = static_cast<CVstMidiInputPort*>(manager.openPort(factory, 0));
};

// Host services answering with a host's time record (or none), as the effect's layer
// over audioMasterGetTime does.
class TimeHost : public KelHostServices {
  public:
    // Null stands for a host that gives no time record; mask keeps the last request so a test can
    // check it.
    const vst2::TimeInfo* info = nullptr;
    int32_t mask = 0;
    int32_t version() override { return vst2::kVersion; }
    void want_midi() override {}
    void automate(int32_t, float) override {}
    void begin_edit(int32_t) override {}
    void end_edit(int32_t) override {}
    // Records the mask on every call, then lets the conversion decide whether the port gets a
    // time.
    bool get_time(int32_t request_mask, KelHostTime& out) override {
        mask = request_mask;
        return vst_time_to_host_time(info, out);
    }
    void update_display() override {}
    bool size_window(int32_t, int32_t) override { return true; }
};

} // namespace

TEST_F(HostEventsFixture, OnlyMidiEventsReachTheQueueWithTheirFrameOffsets) {
    ASSERT_NE(port, nullptr);
    HostEvents ev;
    // Seven slots, of which three count: the notes at 17, -3 and 31. The sysex, the null slot, the
    // type 4 event and the status 0x45 (below 0x80, so a data byte) are all skipped.
    ev.midi(17, 0x90, 60, 100);
    ev.sysex(20);
    ev.null_slot();
    ev.other(4);            // a parameter event of old hosts
    ev.midi(0, 0x45, 1, 2); // a data byte where the status belongs
    ev.midi(-3, 0x80, 60, 0);
    ev.midi(31, 0x91, 64, 90);
    // The return value is the number queued, so it matches the drained size.
    EXPECT_EQ(vst_receive_midi_events(ev.list(), *port), 3);
    const auto q = drain(manager.queue());
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0].offset, 17u);
    EXPECT_EQ(q[0].status, 0x90);
    EXPECT_EQ(q[0].data1, 60);
    EXPECT_EQ(q[0].data2, 100);
    EXPECT_EQ(q[1].offset, 0u); // a negative offset plays at the block's start
    EXPECT_EQ(q[1].status, 0x80);
    EXPECT_EQ(q[2].offset, 31u);
    EXPECT_EQ(q[2].status, 0x91);

    // Bad lists are ignored.
    EXPECT_EQ(vst_receive_midi_events(nullptr, *port), 0);
    vst2::Events empty{};
    empty.num_events = -5;
    // A negative count is treated as a bad list: nothing is read and 0 is returned.
    EXPECT_EQ(vst_receive_midi_events(&empty, *port), 0);
    // A closed port queues nothing.
    port->close();
    // The same list that queued three before now queues none once the port is closed.
    EXPECT_EQ(vst_receive_midi_events(ev.list(), *port), 0);
    EXPECT_TRUE(drain(manager.queue()).empty());
}

TEST_F(HostEventsFixture, MoreEventsThanTheQueueHoldsAreDroppedAndTheRestPlays) {
    HostEvents ev;
    // Offsets stay inside a 64-frame block, and the velocity 1 + i % 127 runs from 1 to 127, never
    // 0, so every event is a note-on.
    for (int i = 0; i < 1500; ++i)
        ev.midi(i % 64, 0x90, i % 128, 1 + i % 127);
    const vst2::Events* list = ev.list();
    int queued = -1;
    {
        // Counts allocations made inside this scope; receiving must take none, even while dropping
        // the overflow.
        mellora::test::AllocationCounter allocations;
        queued = vst_receive_midi_events(list, *port);
        EXPECT_EQ(allocations.count(), 0u);
    }
    // Only the queue's capacity is kept of the 1500; the dispatch below shows that capacity is
    // 1024 here.
    EXPECT_EQ(queued, static_cast<int>(kMidiEventQueueCapacity));
    // The render still dispatches what was kept, into the receive channel's state.
    const int handled = manager.dispatch(64);
    EXPECT_EQ(handled, 1024);
    MidiChannelState* ch1 = manager.inputState().channel_state(0);
    ASSERT_NE(ch1, nullptr);
    // All kept notes land on the first channel because status 0x90 is channel one; the first note,
    // from i = 0, has offset 0.
    EXPECT_EQ(ch1->note_count, 1024);
    EXPECT_EQ(ch1->notes[0].offset, 0);
    // Closes the block before more events are received.
    manager.inputState().endOfBlock();
    // Room again after the dispatch.
    HostEvents one;
    one.midi(5, 0x90, 60, 64);
    // The dispatch emptied the queue, so a single event fits again.
    EXPECT_EQ(vst_receive_midi_events(one.list(), *port), 1);
}

TEST(VstSyncInputPort, ReadsTempoTransportAndPositionFromTheHostsTimeRecord) {
    constexpr double kRate = 48000;
    constexpr int kFrames = 480;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        bool answer;
        int32_t flags;
        double tempo, ppq;
        float tempo_after;
        bool playing_after;
        double position_after; // NaN: where the previous block left it
    };
    // The mask of all three flags; a host that answers must be asked for exactly 0x602.
    constexpr int32_t kAll = vst2::kTimeTempoValid | vst2::kTimePpqPosValid | vst2::kTimeTransportPlaying;
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"no record", false, kAll, 90, 4, 120, false, nan},
        {"playing", true, kAll, 90, 4, 90, true, 4},
        {"recording counts as playing", true,
         (kAll & ~vst2::kTimeTransportPlaying) | vst2::kTimeTransportRecording, 100, 2, 100, true, 2},
        {"stopped: position carried", true, kAll & ~vst2::kTimeTransportPlaying, 90, 4, 90, false, nan},
        {"tempo not valid", true, kAll & ~vst2::kTimeTempoValid, 200, 4, 120, true, 4},
        {"ppq not valid", true, kAll & ~vst2::kTimePpqPosValid, 90, 4, 90, true, nan},
        {"zero tempo", true, kAll, 0, 4, 120, true, 4},
        {"negative tempo", true, kAll, -60, 4, 120, true, 4},
        {"NaN tempo", true, kAll, std::nan(""), 4, 120, true, 4},
        {"infinite tempo", true, kAll, inf, 4, 120, true, 4},
        {"tempo beyond float", true, kAll, 1e300, 4, 120, true, 4},
        {"NaN position", true, kAll, 90, std::nan(""), 90, true, nan},
    };
    // Each case gets its own host, factory and sync port, so no case sees another's carried state.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TimeHost host;
        vst2::TimeInfo info{};
        info.sample_rate = kRate;
        info.flags = c.flags;
        info.tempo = c.tempo;
        info.ppq_pos = c.ppq;
        host.info = c.answer ? &info : nullptr;
        CVstPortFactory factory;
        auto* sync = static_cast<CVstSyncInputPort*>(factory.createSyncInputPort());
        ASSERT_EQ(sync, factory.syncInputPort());
        EXPECT_TRUE(sync->usable());
        // One block without a host first, so that a position is carried.
        sync->update(kFrames, kRate);
        const double carried = sync->next().position;
        ASSERT_NEAR(carried, kFrames / (kRate * 60 / 120), 1e-12);
        sync->connect(&host);
        {
            mellora::test::AllocationCounter allocations;
            sync->update(kFrames, kRate);
            EXPECT_EQ(allocations.count(), 0u);
        }
        if (c.answer) {
            // Checked only where the host answers.
            EXPECT_EQ(host.mask, 0x602);
        }
        EXPECT_EQ(sync->tempo(), c.tempo_after);
        EXPECT_EQ(sync->playing(), c.playing_after);
        // A NaN expectation means the position stays where the first block left it, 0.02.
        const double start = std::isnan(c.position_after) ? carried : c.position_after;
        EXPECT_NEAR(sync->position(), start, 1e-12);
        // The next block starts one block ahead at the resulting tempo, even when stopped: at 90 a
        // beat is 32000 frames, so 4 becomes 4 + 480 / 32000 = 4.015.
        EXPECT_NEAR(sync->next().position, start + kFrames / (kRate * 60 / c.tempo_after), 1e-12);
        EXPECT_EQ(sync->next().tempo, c.tempo_after);
        EXPECT_TRUE(std::isfinite(sync->next().position));
    }
}

TEST(VstSyncInputPort, KeepsItsValuesWhenTheHostStopsAnswering) {
    TimeHost host;
    vst2::TimeInfo info{};
    info.flags = vst2::kTimeTempoValid | vst2::kTimePpqPosValid | vst2::kTimeTransportPlaying;
    info.tempo = 140;
    info.ppq_pos = 8;
    host.info = &info;
    CVstSyncInputPort sync;
    sync.connect(&host);
    sync.update(256, 44100);
    host.info = nullptr;
    // With no record, the previous tempo, transport and position are kept, the position advanced
    // by one block: 8 + 256 / (44100 * 60 / 140) = 8 + 256 / 18900.
    sync.update(256, 44100);
    EXPECT_EQ(sync.tempo(), 140.0f);
    EXPECT_TRUE(sync.playing());
    EXPECT_NEAR(sync.position(), 8 + 256 / (44100 * 60.0 / 140), 1e-12);
    // A rate of 0 must not make the position infinite.
    host.info = &info;
    // A rate of 0 gives a next position equal to the current one, so the block adds nothing.
    sync.update(256, 0);
    EXPECT_EQ(sync.next().position, sync.position());
    sync.disconnect();
    EXPECT_FALSE(sync.connected());
}
