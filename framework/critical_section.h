#pragma once
// A critical section that one thread may enter repeatedly (the effect holds one across
// setProgram, which can call back into code that enters it again).
//
// Threads: any thread except the audio thread, which never takes a lock.
//
// While a thread holds either kind below, no question may wait for the user on it
// (framework/dialogs.h): a box put up there would keep every other thread that wants
// the lock waiting for as long as the user reads it.
#include <mutex>

#include "framework/dialogs.h"

// The application's control lock: a recursive mutex (a host may call back into the
// plug-in from the notifications sent while it is held) for std::lock_guard and
// std::unique_lock.
class KelControlMutex {
  public:
    void lock() {
        mutex_.lock();
        kel_no_waiting_enter();
    }
    bool try_lock() {
        if (!mutex_.try_lock()) return false;
        kel_no_waiting_enter();
        return true;
    }
    void unlock() {
        kel_no_waiting_leave();
        mutex_.unlock();
    }

  private:
    std::recursive_mutex mutex_;
};

class KelCriticalSection {
  public:
    void enter() { mutex_.lock(); }
    bool try_enter() { return mutex_.try_lock(); }
    void leave() { mutex_.unlock(); }

  private:
    KelControlMutex mutex_;
};

// Holds a critical section for a scope.
class KelCriticalSectionGuard {
  public:
    explicit KelCriticalSectionGuard(KelCriticalSection& cs) : cs_(cs) { cs_.enter(); }
    ~KelCriticalSectionGuard() { cs_.leave(); }
    KelCriticalSectionGuard(const KelCriticalSectionGuard&) = delete;
    KelCriticalSectionGuard& operator=(const KelCriticalSectionGuard&) = delete;

  private:
    KelCriticalSection& cs_;
};
