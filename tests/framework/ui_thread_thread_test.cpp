// Interface time on its one thread: timers of the process-wide loop tick on the
// interface thread while it is in use, and whoever stops a timer or removes a client
// from another thread may free what it uses as soon as the call returns.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "framework/kel_timer.h"
#include "framework/ui_timer_loop.h"

namespace {

using namespace std::chrono_literals;

// Waits for the condition, up to a minute: a bound against a hang that no load on the
// machine reaches, not a measure of how soon.
template <class F> bool eventually(F condition) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!condition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    return condition();
}

// A client whose call takes a while and says when it starts and ends.
class SlowClient : public KelTimerClient {
  public:
    void timer_call(KelTimerCallback&) override {
        if (!kel_on_ui_thread()) off_thread = true;
        started = true;
        std::this_thread::sleep_for(30ms);
        ++calls;
        ended = true;
    }
    std::atomic<bool> started{false}, ended{false}, off_thread{false};
    std::atomic<int> calls{0};
};

} // namespace

TEST(KelUiThread, TimersTickOnTheInterfaceThreadWhileItIsInUse) {
    EXPECT_FALSE(kel_on_ui_thread());
    SlowClient client;
    {
        KelUiThreadUse use;
        KelTimerCallback timer(5); // on the process-wide loop
        timer.add_client(&client);
        EXPECT_TRUE(eventually([&] { return client.calls >= 2; }));
        timer.stop();
        const int calls = client.calls;
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(client.calls, calls); // stopped means no call later
    }
    EXPECT_FALSE(client.off_thread);
    EXPECT_FALSE(kel_on_ui_thread());
}

TEST(KelUiThread, RemovingAClientReturnsOnlyOnceItsRunningCallHasEnded) {
    KelUiThreadUse use;
    SlowClient client;
    KelTimerCallback timer(5);
    timer.add_client(&client);
    ASSERT_TRUE(eventually([&] { return client.started.load(); }));
    client.ended = false;
    client.started = false;
    ASSERT_TRUE(eventually([&] { return client.started.load(); })); // a call has just begun
    timer.remove_client(&client);
    EXPECT_TRUE(client.ended);
    const int calls = client.calls;
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(client.calls, calls);
}

TEST(KelUiTimerLoop, StopReturnsOnlyOnceTheRoutineRunningOnTheLoopsThreadHasReturned) {
    KelSteadyUiClock clock;
    KelUiTimerLoop loop(clock);
    std::atomic<bool> running{true}, started{false}, ended{false};
    std::thread pumping([&] {
        while (running)
            loop.wait_and_pump(5);
    });
    struct Flags {
        std::atomic<bool>* started;
        std::atomic<bool>* ended;
    } flags{&started, &ended};
    const uint32_t id = loop.start(
        2,
        [](void* user, uint32_t) {
            auto* f = static_cast<Flags*>(user);
            f->ended->store(false);
            f->started->store(true);
            std::this_thread::sleep_for(30ms);
            f->ended->store(true);
        },
        &flags);
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    EXPECT_TRUE(loop.stop(id));
    EXPECT_TRUE(ended);
    running = false;
    loop.wake();
    pumping.join();
}
