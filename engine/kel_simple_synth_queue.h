#pragma once
// The synth's message channel: one fixed pool of 10000 messages. It counts what goes in
// and what comes out, so that the control side can tell whether a write has reached the
// instrument yet: the n-th message pushed has been taken once taken() is n or more. A
// message counts as taken once its consumer has applied it (applied()), not when it left
// the queue: a reader in between would read the module's old value as the written one.
//
// Threads: push() from the user interface and host parameter calls (any thread, the
// audio thread included), pop() by one consumer at a time: the audio thread, or a control
// thread while the application's reconfiguration gate keeps every block out. Neither
// allocates nor waits; a full queue drops the message. Two producers pushing at the same
// moment may get their numbers in the opposite order to their places in the queue: a
// reader then takes one write as arrived one message early, which the next pop makes
// true.
#include <atomic>
#include <cstdint>

#include "engine/kel_interrupt_safe_queue.h"
#include "engine/kel_synth_queue.h"

class KelSimpleSynthQueue final : public KelSynthQueue {
  public:
    static constexpr uint32_t kCapacity = 10000;

    KelSimpleSynthQueue() : queue_(kCapacity) {}
    bool pop(t_message& out) override { return queue_.pop(out); }
    void applied() override { taken_.fetch_add(1, std::memory_order_release); }
    bool push(const t_message& in) override { return push_counted(in) != 0; }

    // The message's number (from 1), or 0 when the queue was full and it was dropped.
    uint64_t push_counted(const t_message& in) {
        if (!queue_.push(in)) return 0;
        return pushed_.fetch_add(1, std::memory_order_acq_rel) + 1;
    }
    uint64_t pushed() const { return pushed_.load(std::memory_order_acquire); }
    uint64_t taken() const { return taken_.load(std::memory_order_acquire); }

  private:
    KelInterruptSafeQueue<t_message> queue_;
    std::atomic<uint64_t> pushed_{0};
    std::atomic<uint64_t> taken_{0};
};
