#pragma once
// The calls a window makes to the host (automation, the begin and end of an edit, a
// display update, a size change), kept in order until the host's next editor call: a
// host takes them only on its own GUI thread, and our interface thread is not that one.
//
// Threads: push() from any thread but the audio thread (it allocates and takes a short
// lock of its own, below the GUI and control locks); take() on the host's GUI thread,
// which then makes the calls with no lock of ours held.
#include <cstdint>
#include <mutex>
#include <vector>

struct VstHostCall {
    enum class Kind : uint8_t { Automate, BeginEdit, EndEdit, UpdateDisplay, SizeWindow };
    Kind kind = Kind::UpdateDisplay;
    int32_t a = 0; // parameter index, or width
    int32_t b = 0; // height
    float value = 0;
};

class VstHostCallQueue {
  public:
    void push(const VstHostCall& call) {
        std::lock_guard<std::mutex> hold(mutex_);
        // One display update a round is enough: the host re-reads everything. Of the sizes
        // asked in a round, the last is the one that counts.
        if (call.kind == VstHostCall::Kind::UpdateDisplay)
            for (const VstHostCall& c : calls_)
                if (c.kind == VstHostCall::Kind::UpdateDisplay) return;
        if (call.kind == VstHostCall::Kind::SizeWindow)
            for (VstHostCall& c : calls_)
                if (c.kind == VstHostCall::Kind::SizeWindow) {
                    c = call;
                    return;
                }
        calls_.push_back(call);
    }
    // Everything queued, in order; the queue is empty afterwards.
    void take(std::vector<VstHostCall>& out) {
        out.clear();
        std::lock_guard<std::mutex> hold(mutex_);
        out.swap(calls_);
    }
    std::size_t size() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return calls_.size();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<VstHostCall> calls_;
};
