#include "plugin/mpv_vst.h"

#include <algorithm>

#include "engine/synth.h"
#include "library/mpv_factory_library.h"
#include "plugin/vst_events.h"

MpvVst::MpvVst(MpvVstHost* host)
    : Mpv(host), host_(host), notify_(kNotifyCapacity), timer_(kNotifyPeriodMs) {}

MpvVst::~MpvVst() {
    MpvVst::terminate();
}

std::unique_ptr<MpvParameterSet> MpvVst::create_parameter_set() {
    return std::make_unique<MpvParameterSetVst>(host_);
}

std::span<const unsigned char> MpvVst::factory_library() const {
    return MpvEmbeddedFactoryLibrary();
}

bool MpvVst::initialise(float sample_rate) {
    if (document()) return true;
    if (!Mpv::initialise(sample_rate)) return false;
    if (CVstSyncInputPort* sync = factory_.syncInputPort(); sync && host_)
        sync->connect(host_->host_services());
    timer_.add_client(this);
    return true;
}

void MpvVst::terminate() {
    // First the timer: its tick may be applying a program change on the interface thread.
    // A tick that has not called the host yet does not start now: the host is closing us.
    closing_ = true;
    timer_.stop();
    if (CVstSyncInputPort* sync = factory_.syncInputPort()) sync->disconnect();
    Mpv::terminate();
}

// ---- audio ----

int MpvVst::process_events(const vst2::Events* list) {
    // The port was made by our VST factory.
    auto* port = static_cast<CVstMidiInputPort*>(midi_input());
    if (!list || !port) return 1;
    if (list->num_events > 0) midi_latch().store(true, std::memory_order_relaxed);
    // A program change leaves the stream and takes over at its frame in the block (see
    // process), whether the host renders in real time or faster: a host exporting a song
    // need not say that it renders offline.
    vst_receive_midi_events(list, *port, &MpvVst::take_program_change, this);
    return 1;
}

bool MpvVst::take_program_change(void* self, const vst2::MidiEvent& e) {
    if ((static_cast<uint8_t>(e.midi_data[0]) & 0xf0) != 0xc0) return false;
    auto* app = static_cast<MpvVst*>(self);
    const ProgramChangeAt change{std::max(e.delta_frames, 0), e.midi_data[0] & 0x0f, e.midi_data[1] & 0x7f,
                                 app->program_epoch()};
    if (app->change_count_ < kBlockChanges)
        app->changes_[static_cast<std::size_t>(app->change_count_++)] = change;
    else // no room left: the last change kept takes this one's program (the last one wins)
        app->changes_[kBlockChanges - 1].program = change.program;
    return true;
}

int MpvVst::process(float** inputs, float** outputs, int32_t frames, bool replacing) {
    (void)inputs;
    (void)replacing; // the render overwrites in both forms
    if (!outputs || !outputs[0] || !outputs[1] || frames <= 0) return 0;
    if (change_count_ == 0) {
        const int result = render(frames, outputs);
        // A change the blocks took over while the host renders offline: its names reach
        // the host after the block, not a tick later.
        if (host_ && host_->offline() && drain_notifications() && !closing_) host_->update_display();
        return result;
    }
    // In frame order; changes at one frame keep the order they came in (an insertion
    // sort: a handful of changes, and no memory taken).
    for (int i = 1; i < change_count_; ++i) {
        const ProgramChangeAt c = changes_[static_cast<std::size_t>(i)];
        int j = i;
        for (; j > 0 && changes_[static_cast<std::size_t>(j - 1)].frame > c.frame; --j)
            changes_[static_cast<std::size_t>(j)] = changes_[static_cast<std::size_t>(j - 1)];
        changes_[static_cast<std::size_t>(j)] = c;
    }
    const bool offline = host_ && host_->offline();
    change_count_ = render_with_program_changes(frames, outputs, changes_.data(), change_count_, offline);
    // Offline, nothing waits for a deadline: the document catches up on this thread, and
    // the host hears of the new program after the block. In real time the interface's
    // tick does it.
    if (offline && drain_notifications() && !closing_) host_->update_display();
    return 1;
}

// ---- parameters ----

void MpvVst::set_parameter(int index, float value) {
    MpvParameterSetVst* set = parameters();
    if (!set) return;
    set->set_parameter(index, value);
    try_apply_host_writes();
}

float MpvVst::parameter_value(int index) {
    MpvParameterSetVst* set = parameters();
    if (!set || index < 0 || index >= set->host_count()) return 0;
    float x = 0;
    if (set->written_value(index, x)) return x;
    // The module's own value, unless a rebuild or a block's settings writes are busy
    // with it right now: then the last value known, without waiting.
    if (!try_begin_settings_read()) return set->last_value(index);
    x = set->get_parameter(index);
    end_settings_read();
    return x;
}

void MpvVst::settings_replaced() {
    // No block runs: the modules' values are ours to read, and from now on they are the
    // last values known.
    if (MpvParameterSetVst* set = parameters())
        for (int i = 0; i < set->host_count(); ++i)
            set->get_parameter(i);
}

std::string MpvVst::parameter_display(int index) {
    std::lock_guard<KelControlMutex> hold(control_lock());
    MpvParameterSetVst* set = parameters();
    if (!set) return {};
    SettingsReadScope reading(document()->synth()->settings_latch());
    return set->parameter_display(index);
}

// ---- interface time ----

void MpvVst::timer_call(KelTimerCallback&) {
    interface_tick();
}

void MpvVst::interface_tick() {
    apply_pending_sample_rate(false);
    retry_library_writes();
    // Before the program changes are adopted: the program left must hold its edits when
    // the blocks take it over again.
    keep_program_edits();
    if (drain_notifications() && host_ && !closing_) host_->update_display();
}

bool MpvVst::drain_notifications() {
    // Tempo and position come from the host's time info, and program changes take over
    // in the blocks: what the render reports is passed over. At most one queue's worth
    // per tick, so a stream of records cannot hold this thread.
    MpvNotifyRecord r;
    for (uint32_t n = 0; n < kNotifyCapacity && notify_.pop(r); ++n) {
    }
    return adopt_program_changes();
}
