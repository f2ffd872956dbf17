// The shared timer over a headless timer loop driven by a manual clock.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/kel_timer.h"
#include "framework/ui_timer_loop.h"

namespace {

// Timer client that logs its name on each tick, then runs an optional action used to remove
// clients or stop the timer mid-tick.
class Client : public KelTimerClient {
  public:
    Client(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
    void timer_call(KelTimerCallback&) override {
        log_->push_back(name_);
        if (action) action();
    }
    std::function<void()> action;

  private:
    std::string name_;
    std::vector<std::string>* log_;
};

// A manual clock under a timer loop; tick advances the clock by ms and pumps the loop so timers
// now due fire.
struct Fixture {
    KelManualUiClock clock;
    KelUiTimerLoop loop{clock};
    std::vector<std::string> log;
    void tick(int ms) {
        clock.advance(ms);
        loop.pump();
    }
};

} // namespace

// With period 50, nothing fires at 49 ms and both clients fire at 50 in add order; the duplicate
// add is ignored.
TEST(KelTimerCallback, RunsOnlyWhileItHasClientsAndCallsThemInOrder) {
    Fixture f;
    KelTimerCallback timer(50, f.loop);
    Client a("a", &f.log), b("b", &f.log);
    EXPECT_FALSE(timer.running());
    timer.add_client(&a);
    timer.add_client(&b);
    timer.add_client(&a); // already there
    EXPECT_TRUE(timer.running());
    f.tick(49);
    EXPECT_TRUE(f.log.empty());
    f.tick(1);
    EXPECT_EQ(f.log, (std::vector<std::string>{"a", "b"}));

    // Removal only marks the entries: the platform timer keeps running until the next tick sweeps
    // them, after which running() is false and the loop holds no timer.
    timer.remove_client(&a);
    timer.remove_client(&b);
    EXPECT_TRUE(timer.running()); // the entries go at the next tick
    f.tick(50);
    EXPECT_EQ(f.log.size(), 2u);
    EXPECT_FALSE(timer.running());
    EXPECT_EQ(f.loop.timer_count(), 0);

    timer.add_client(&b); // starts it again
    f.tick(50);
    EXPECT_EQ(f.log.back(), "b");
}

// a removes b before b's turn, so b is skipped; c removes itself after logging. Adding b back
// revives it, leaving a and b, so client_count is 2.
TEST(KelTimerCallback, ClientRemovedDuringATickIsNotCalledAndCanBeRevived) {
    Fixture f;
    KelTimerCallback timer(10, f.loop);
    Client a("a", &f.log), b("b", &f.log), c("c", &f.log);
    timer.add_client(&a);
    timer.add_client(&b);
    timer.add_client(&c);
    a.action = [&] { timer.remove_client(&b); };
    c.action = [&] { timer.remove_client(&c); }; // itself
    f.tick(10);
    EXPECT_EQ(f.log, (std::vector<std::string>{"a", "c"}));
    a.action = nullptr;
    timer.add_client(&b); // revived
    f.tick(10);
    EXPECT_EQ(f.log, (std::vector<std::string>{"a", "c", "a", "b"}));
    EXPECT_EQ(timer.client_count(), 2);
}

// set_period(20) reschedules the loop at once; a stopping the timer mid-tick cuts off b, drops
// every client, and later ticks call nobody.
TEST(KelTimerCallback, PeriodChangeAndStopDuringATick) {
    Fixture f;
    KelTimerCallback timer(100, f.loop);
    Client a("a", &f.log), b("b", &f.log);
    timer.add_client(&a);
    timer.add_client(&b);
    timer.set_period(20);
    EXPECT_EQ(f.loop.ms_until_next(), 20);
    a.action = [&] { timer.stop(); };
    f.tick(20);
    EXPECT_EQ(f.log, (std::vector<std::string>{"a"}));
    EXPECT_FALSE(timer.running());
    EXPECT_EQ(timer.client_count(), 0);
    f.tick(100);
    EXPECT_EQ(f.log.size(), 1u);
}

// Destroying the timer takes its platform timer out of the loop, so a later tick calls no client.
TEST(KelTimerCallback, DestructionStopsThePlatformTimer) {
    Fixture f;
    std::vector<std::string> log;
    Client a("a", &log);
    {
        KelTimerCallback timer(10, f.loop);
        timer.add_client(&a);
        EXPECT_EQ(f.loop.timer_count(), 1);
    }
    EXPECT_EQ(f.loop.timer_count(), 0);
    f.tick(10);
    EXPECT_TRUE(log.empty());
}
