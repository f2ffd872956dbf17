// Threads, priorities, critical sections, interlocked operations and the counter.
// (Runs in the thread program, under ThreadSanitizer in that build.)
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "framework/critical_section.h"
#include "framework/interlocked.h"
#include "framework/platform_clock.h"
#include "framework/platform_thread.h"
#include "tests/framework/platform_test_support.h"

namespace {

// Shared between a test and the routine it starts. The atomic fields are written by the started
// thread and read by the test. The routine only reads value, so setting it before start is enough.
struct Probe {
    std::atomic<int> calls{0};
    std::atomic<bool> release{false};
    std::atomic<uint64_t> seen_id{0};
    std::atomic<int> nice{0};
    std::atomic<int> policy{-1};
    int value = 0;
};

// Records one call, the calling thread's id, its nice value and its scheduling policy. It then
// sleeps in 1 ms steps until release is set, so a test can look at the thread while it still runs.
// It answers value doubled, so 21 gives 42.
uint32_t probe_routine(void* user) {
    auto* p = static_cast<Probe*>(user);
    p->calls.fetch_add(1);
    p->seen_id.store(kel_current_thread_id());
    // On Linux the nice value belongs to each thread, so getpriority is given this thread's kernel
    // id rather than the process id; that reads the priority the started thread actually got.
    p->nice.store(::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))));
    // Zero names the calling thread here, so this reads the started thread's own policy.
    p->policy.store(::sched_getscheduler(0));
    while (!p->release.load())
        kel_sleep_ms(1);
    return static_cast<uint32_t>(p->value * 2);
}

} // namespace

TEST(PlatformThread, RunsRoutineWithArgumentAndHandsBackItsResult) {
    Probe probe;
    probe.value = 21;
    KelPlatformThread thread;
    EXPECT_EQ(thread.wait(), 0u); // never started: nothing to wait for
    ASSERT_TRUE(thread.start(probe_routine, &probe, kKelPriorityNormal));
    EXPECT_FALSE(thread.start(probe_routine, &probe, kKelPriorityNormal)); // already started
    EXPECT_TRUE(thread.running());
    EXPECT_NE(thread.id(), kel_current_thread_id());
    // The release comes only after the checks above, so running() and id() are asked of a thread
    // that is still alive.
    probe.release.store(true);
    // wait answers the routine's return value, 21 * 2.
    EXPECT_EQ(thread.wait(), 42u);
    EXPECT_EQ(thread.wait(), 42u); // waiting again answers the same result
    EXPECT_FALSE(thread.running());
    EXPECT_EQ(probe.calls.load(), 1);
    // The id the routine read from inside equals the one the object reports, so id() names the
    // started thread and not its creator.
    EXPECT_EQ(probe.seen_id.load(), thread.id());
}

TEST(PlatformThread, BelowNormalRunsNicerThanItsCreator) {
    // Read on the creating thread before the start, as the bound the started thread's nice value
    // must exceed.
    const int own_nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
    Probe probe;
    // Set before the start so the routine returns at once and wait does not block.
    probe.release.store(true);
    KelPlatformThread thread;
    ASSERT_TRUE(thread.start(probe_routine, &probe, kKelPriorityBelowNormal));
    thread.wait();
    EXPECT_EQ(thread.applied_priority(), kKelPriorityBelowNormal);
    // Nice values stop at 19, so a creator already at 19 cannot be outdone; capping the bound at
    // 18 lets a thread at 19 pass in that case. A creator at 0 needs the thread above 0.
    EXPECT_GT(probe.nice.load(), own_nice < 19 ? own_nice : 18);
    EXPECT_EQ(probe.policy.load(), SCHED_OTHER);
}

TEST(PlatformThread, UnknownPriorityMeansNormal) {
    Probe probe;
    probe.release.store(true);
    KelPlatformThread thread;
    // Passed as an unknown priority: start still succeeds and the thread runs as normal.
    ASSERT_TRUE(thread.start(probe_routine, &probe, 7));
    thread.wait();
    EXPECT_EQ(thread.applied_priority(), kKelPriorityNormal);
    EXPECT_EQ(probe.policy.load(), SCHED_OTHER);
}

TEST(PlatformThread, TimeCriticalFallsBackToNormalAndLogsOnce) {
    mellora::test::LogCapture log;
    // Makes the thread code act as if the system refused real-time scheduling, so the fallback
    // runs whatever this machine allows. It is reset below so later tests see the real system.
    kel_thread_test_deny_realtime(true);
    // Two starts check that each one falls back and that the warning appears only for the first.
    for (int i = 0; i < 2; ++i) {
        Probe probe;
        probe.release.store(true);
        KelPlatformThread thread;
        ASSERT_TRUE(thread.start(probe_routine, &probe, kKelPriorityTimeCritical));
        thread.wait();
        EXPECT_EQ(thread.applied_priority(), kKelPriorityNormal);
        EXPECT_EQ(probe.policy.load(), SCHED_OTHER);
    }
    kel_thread_test_deny_realtime(false);
    EXPECT_EQ(log.count_containing("time-critical thread priority is not permitted"), 1);
}

