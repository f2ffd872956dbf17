#pragma once
// Periodic timers delivered on the interface thread.
//
// Interface time has one owner: the process-wide loop below, kel_ui_timer_loop(), run by
// one interface thread while anything holds a KelUiThreadUse (the first use starts the
// thread, the last one stops it and waits for it). Everything periodic on the interface
// side is a timer on this loop: the application's 10 ms drain of MIDI program changes
// and deferred rate changes, the panel's refresh and the window's ticks. None of it runs
// on the audio thread.
//
// Who pumps (framework/ui_pump.h): the host's editor idle call pumps the loop too, on
// the host's GUI thread, because hosts expect an editor's calls back (automation, the
// begin and end of an edit, a size change, a display update) on that thread and nowhere
// else: a host that takes them from a thread of ours may touch its own widgets from it,
// or deadlock on a lock its GUI thread holds. So while an editor is open its timers run
// where the host wants its calls, and the interface thread keeps the ticks going between
// idle calls (the 10 ms program-change work keeps its timing whatever the host's idle
// rate) and pumps the windows itself only after 50 ms without a pump. Both pump under the
// one GUI lock, so window events and timers never run at the same moment. Only the
// editor idle call pumps: the host's other calls never do (a host makes some of them from
// its audio thread, effGetTailSize every block, where pumping would lock and allocate).
// A call to the host made on the interface thread while an editor is open waits for the
// next idle or editor call (plugin/), in order. A tool or a test runs a loop of its own on
// its own thread instead (with a manual clock, a test moves time itself).
//
// A tick that comes due is delivered once per pump, however late the pump is: a stall of
// a second gives one tick, not a burst, and the next one is a full period after the late
// delivery.
//
// Threads: timers are started, changed and stopped from any thread but the audio thread;
// routines run only inside pump(), on the pumping thread, without the loop's lock held,
// so a routine may start, stop or re-time any timer, itself included. stop() returns
// only when the timer's routine is not running on another thread, so the caller may then
// free what the routine uses. Starting a timer and pumping allocate.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// Time source of a timer loop, in milliseconds.
class KelUiClock {
  public:
    virtual ~KelUiClock() = default;
    virtual int64_t now_ms() const = 0;
};

// The monotonic system clock.
class KelSteadyUiClock : public KelUiClock {
  public:
    int64_t now_ms() const override;
};

// A clock that moves only when told: the headless driver for tests.
class KelManualUiClock : public KelUiClock {
  public:
    int64_t now_ms() const override { return now_; }
    void advance(int64_t ms) { now_ += ms; }

  private:
    int64_t now_ = 0;
};

using KelUiTimerRoutine = void (*)(void* user, uint32_t timer_id);

// What a window's pump and ticks hold while they run, when their owner needs more than the
// GUI lock: the plug-in's window takes its instrument's control lock, because its library
// browser shares the instrument's library connection with the host's calls. Only tried,
// never waited for: a pump or a tick that finds it taken does nothing and the next one
// comes as usual.
class KelUiGuard {
  public:
    virtual ~KelUiGuard() = default;
    virtual bool try_enter() = 0;
    virtual void leave() = 0;
};

// A guard (or none) tried for a scope: false when it was taken by someone else.
class KelUiGuardTry {
  public:
    explicit KelUiGuardTry(KelUiGuard* guard)
        : held_(guard && guard->try_enter() ? guard : nullptr), entered_(!guard || held_) {}
    ~KelUiGuardTry() {
        if (held_) held_->leave();
    }
    KelUiGuardTry(const KelUiGuardTry&) = delete;
    KelUiGuardTry& operator=(const KelUiGuardTry&) = delete;
    explicit operator bool() const { return entered_; }

  private:
    KelUiGuard* held_;
    bool entered_;
};

class KelUiTimerLoop {
  public:
    explicit KelUiTimerLoop(const KelUiClock& clock) : clock_(clock) {}
    KelUiTimerLoop(const KelUiTimerLoop&) = delete;
    KelUiTimerLoop& operator=(const KelUiTimerLoop&) = delete;

    // Starts a periodic timer; the first tick comes one period from now. Periods below
    // 1 ms count as 1 ms. Answers the timer's id, never 0 (0 means "not running").
    uint32_t start(int period_ms, KelUiTimerRoutine routine, void* user);
    // Gives a running timer a new period counted from now; false for an unknown id.
    bool set_period(uint32_t id, int period_ms);
    // Stops a timer; its routine is not called again, even later in the current pump.
    // When the routine is running on another thread, waits until it has returned.
    bool stop(uint32_t id);
    bool is_running(uint32_t id) const;
    int timer_count() const;

    // Delivers every tick that is due; answers how many routines ran.
    int pump();
    // Milliseconds until the next tick is due (0 when one is due now, -1 without timers).
    int64_t ms_until_next() const;
    // For the thread that runs the loop: waits until the next tick is due, at most
    // max_wait_ms, then pumps. A timer started or re-timed meanwhile, or wake(), ends the
    // wait early.
    int wait_and_pump(int max_wait_ms);
    // The wait of wait_and_pump without the pump (the interface thread pumps under the GUI
    // lock itself).
    void wait_until_due(int max_wait_ms);
    void wake();

  private:
    struct Timer {
        uint32_t id;
        int period_ms;
        int64_t due_ms;
        KelUiTimerRoutine routine;
        void* user;
    };
    Timer* find(uint32_t id);
    int64_t ms_until_next_locked() const;
    void changed_locked();

    const KelUiClock& clock_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t generation_ = 0; // moves on whenever a waiting thread should look again
    std::vector<Timer> timers_;
    uint32_t next_id_ = 1;
    uint32_t running_ = 0; // the timer whose routine runs now (0: none)
    std::thread::id running_thread_;
};

// The process-wide loop on the steady clock, run by the interface thread.
KelUiTimerLoop& kel_ui_timer_loop();

// Keeps the interface thread running while it exists. Made and destroyed on the control
// side (application open and close); never destroy the last one from a timer routine.
class KelUiThreadUse {
  public:
    KelUiThreadUse();
    ~KelUiThreadUse();
    KelUiThreadUse(const KelUiThreadUse&) = delete;
    KelUiThreadUse& operator=(const KelUiThreadUse&) = delete;
};

// Whether the calling thread is the interface thread.
bool kel_on_ui_thread();
