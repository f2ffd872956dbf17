#pragma once
// A periodic timer shared by several clients (the notification drain now, the panel's
// refresh and the MIDI lamp later), ticking on the thread that runs its loop: the
// interface thread for the process-wide loop (framework/ui_timer_loop.h).
//
// The loop's timer runs only while there are clients: adding the first client starts
// it, and the tick that finds no client left stops it. A client removed during a tick
// (by itself or by another client) is not called again, not even later in that tick.
//
// Threads: clients are added and removed, and the timer re-timed or stopped, from any
// thread but the audio thread; clients are called on the loop's thread. remove_client()
// and stop() return only when no call of that client (stop: of any client) is running on
// another thread, so the caller may then destroy it; called from inside a tick they
// return at once. A client must not destroy the KelTimerCallback that is calling it.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/ui_timer_loop.h"

class KelTimerCallback;

class KelTimerClient {
  public:
    virtual ~KelTimerClient() = default;
    virtual void timer_call(KelTimerCallback& timer) = 0;
};

class KelTimerCallback {
  public:
    explicit KelTimerCallback(int period_ms, KelUiTimerLoop& loop = kel_ui_timer_loop());
    ~KelTimerCallback();
    KelTimerCallback(const KelTimerCallback&) = delete;
    KelTimerCallback& operator=(const KelTimerCallback&) = delete;

    // Restarts a running loop timer with the new period.
    void set_period(int period_ms);
    int period() const;
    // Adds the client (or revives it when it was removed) and starts the timer if needed.
    void add_client(KelTimerClient* client);
    // Marks the client removed; its entry goes at the next tick.
    void remove_client(KelTimerClient* client);
    // Stops the loop's timer and forgets every client.
    void stop();

    // Held around every tick's calls (framework/ui_timer_loop.h); null: none.
    void set_guard(KelUiGuard* guard);

    bool running() const;
    uint32_t timer_id() const;
    // Clients not marked removed.
    int client_count() const;

  private:
    struct Entry {
        KelTimerClient* client;
        bool removed;
    };
    static void tick(void* self, uint32_t timer_id);
    void on_tick(uint32_t timer_id);
    void walk_clients(std::unique_lock<std::mutex>& hold);
    // Stops the loop's timer; the lock is let go meanwhile (the loop may wait for a tick
    // that needs it).
    void kill(std::unique_lock<std::mutex>& hold);
    // Until no call of `client` (null: of any client) runs on another thread.
    void wait_for_calls(std::unique_lock<std::mutex>& hold, const KelTimerClient* client);
    int live_clients() const;

    KelUiTimerLoop& loop_;
    mutable std::mutex mutex_;
    std::condition_variable call_ended_;
    int period_ms_;
    uint32_t timer_id_ = 0;
    std::vector<Entry> clients_;
    KelUiGuard* guard_ = nullptr;
    KelTimerClient* calling_ = nullptr; // the client being called now
    std::thread::id calling_thread_;
};