TEST(PlatformThread, TimeCriticalIsRealTimeWhereTheSystemGrantsIt) {
    mellora::test::LogCapture log;
    Probe probe;
    probe.release.store(true);
    KelPlatformThread thread;
    ASSERT_TRUE(thread.start(probe_routine, &probe, kKelPriorityTimeCritical));
    thread.wait();
    // Whether real-time scheduling is granted depends on the process's privileges, so each branch
    // checks only what follows from the priority actually applied.
    if (thread.applied_priority() == kKelPriorityTimeCritical) {
        EXPECT_EQ(probe.policy.load(), SCHED_FIFO);
        EXPECT_EQ(log.count_containing("time-critical"), 0);
    } else {
        EXPECT_EQ(probe.policy.load(), SCHED_OTHER);
    }
}

TEST(PlatformThread, DestroyingAStartedThreadWaitsForIt) {
    Probe probe;
    std::thread releaser;
    {
        KelPlatformThread thread;
        ASSERT_TRUE(thread.start(probe_routine, &probe, kKelPriorityNormal));
        // Sets the flag 20 ms later from another thread, so the scope below closes while the
        // routine is still waiting for it.
        releaser = std::thread([&] {
            kel_sleep_ms(20);
            probe.release.store(true);
        });
    } // the destructor blocks until the routine has seen the release
    // Checked after the scope: these hold only if the destructor waited for the routine to end its
    // loop.
    EXPECT_EQ(probe.calls.load(), 1);
    EXPECT_TRUE(probe.release.load());
    releaser.join();
}

TEST(CriticalSection, OneThreadMayEnterRepeatedlyOthersWait) {
    KelCriticalSection cs;
    cs.enter();
    cs.enter();
    // try_enter runs on a new thread because the owning thread could always re-enter. On success
    // it leaves at once, so the section is not left held by a thread that has ended.
    auto other_can_enter = [&] {
        bool entered = false;
        std::thread t([&] {
            entered = cs.try_enter();
            if (entered) cs.leave();
        });
        t.join();
        return entered;
    };
    // The test thread holds the section twice here.
    EXPECT_FALSE(other_can_enter());
    cs.leave();
    EXPECT_FALSE(other_can_enter()); // still held once
    cs.leave();
    // Two enters need two leaves before another thread gets in.
    EXPECT_TRUE(other_can_enter());
}

TEST(Interlocked, AnswersFollowTheSystemConventions) {
    // Starting at 5, each step below checks the value the previous step left.
    std::atomic<int32_t> v{5};
    EXPECT_EQ(kel_interlocked_increment(v), 6);              // the new value
    EXPECT_EQ(kel_interlocked_decrement(v), 5);              // the new value
    EXPECT_EQ(kel_interlocked_exchange_add(v, 10), 5);       // the old value
    // After the add v is 15; exchange stores 3 and answers the 15 it replaced.
    EXPECT_EQ(kel_interlocked_exchange(v, 3), 15);           // the old value
    // The new value comes before the comparand: 4 differs from the current 3, so 9 is not stored
    // and 3 is answered.
    EXPECT_EQ(kel_interlocked_compare_exchange(v, 9, 4), 3); // no match: unchanged
    EXPECT_EQ(v.load(), 3);
    EXPECT_EQ(kel_interlocked_compare_exchange(v, 9, 3), 3); // match: stored
    EXPECT_EQ(v.load(), 9);
}

TEST(Interlocked, CountersLoseNothingUnderContention) {
    std::atomic<int32_t> count{0};
    std::atomic<int32_t> gate{0};
    // An ordinary int, so a lost update from a broken lock would show as a total below 80000.
    int plain = 0; // guarded by the compare-exchange spin lock below
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                kel_interlocked_increment(count);
                // Spins until this thread turns gate from 0 to 1; the answer is the old value, so
                // 0 means this thread now holds the lock.
                while (kel_interlocked_compare_exchange(gate, 1, 0) != 0) {
                }
                ++plain;
                // Storing 0 with an interlocked exchange opens the gate for the next thread that
                // is spinning.
                kel_interlocked_exchange(gate, 0);
            }
        });
    for (auto& t : threads)
        t.join();
    // 4 threads times 20000 increments each.
    EXPECT_EQ(count.load(), 80000);
    EXPECT_EQ(plain, 80000);
}

TEST(PlatformClock, CounterIsMonotonicAndMeasuresASleep) {
    // The frequency counts ticks per second, so more than one million means finer than a
    // microsecond.
    ASSERT_GT(kel_counter_frequency(), 1000000); // at least microsecond resolution
    const auto outside_from = std::chrono::steady_clock::now();
    const int64_t a = kel_counter_now();
    kel_sleep_ms(20);
    const int64_t b = kel_counter_now();
    const auto outside_to = std::chrono::steady_clock::now();
    // A 20 ms sleep is 20000 microseconds; the sleep may run long but not short.
    EXPECT_GE(kel_counter_microseconds(a, b), 20000.0);
    // At most what an independent clock read around it measured (its units are right),
    // whatever the machine's load made of the sleep.
    const double outside = std::chrono::duration<double, std::micro>(outside_to - outside_from).count();
    // The counter is read inside the steady_clock reads, so its span cannot exceed theirs; one
    // microsecond of slack covers rounding between the two clocks.
    EXPECT_LE(kel_counter_microseconds(a, b), outside + 1.0);
    EXPECT_GT(kel_double_click_time_ms(), 0);
}
