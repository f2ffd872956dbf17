#include "framework/ui_timer_loop.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "framework/platform_clock.h"
#include "framework/ui_pump.h"

int64_t KelSteadyUiClock::now_ms() const {
    return kel_counter_now() / (kel_counter_frequency() / 1000);
}

KelUiTimerLoop::Timer* KelUiTimerLoop::find(uint32_t id) {
    for (Timer& t : timers_)
        if (t.id == id) return &t;
    return nullptr;
}

void KelUiTimerLoop::changed_locked() {
    ++generation_;
    changed_.notify_all();
}

uint32_t KelUiTimerLoop::start(int period_ms, KelUiTimerRoutine routine, void* user) {
    if (!routine) return 0;
    period_ms = std::max(period_ms, 1);
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t id = next_id_++;
    if (id == 0) id = next_id_++; // after 2^32 timers the count wraps; 0 stays reserved
    timers_.push_back({id, period_ms, clock_.now_ms() + period_ms, routine, user});
    changed_locked();
    return id;
}

bool KelUiTimerLoop::set_period(uint32_t id, int period_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    Timer* t = find(id);
    if (!t) return false;
    t->period_ms = std::max(period_ms, 1);
    t->due_ms = clock_.now_ms() + t->period_ms;
    changed_locked();
    return true;
}

bool KelUiTimerLoop::stop(uint32_t id) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = std::find_if(timers_.begin(), timers_.end(), [id](const Timer& t) { return t.id == id; });
    const bool found = it != timers_.end();
    if (found) timers_.erase(it);
    changed_locked();
    // The caller may free what the routine uses as soon as this returns.
    const std::thread::id self = std::this_thread::get_id();
    changed_.wait(lock, [&] { return running_ != id || running_thread_ == self; });
    return found;
}

bool KelUiTimerLoop::is_running(uint32_t id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(timers_.begin(), timers_.end(), [id](const Timer& t) { return t.id == id; });
}

int KelUiTimerLoop::timer_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(timers_.size());
}

int KelUiTimerLoop::pump() {
    // The due set is fixed at entry: a timer started by a routine waits for its first
    // period, and a routine that pumps again (a modal loop) does not re-enter itself,
    // because its due time moved on before it was called.
    std::vector<uint32_t> due;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const int64_t now = clock_.now_ms();
        for (const Timer& t : timers_)
            if (t.due_ms <= now) due.push_back(t.id);
    }
    int delivered = 0;
    for (uint32_t id : due) {
        KelUiTimerRoutine routine;
        void* user;
        uint32_t outer; // a routine of an outer pump on this thread, when this one is nested
        {
            std::lock_guard<std::mutex> lock(mutex_);
            Timer* t = find(id);
            const int64_t now = clock_.now_ms();
            if (!t || t->due_ms > now) continue; // stopped or re-timed by an earlier routine
            t->due_ms = now + t->period_ms;
            routine = t->routine;
            user = t->user;
            outer = running_;
            running_ = id;
            running_thread_ = std::this_thread::get_id();
        }
        routine(user, id);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            running_ = outer;
            changed_.notify_all();
        }
        ++delivered;
    }
    return delivered;
}

int64_t KelUiTimerLoop::ms_until_next_locked() const {
    if (timers_.empty()) return -1;
    int64_t next = timers_.front().due_ms;
    for (const Timer& t : timers_)
        next = std::min(next, t.due_ms);
    return std::max<int64_t>(next - clock_.now_ms(), 0);
}

int64_t KelUiTimerLoop::ms_until_next() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ms_until_next_locked();
}

void KelUiTimerLoop::wait_until_due(int max_wait_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    int64_t wait = ms_until_next_locked();
    if (wait < 0 || wait > max_wait_ms) wait = max_wait_ms;
    const uint64_t seen = generation_;
    if (wait > 0)
        changed_.wait_for(lock, std::chrono::milliseconds(wait), [&] { return generation_ != seen; });
}

int KelUiTimerLoop::wait_and_pump(int max_wait_ms) {
    wait_until_due(max_wait_ms);
    return pump();
}

void KelUiTimerLoop::wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    changed_locked();
}

KelUiTimerLoop& kel_ui_timer_loop() {
    static KelSteadyUiClock clock;
    static KelUiTimerLoop loop(clock);
    return loop;
}

// ---- the interface thread ----

namespace {

// Without timers the thread still looks up now and then; a timer started meanwhile
// wakes it at once.
constexpr int kIdleWaitMs = 250;

struct UiThread {
    std::mutex mutex; // held while the thread starts or stops
    int uses = 0;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<std::thread::id> id{};

    ~UiThread() {
        // A use never released (a host that never closed us) must not leave a running
        // thread behind when the module goes.
        stop = true;
        kel_ui_timer_loop().wake();
        if (thread.joinable()) thread.join();
    }
};

UiThread& ui_thread() {
    // The loop first, so that it outlives the thread that runs it.
    kel_ui_timer_loop();
    static UiThread t;
    return t;
}

} // namespace

KelUiThreadUse::KelUiThreadUse() {
    UiThread& t = ui_thread();
    std::lock_guard<std::mutex> hold(t.mutex);
    if (t.uses++ > 0) return;
    t.stop = false;
    t.thread = std::thread([&t] {
        t.id = std::this_thread::get_id();
        KelUiTimerLoop& loop = kel_ui_timer_loop();
        int64_t fallback_wait = -1;
        while (!t.stop.load()) {
            loop.wait_until_due(fallback_wait >= 0 && fallback_wait < kIdleWaitMs
                                    ? static_cast<int>(fallback_wait)
                                    : kIdleWaitMs);
            // Ticks run under the GUI lock, as every pump does (ui_pump.h).
            std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
            fallback_wait = kel_ui_interface_pump();
        }
    });
}

KelUiThreadUse::~KelUiThreadUse() {
    UiThread& t = ui_thread();
    std::lock_guard<std::mutex> hold(t.mutex);
    if (--t.uses > 0) return;
    t.stop = true;
    kel_ui_timer_loop().wake();
    if (!t.thread.joinable()) return;
    if (t.thread.get_id() == std::this_thread::get_id())
        t.thread.detach(); // the last use went from a routine: the thread ends after it
    else
        t.thread.join();
    t.id = std::thread::id();
}

bool kel_on_ui_thread() {
    return ui_thread().id.load() == std::this_thread::get_id();
}
