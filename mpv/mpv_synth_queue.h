#pragma once
// A document's message channel into its synth, counting what goes in and what comes out,
// so that the control side can tell whether a write has reached the instrument yet: the
// n-th message pushed has been taken once taken() is n or more.
//
// Threads: push() from any thread (host parameter calls may come from the audio thread);
// pop() by one consumer at a time: the render, or the control side while it holds the
// application's reconfiguration gate (no block runs then). Nothing allocates, locks or
// waits; a full queue drops the message. Two producers pushing at the same moment may
// see their numbers in the opposite order to their places in the queue: a reader then
// takes one write as arrived one message early, which the next pop makes true.
#include <atomic>
#include <cstdint>

#include "engine/kel_interrupt_safe_queue.h"
#include "engine/kel_synth_queue.h"

class MpvSynthQueue final : public KelSynthQueue {
  public:
    static constexpr uint32_t kCapacity = 10000;

    MpvSynthQueue() : queue_(kCapacity) {}

    bool push(const t_message& in) override { return push_counted(in) != 0; }
    bool pop(t_message& out) override {
        if (!queue_.pop(out)) return false;
        taken_.fetch_add(1, std::memory_order_release);
        return true;
    }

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
