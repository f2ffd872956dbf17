/*
 * Keeps a list of clients under one mutex and registers a single loop timer whose tick calls each
 * live client in turn. add_client starts the loop timer when none is registered; the tick that
 * finds no live client left clears the list and kills the timer. The mutex is let go around each
 * timer_call and around the loop's stop, so calling_ and calling_thread_ record the call in
 * progress and call_ended_ lets remove_client and stop wait for it to end. A tick whose id no
 * longer matches timer_id_ does nothing.
 */
#include "framework/kel_timer.h"

KelTimerCallback::KelTimerCallback(int period_ms, KelUiTimerLoop& loop)
    : loop_(loop), period_ms_(period_ms > 0 ? period_ms : 1) {}

KelTimerCallback::~KelTimerCallback() {
    stop();
}

void KelTimerCallback::set_period(int period_ms) {
    std::lock_guard<std::mutex> hold(mutex_);
    period_ms_ = period_ms > 0 ? period_ms : 1;
    if (timer_id_) loop_.set_period(timer_id_, period_ms_);
}

int KelTimerCallback::period() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return period_ms_;
}

void KelTimerCallback::add_client(KelTimerClient* client) {
    if (!client) return;
    std::lock_guard<std::mutex> hold(mutex_);
    bool found = false;
    // A client already present, even one marked removed, is revived rather than added twice, so it
    // is called once per tick.
    for (Entry& e : clients_)
        if (e.client == client) {
            e.removed = false;
            found = true;
        }
    if (!found) clients_.push_back({client, false});
    if (!timer_id_) timer_id_ = loop_.start(period_ms_, &KelTimerCallback::tick, this);
}

void KelTimerCallback::remove_client(KelTimerClient* client) {
    std::unique_lock<std::mutex> hold(mutex_);
    for (Entry& e : clients_)
        if (e.client == client) e.removed = true;
    // From inside a tick on the loop's thread the predicate holds at once (calling_thread_ is this
    // thread), so a client may remove itself without deadlock.
    wait_for_calls(hold, client);
}

void KelTimerCallback::stop() {
    std::unique_lock<std::mutex> hold(mutex_);
    clients_.clear();
    wait_for_calls(hold, nullptr);
    kill(hold);
}

void KelTimerCallback::kill(std::unique_lock<std::mutex>& hold) {
    const uint32_t id = timer_id_;
    timer_id_ = 0;
    if (!id) return;
    hold.unlock();
    loop_.stop(id);
    hold.lock();
}

void KelTimerCallback::wait_for_calls(std::unique_lock<std::mutex>& hold, const KelTimerClient* client) {
    const std::thread::id self = std::this_thread::get_id();
    call_ended_.wait(hold,
                     [&] { return !calling_ || (client && calling_ != client) || calling_thread_ == self; });
}

bool KelTimerCallback::running() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return timer_id_ != 0;
}

uint32_t KelTimerCallback::timer_id() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return timer_id_;
}

int KelTimerCallback::live_clients() const {
    int n = 0;
    for (const Entry& e : clients_)
        if (!e.removed) ++n;
    return n;
}

int KelTimerCallback::client_count() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return live_clients();
}

void KelTimerCallback::tick(void* self, uint32_t timer_id) {
    static_cast<KelTimerCallback*>(self)->on_tick(timer_id);
}

void KelTimerCallback::set_guard(KelUiGuard* guard) {
    std::lock_guard<std::mutex> hold(mutex_);
    guard_ = guard;
}

void KelTimerCallback::on_tick(uint32_t timer_id) {
    std::unique_lock<std::mutex> hold(mutex_);
    // A tick left over from a timer killed or replaced meanwhile is ignored.
    if (timer_id != timer_id_) return;
    KelUiGuard* guard = guard_;
    if (guard) {
        hold.unlock();
        if (!guard->try_enter()) return; // taken: this tick is skipped
        hold.lock();
        // The lock was let go while the guard was taken, so the timer may have been stopped
        // meanwhile.
        if (timer_id != timer_id_) {
            hold.unlock();
            guard->leave();
            return;
        }
    }
    walk_clients(hold);
    if (guard) {
        hold.unlock();
        guard->leave();
    }
}

void KelTimerCallback::walk_clients(std::unique_lock<std::mutex>& hold) {
    // By index: a client may add clients (they are called in this walk too) or stop the
    // timer (the list is then empty and the walk ends).
    for (std::size_t i = 0; i < clients_.size();) {
        if (clients_[i].removed) {
            // No ++i: the next entry has moved down to index i.
            clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        KelTimerClient* c = clients_[i].client;
        calling_ = c;
        calling_thread_ = std::this_thread::get_id();
        // Unlocked so that the client may call add_client, remove_client or stop, which take the
        // mutex.
        hold.unlock();
        c->timer_call(*this);
        hold.lock();
        calling_ = nullptr;
        // Wakes remove_client or stop callers waiting in wait_for_calls.
        call_ended_.notify_all();
        ++i;
    }
    if (live_clients() == 0) {
        // Removed entries still present were marked after their turn in this walk.
        clients_.clear();
        kill(hold);
    }
}
