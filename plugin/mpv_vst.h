#pragma once
// The plug-in flavour of the application object: the VST ports, the host's numbered
// parameter view, and the deferred notifications (MIDI program changes) from the render,
// which its interface timer applies.
//
// Threads, besides those of Mpv:
//  - process_events and process: the audio thread. A MIDI program change is kept out of
//    the MIDI input and taken over by process at its frame (see
//    Mpv::render_with_program_changes); the document catches up at the interface's next
//    tick, or after the block while the host renders offline.
//  - set_parameter and parameter_value: any thread, the audio thread included; neither
//    ever waits (parameter_value answers the last value known when the control side is
//    busy).
//  - timer_call: the interface thread (framework/ui_timer_loop.h), every 10 ms: it
//    adopts the MIDI program changes the blocks took over and applies rate changes left
//    by the audio thread, and then asks the host to refresh its display.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "audio_port_manager/vst_ports.h"
#include "engine/kel_interrupt_safe_queue.h"
#include "framework/kel_timer.h"
#include "framework/ui_timer_loop.h"
#include "mpv/mpv.h"
#include "plugin/mpv_parameter_set_vst.h"
#include "plugin/vst2_abi.h"

// What the application needs of the effect.
class MpvVstHost : public MpvHost, public MpvParameterHost {
  public:
    // What the tempo port reads the host's transport through; null: none.
    virtual KelHostServices* host_services() { return nullptr; }
    // The host renders offline (an export, our own renderer): blocks come as fast as they
    // are made, not at the pace of the interface's ticks. Asked on the audio thread.
    virtual bool offline() { return false; }
};

class MpvVst : public Mpv, public KelTimerClient {
  public:
    static constexpr uint32_t kNotifyCapacity = 1024;
    static constexpr int kNotifyPeriodMs = 10;

    explicit MpvVst(MpvVstHost* host);
    ~MpvVst() override;

    bool initialise(float sample_rate) override;
    void terminate() override;

    // Host audio: the outputs are always overwritten when both channel pointers exist.
    int process(float** inputs, float** outputs, int32_t frames, bool replacing);
    int process_events(const vst2::Events* events);
    bool push_notification(const MpvNotifyRecord& record) override { return notify_.push(record); }

    MpvParameterSetVst* parameters() { return static_cast<MpvParameterSetVst*>(Mpv::parameters()); }
    // The host's write: queued for the next block, and applied at once while no blocks
    // run (see Mpv::try_apply_host_writes).
    void set_parameter(int index, float value);
    // The host's read: the value just written until the instrument has taken it, then
    // the module's own.
    float parameter_value(int index);
    std::string parameter_display(int index);

    void timer_call(KelTimerCallback& timer) override;
    // The interface's work of one tick: rates, library writes, the edited sound into its
    // program, the program changes the blocks took over; the host is asked to show the
    // new program. timer_call runs it every 10 ms.
    void interface_tick();
    // Adopts the MIDI program changes the blocks took over (see
    // Mpv::adopt_program_changes); true when the program changed.
    bool drain_notifications();

  protected:
    CPortFactory& port_factory() override { return factory_; }
    std::unique_ptr<MpvParameterSet> create_parameter_set() override;
    void settings_replaced() override;
    // The plug-in carries the factory library: copying the shared object alone installs it.
    std::span<const unsigned char> factory_library() const override;

  private:
    static bool take_program_change(void* self, const vst2::MidiEvent& event);

    MpvVstHost* host_;
    CVstPortFactory factory_;
    KelInterruptSafeQueue<MpvNotifyRecord> notify_;
    // The program changes of the next block, at their frames (audio thread).
    static constexpr int kBlockChanges = 64;
    std::array<ProgramChangeAt, kBlockChanges> changes_{};
    int change_count_ = 0;
    KelUiThreadUse interface_thread_; // runs while the application exists
    KelTimerCallback timer_;
    std::atomic<bool> closing_{false}; // no more calls to the host from the interface thread
};
