#include "mpv/mpv.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "audio_port_manager/ports.h"
#include "engine/report.h"
#include "engine/synth.h"
#include "framework/fp_guard.h"

namespace {

// Rates a host can mean: 8 kHz (telephone audio) to 768 kHz (the highest rate audio
// interfaces offer). Anything else (0, a few hertz, not finite, megahertz) is a host's
// mistake that would leave the filters and delay lines meaningless; it is ignored and
// the instrument keeps its rate.
bool host_rate_usable(float rate) {
    return std::isfinite(rate) && rate >= 8000.0f && rate <= 768000.0f;
}

} // namespace

Mpv::Mpv(MpvHost* host) : host_(host) {}

Mpv::~Mpv() {
    Mpv::terminate();
}

bool Mpv::initialise(float sample_rate) {
    if (document_) return true;
    if (host_ && !types_filled_) {
        host_->fill_type_repository(type_repository_);
        types_filled_ = true;
    }
    CPortFactory& factory = port_factory();
    midi_ports_ = std::make_unique<CMidiInputPortManager>();
    midi_ports_->setNotify(&Mpv::midi_notify, this);
    sync_ = factory.createSyncInputPort();
    if (host_rate_usable(sample_rate)) sample_rate_ = static_cast<int>(sample_rate);

    std::unique_ptr<SynthDocument> doc = host_ ? host_->create_document() : nullptr;
    const MpvInstrumentSetup setup{sample_rate_.load(), kPolyphony, &midi_ports_->inputState(), sync_};
    if (!doc || !doc->build(setup, create_parameter_set())) {
        midi_ports_.reset();
        return false;
    }
    if (!doc->read_state(doc->default_state_text())) {
        KEL_WARNING("The built-in instrument could not be read.");
        midi_ports_.reset();
        return false;
    }
    document_ = std::move(doc);
    midi_input_ = midi_ports_->openPort(factory, 0);
    if (!midi_input_) {
        KEL_WARNING("Object initialization error.\n");
        terminate();
        return false;
    }
    midi_ports_->applySettings();
    current_program_ = 0;
    return true;
}

void Mpv::terminate() {
    document_.reset();
    midi_input_ = nullptr;
    midi_ports_.reset();
}

void Mpv::start() {
    apply_pending_sample_rate();
    running_.store(true);
}

void Mpv::stop() {
    running_.store(false);
    reset_pending_.store(true);
}

// ---- sample rate ----

void Mpv::set_sample_rate(float rate) {
    if (!host_rate_usable(rate)) return;
    const int r = static_cast<int>(rate);
    if (running_.load()) {
        // Blocks may be running and this may be the audio thread: building delay lines
        // for the new rate allocates, and the gate waits. The blocks stay silent until
        // the control side has applied it.
        pending_rate_.store(r == sample_rate_.load() ? 0 : r);
        return;
    }
    std::lock_guard<std::recursive_mutex> hold(lock_);
    pending_rate_.store(0);
    apply_sample_rate(r);
}

void Mpv::apply_pending_sample_rate() {
    if (pending_rate_.load() == 0) return;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // A later request replaces an earlier one; the rate applied is the last asked for.
    const int r = pending_rate_.exchange(0);
    if (r != 0) apply_sample_rate(r);
}

