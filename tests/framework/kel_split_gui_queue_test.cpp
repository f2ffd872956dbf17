// The split GUI queue on one thread: fan-out, copies, strings, muting, reports.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/modular.h"
#include "framework/kel_split_gui_queue.h"
#include "modules/parameter.h"

// Two readers on one writer each get both pushes in push order, int then float, and neither sees
// the other's pops; deliveries() reads zero once the pushes have returned.
TEST(KelSplitGuiQueue, EveryReaderGetsItsOwnCopyInOrder) {
    KelSplitGuiQueueWriter writer;
    KelSplitGuiQueueReader r1, r2;
    r1.attach_to(&writer);
    r2.attach_to(&writer);
    writer.push_int(5, 600, 64);
    writer.push_float(6, 601, 12.5f);
    for (KelSplitGuiQueueReader* r : {&r1, &r2}) {
        t_message m;
        ASSERT_TRUE(r->pop(m));
        EXPECT_EQ(m.kind, kMessageInt);
        EXPECT_EQ(m.param_id, 5);
        EXPECT_EQ(m.module_id, 600);
        EXPECT_EQ(m.value.i, 64);
        ASSERT_TRUE(r->pop(m));
        EXPECT_EQ(m.kind, kMessageFloat);
        EXPECT_FLOAT_EQ(m.value.f, 12.5f);
        // Two pops drained this reader, so a third pop returns false.
        EXPECT_FALSE(r->pop(m));
    }
    EXPECT_EQ(writer.deliveries(), 0);
}

// One push_string gives each reader its own heap string, so the two pops yield distinct pointers
// holding the same text.
TEST(KelSplitGuiQueue, StringsAreCopiedPerReaderAndFreedByThePopper) {
    KelSplitGuiQueueWriter writer;
    KelSplitGuiQueueReader r1, r2;
    r1.attach_to(&writer);
    r2.attach_to(&writer);
    writer.push_string(10, 602, "take one.wav");
    t_message a, b;
    ASSERT_TRUE(r1.pop(a));
    ASSERT_TRUE(r2.pop(b));
    EXPECT_EQ(a.kind, kGuiMessageString);
    ASSERT_NE(a.value.s, nullptr);
    EXPECT_NE(a.value.s, b.value.s); // no shared string: each popper frees its own
    EXPECT_EQ(*a.value.s, "take one.wav");
    EXPECT_EQ(*b.value.s, "take one.wav");
    // kel_gui_message_release frees the popped string and, as checked next, resets value.s to
    // null.
    kel_gui_message_release(a);
    kel_gui_message_release(b);
    EXPECT_EQ(a.value.s, nullptr);
    // Strings left in a reader's queue are freed with the reader (ASan would see a leak).
    writer.push_string(10, 602, "left behind");
}

// Labels and work items fan out like strings: each reader pops its own label string and its own
// copy of the KelGuiWork record, both freed by release.
TEST(KelSplitGuiQueue, LabelsAndWorkAreCopiedPerReaderAndFreedByThePopper) {
    KelSplitGuiQueueWriter writer;
    KelSplitGuiQueueReader r1, r2;
    r1.attach_to(&writer);
    r2.attach_to(&writer);
    int datum = 0;
    // The work callback increments the int its datum points to, so the number of calls can be read
    // from datum afterward.
    const KelGuiWork work{[](void* d, void*) { ++*static_cast<int*>(d); }, &datum};
    writer.push_label(3, 604, "Time");
    writer.push_work(work);
    t_message label[2], job[2];
    KelSplitGuiQueueReader* readers[2] = {&r1, &r2};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(readers[i]->pop(label[i]));
        ASSERT_TRUE(readers[i]->pop(job[i]));
        EXPECT_EQ(label[i].kind, kGuiMessageLabel);
        ASSERT_NE(label[i].value.s, nullptr);
        EXPECT_EQ(*label[i].value.s, "Time");
        EXPECT_EQ(label[i].param_id, 3);
        EXPECT_EQ(label[i].module_id, 604);
        EXPECT_EQ(job[i].kind, kGuiMessageWork);
        ASSERT_NE(job[i].value.p, nullptr);
        const auto* w = static_cast<const KelGuiWork*>(job[i].value.p);
        // Each reader's copy keeps the original call and datum, so running both copies increments
        // datum twice.
        w->call(w->datum, nullptr);
    }
    EXPECT_NE(label[0].value.s, label[1].value.s);
    // Distinct pointers show the work record is copied per reader, not shared between them.
    EXPECT_NE(job[0].value.p, job[1].value.p);
    EXPECT_EQ(datum, 2); // once for each reader
    for (int i = 0; i < 2; ++i) {
        kel_gui_message_release(label[i]);
        kel_gui_message_release(job[i]);
        // Releasing a work message nulls value.p just as releasing a string nulls value.s.
        EXPECT_EQ(job[i].value.p, nullptr);
    }
    // Left in a reader's queue, both are freed with the reader (ASan would see a leak).
    writer.push_label(3, 604, "left behind");
    // Pushed after both readers were drained, the label and the work item stay queued until the
    // readers are destroyed at scope end.
    writer.push_work(work);
}

