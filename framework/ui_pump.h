#pragma once
// Who pumps the interface: one process-wide GUI lock, and the window sources it drives.
//
// A pump drains every registered source (an open editor's display connection: its
// events, painting, presenting, flushing) and runs the due ticks of kel_ui_timer_loop().
// Two threads pump, never at the same time because both hold the GUI lock:
//  - the host's GUI thread, from its editor idle call: kel_ui_try_pump() only tries the
//    lock and returns at once when someone else pumps (a host's idle call never waits);
//  - the interface thread (framework/ui_timer_loop.h): it runs the timer ticks under the
//    GUI lock at their own times, and pumps the sources itself only when no pump has
//    happened for kFallbackMs (a host that calls idle rarely or never still gets a live
//    window).
//
// Lock order: the GUI lock first, then the application's control lock, never the
// reverse. A thread that holds the control lock (a host's setChunk reaching a document
// message) must not take the GUI lock: what it has for a window waits in a queue for the
// next pump.
//
// Threads: sources are added and removed with the GUI lock held. Nothing here is ever
// touched by the audio thread. Pumping allocates when a source or a timer routine does.
#include <cstdint>
#include <mutex>

class KelUiPumpSource {
  public:
    virtual ~KelUiPumpSource() = default;
    // Drains the source's events, paints and flushes; the GUI lock is held.
    virtual void pump_source() = 0;
};

// Milliseconds without a pump after which the interface thread pumps the sources.
constexpr int kKelUiFallbackMs = 50;

std::recursive_mutex& kel_gui_lock();

// With the GUI lock held.
void kel_ui_pump_add(KelUiPumpSource* source);
void kel_ui_pump_remove(KelUiPumpSource* source);
int kel_ui_pump_source_count();

// One pump with the GUI lock held: every source, then the loop's due ticks. Answers how
// many timer routines ran.
int kel_ui_pump_locked();
// The host's idle call: pumps when the GUI lock is free at once, else does nothing and
// answers false.
bool kel_ui_try_pump();

// What the interface thread does after each wait (it holds the GUI lock meanwhile): the
// due ticks, and the sources when the last pump is kKelUiFallbackMs old. Answers the
// longest it may sleep before it should look again (-1: as long as it likes).
int64_t kel_ui_interface_pump();
// Pumps of the sources so far, by whichever thread (for tests and the log).
uint64_t kel_ui_source_pumps();
uint64_t kel_ui_fallback_pumps();