void Mpv::apply_sample_rate(int r) {
    if (r == sample_rate_.load()) return;
    // The rate change holds the gate itself, without the counter and without a fade.
    control_count_.fetch_add(1);
    while (audio_count_.load() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (document_) {
        // Filters and delays take the new rate at a reset: what sounds is cut, as a host
        // changes the rate between songs, not within one.
        document_->synth()->set_sample_rate(r);
        document_->synth()->reset();
        reset_pending_.store(true); // the keys held before were cut with the sound
    }
    sample_rate_ = r;
    control_count_.fetch_sub(1);
}

// ---- gate ----

void Mpv::enter_reconfiguration() {
    if (reconfiguration_counter_ == 0) {
        control_count_.fetch_add(1);
        // A block in progress finishes within its own duration; poll until it has.
        while (audio_count_.load() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ++reconfiguration_counter_;
}

void Mpv::leave_reconfiguration(bool fade) {
    if (reconfiguration_counter_ < 1) return;
    --reconfiguration_counter_;
    if (fade) {
        // No block runs while the gate is held: the fade state is ours to set.
        const int rate = sample_rate_.load();
        const int length = rate / 16 > 0 ? rate / 16 : 1;
        fade_gain_ = 0.0f;
        fade_step_ = 1.0f / static_cast<float>(length);
        fade_length_ = length;
        fade_remaining_ = length;
        fade_active_ = true;
    }
    if (reconfiguration_counter_ == 0) control_count_.fetch_sub(1);
}

// ---- audio ----

int Mpv::render(int32_t frames, float** outputs) {
    FloatingPointGuard guard;
    const auto started = std::chrono::steady_clock::now();
    float* left = outputs[0];
    float* right = outputs[1];
    const int rate = sample_rate_.load(std::memory_order_relaxed);
    audio_count_.fetch_add(1);
    const bool may_render = control_count_.load() == 0 && document_ && pending_rate_.load() == 0;
    if (may_render) {
        MidiInputState& midi = midi_ports_->inputState();
        if (sync_) sync_->update(frames, rate);
        // Every note ends before the block's own events: a key struck while the sound was
        // being replaced still sounds, with the new sound.
        if (reset_pending_.exchange(false)) midi.allNotesOff();
        midi_ports_->dispatch(static_cast<uint32_t>(frames));
        document_->process(&midi, left, right, frames);
        midi.endOfBlock();
        if (fade_active_) {
            for (int32_t i = 0; i < frames; ++i) {
                left[i] *= fade_gain_;
                right[i] *= fade_gain_;
                if (fade_remaining_ > 1) {
                    // Counted, not summed: thousands of rounded additions of the step
                    // would overshoot 1 and lift a full-scale signal above full scale.
                    --fade_remaining_;
                    fade_gain_ = static_cast<float>(fade_length_ - fade_remaining_) * fade_step_;
                } else if (fade_remaining_ == 1) {
                    fade_gain_ = 1.0f;
                    fade_remaining_ = 0;
                }
            }
            if (fade_gain_ == 1.0f) fade_active_ = false;
        }
    } else {
        // The events of a silent block happened all the same: the next rendered block
        // plays them first, in their order, so a note-off never overtakes its note-on.
        if (midi_ports_) midi_ports_->defer(static_cast<uint32_t>(frames));
        std::memset(left, 0, sizeof(float) * static_cast<std::size_t>(frames));
        std::memset(right, 0, sizeof(float) * static_cast<std::size_t>(frames));
        // From the previous block's last sample straight down to 0: no click.
        const float last[2] = {last_left_, last_right_};
        float* channel[2] = {left, right};
        for (int c = 0; c < 2; ++c) {
            if (last[c] == 0) continue;
            if (frames == 1) {
                channel[c][0] = last[c];
                continue;
            }
            for (int32_t k = 0; k < frames - 1; ++k)
                channel[c][k] = last[c] - static_cast<float>(k) * last[c] / static_cast<float>(frames - 1);
            channel[c][frames - 1] = 0.0f;
        }
        silenced_blocks_.fetch_add(1, std::memory_order_relaxed);
    }
    last_left_ = left[frames - 1];
    last_right_ = right[frames - 1];
    last_block_frames_.store(frames, std::memory_order_relaxed);
    const double us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
    const double load = 100.0 * us / (frames * 1.0e6 / rate);
    cpu_load_.store(static_cast<float>(load < 100.0 ? load : 100.0), std::memory_order_relaxed);
    audio_count_.fetch_sub(1);
    return 1;
}

// ---- host writes ----

void Mpv::settle_host_writes() {
    if (!document_) return;
    KelSimpleSynthQueue& queue = document_->queue();
    const uint64_t target = queue.pushed();
    if (queue.taken() >= target) return;
    if (running_.load()) {
        // The next block takes them at its start. Two blocks' time, and a little for a
        // host that is late, tells a host that renders from one that has paused.
        const int frames = std::max(last_block_frames_.load(std::memory_order_relaxed), 1);
        const auto patience = std::chrono::microseconds(
            20000 + static_cast<int64_t>(2.0e6 * frames / std::max(sample_rate_.load(), 1)));
        const auto deadline = std::chrono::steady_clock::now() +
                              std::min<std::chrono::microseconds>(patience, std::chrono::seconds(1));
        while (queue.taken() < target && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        if (queue.taken() >= target) return;
    }
    std::lock_guard<std::recursive_mutex> hold(lock_);
    const uint32_t silenced = silenced_blocks_.load();
    enter_reconfiguration();
    document_->apply_queued_messages();
    // Fade in only when a block found the gate held and went silent.
    leave_reconfiguration(silenced_blocks_.load() != silenced);
}

void Mpv::try_apply_host_writes() {
    if (running_.load() || !document_) return;
    std::unique_lock<std::recursive_mutex> hold(lock_, std::try_to_lock);
    if (!hold.owns_lock()) return;
    // The gate, taken only if no block is in progress: this call never waits.
    control_count_.fetch_add(1);
    if (audio_count_.load() == 0) document_->apply_queued_messages();
    control_count_.fetch_sub(1);
}

bool Mpv::try_begin_settings_read() {
    if (!document_) return false;
    audio_count_.fetch_add(1);
    if (control_count_.load() == 0 && document_->synth()->settings_latch().try_read_enter()) return true;
    audio_count_.fetch_sub(1);
    return false;
}

void Mpv::end_settings_read() {
    document_->synth()->settings_latch().read_leave();
    audio_count_.fetch_sub(1);
}

// ---- notifications ----

void Mpv::midi_notify(void* self, const MidiPortNotify& n) {
    MpvNotifyRecord r;
    r.type = n.kind;
    std::memcpy(r.words, n.words, sizeof r.words);
    static_cast<Mpv*>(self)->push_notification(r);
}

// ---- programs and state ----

std::string Mpv::state_text() {
    settle_host_writes();
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!document_) return {};
    // The blocks render on meanwhile; only their settings writes wait for the text.
    SettingsReadScope reading(document_->synth()->settings_latch());
    return document_->write_state();
}

std::string Mpv::program_name(int index) const {
    if (index < 0 || index >= kPrograms) return {};
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return programs_[static_cast<std::size_t>(index)].name;
}

bool Mpv::load_state_text(std::string_view text) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Cheap refusal of what is plainly not a state text, before touching the sound.
    if (!document_ || !document_->recognises_state(text)) return false;
    enter_reconfiguration();
    // Writes made before the state arrived land first, so that the state replaces them
    // and not the other way round.
    document_->apply_queued_messages();
    const std::string previous = document_->write_state();
    bool ok = document_->read_state(text);
    // A text that breaks off half-way has already moved some modules: put them back.
    if (!ok) document_->read_state(previous);
    // The sound starts over: no key held for the old one keeps a voice.
    reset_pending_.store(true);
    settings_replaced();
    leave_reconfiguration(true);
    return ok;
}

bool Mpv::select_program(int index) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (index < 0 || index >= kPrograms || !document_) return false;
    enter_reconfiguration();
    document_->apply_queued_messages();
    programs_[static_cast<std::size_t>(current_program_.load())].state_text = document_->write_state();
    const std::string& text = programs_[static_cast<std::size_t>(index)].state_text;
    const bool ok = document_->read_state(text.empty() ? document_->default_state_text() : text);
    reset_pending_.store(true);
    settings_replaced();
    leave_reconfiguration(true);
    current_program_ = index;
    document_->name = programs_[static_cast<std::size_t>(index)].name;
    return ok;
}

void Mpv::rename_current(std::string_view name) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    programs_[static_cast<std::size_t>(current_program_.load())].name = std::string(name);
    if (document_) document_->name = std::string(name);
}