// set_enabled(false) makes pushes vanish instead of queueing; detach removes the reader from the
// writer's observers, so later pushes never reach it.
TEST(KelSplitGuiQueue, MutedWriterDropsAndDetachedReaderHearsNothing) {
    KelSplitGuiQueueWriter writer;
    KelSplitGuiQueueReader r;
    r.attach_to(&writer);
    t_message m;
    writer.set_enabled(false);
    writer.push_int(1, 1, 1);
    EXPECT_FALSE(r.pop(m));
    writer.set_enabled(true);
    r.detach();
    // Zero after detach: the reader was the writer's only observer.
    EXPECT_EQ(writer.observer_count(), 0u);
    writer.push_int(1, 1, 2);
    EXPECT_FALSE(r.pop(m));
    // set_enabled(false) does not raise mutes(), and no attach is in progress here, so it stays
    // zero.
    EXPECT_EQ(writer.mutes(), 0);
}

// Destroying the writer first clears the reader's writer() pointer, while messages already
// delivered stay poppable.
TEST(KelSplitGuiQueue, ReaderOutlivingItsWriterForgetsIt) {
    KelSplitGuiQueueReader r;
    {
        KelSplitGuiQueueWriter writer;
        r.attach_to(&writer);
        writer.push_int(1, 1, 1);
    }
    EXPECT_EQ(r.writer(), nullptr);
    t_message m;
    EXPECT_TRUE(r.pop(m)); // what was delivered stays
}

// A reader's queue holds 10000 messages: of 10001 ints pushed, the last (value 10000) is dropped,
// and the string push after it is dropped as well.
TEST(KelSplitGuiQueue, FullReaderQueueDropsTheNewest) {
    KelSplitGuiQueueWriter writer;
    KelSplitGuiQueueReader r;
    r.attach_to(&writer);
    for (int i = 0; i < 10001; ++i)
        writer.push_int(1, 1, i);
    writer.push_string(2, 1, "dropped"); // dropped: its copy must be freed, not leaked
    t_message m;
    int n = 0, last = -1;
    while (r.pop(m)) {
        ++n;
        last = m.value.i;
    }
    // n counts pops and last keeps the final value, so 10000 and 9999 show the oldest entries were
    // kept in order and only the newest discarded.
    EXPECT_EQ(n, 10000);
    EXPECT_EQ(last, 9999);
}

namespace {

// Test module with one string parameter, id 10, default "a.wav", read back through reporting_get.
struct Reporting : t_module {
    StringParameter file{10, "file", "a.wav"};
};

// get_message hook for Reporting: id 10 answers a kMessageString pointing at the parameter's own
// string with owns_string 0, id 3 answers int 77, any other id returns 1 as failure.
int reporting_get(t_module* m, int id, t_message* out) {
    if (id == 10) {
        out->kind = kMessageString;
        out->param_id = 10;
        out->module_id = m->id;
        // The message carries a pointer into the module; push_report copies the text into the
        // queued message, as the pointer inequality below checks.
        out->value.s = const_cast<std::string*>(&static_cast<Reporting*>(m)->file.string());
        out->owns_string = 0;
        return 0;
    }
    if (id == 3) {
        *out = make_int_message(m->id, 3, 77);
        return 0;
    }
    return 1;
}

} // namespace

// push_report asks the module through get_message for one parameter's current value and queues the
// answer, returning false when get_message fails.
TEST(KelSplitGuiQueue, ReportsAskTheModuleAndCopyStrings) {
    std::unique_ptr<Reporting> mod(module_alloc<Reporting>(0, 0));
    mod->id = 610;
    mod->get_message = reporting_get;
    KelSplitGuiQueueWriter writer;
    KelSplitGuiQueueReader r;
    r.attach_to(&writer);
    EXPECT_TRUE(writer.push_report(mod.get(), 3));
    EXPECT_TRUE(writer.push_report(mod.get(), 10));
    // reporting_get returns 1 for id 4, so push_report returns false and queues nothing; the final
    // empty pop confirms it.
    EXPECT_FALSE(writer.push_report(mod.get(), 4));
    t_message m;
    ASSERT_TRUE(r.pop(m));
    EXPECT_EQ(m.value.i, 77);
    ASSERT_TRUE(r.pop(m));
    // The module answered kMessageString, but the reader sees kGuiMessageString, the kind holding
    // its own copy that must be released.
    ASSERT_EQ(m.kind, kGuiMessageString);
    EXPECT_NE(m.value.s, &mod->file.string());
    EXPECT_EQ(*m.value.s, "a.wav");
    kel_gui_message_release(m);
    EXPECT_FALSE(r.pop(m));
}
