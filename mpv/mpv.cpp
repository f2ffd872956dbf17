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
#include "library/kel_db.h"
#include "library/mpv_db.h"
#include "library/mpv_db_preset.h"
#include "library/mpv_db_tree.h"
#include "library/mpv_factory_library.h"
#include "mpv/mpv_chunk.h"
#include "mpv/mpv_library_path.h"
#include "mpv/mpv_state_writer.h"
#include "mpv/mpv_xml_state_parser.h"

namespace {

// Rates a host can mean: 8 kHz (telephone audio) to 768 kHz (the highest rate audio
// interfaces offer). Anything else (0, a few hertz, not finite, megahertz) is a host's
// mistake that would leave the filters and delay lines meaningless; it is ignored and
// the instrument keeps its rate.
bool host_rate_usable(float rate) {
    return std::isfinite(rate) && rate >= 8000.0f && rate <= 768000.0f;
}

// Set on a thread once it has rendered a block: a call from there must never wait or
// take memory.
thread_local bool t_renders_audio = false;

// The fade-in after a program change in the performance silenced a block: a 200th of a
// second.
constexpr int kProgramFadeDivisor = 200;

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
    // Without a library the instrument still plays: no rows, no stored programs.
    open_library();

    std::unique_ptr<SynthDocument> doc = host_ ? host_->create_document() : nullptr;
    if (!doc) {
        terminate();
        return false;
    }
    bank_ = std::make_unique<MpvProgramBank>(library_.get(), std::string(doc->default_state_text()));
    bank_->start_from_library();
    current_program_ = bank_->current();
    const MpvInstrumentSetup setup{sample_rate_.load(), kPolyphony, &midi_ports_->inputState(), sync_};
    doc->initialise(this, library_.get(), setup, create_parameter_set());
    document_ = std::move(doc);
    if (!document_->build_instrument()) {
        terminate();
        return false;
    }
    // The host shows the current program's name: it plays that program's sound.
    document_->restore_program(false, false);
    midi_input_ = midi_ports_->openPort(factory, 0);
    if (!midi_input_) {
        KEL_WARNING("Object initialization error.\n");
        terminate();
        return false;
    }
    midi_ports_->applySettings();
    prepare_programs();
    // Nothing sounded before the first block: it starts at full level, not faded in.
    fade_active_ = false;
    fade_gain_ = 1.0f;
    fade_remaining_ = 0;
    return true;
}

void Mpv::terminate() {
    if (document_) {
        std::lock_guard<KelControlMutex> hold(lock_);
        enter_reconfiguration();
        adopt_swapped_program();
        document_->terminate();
        leave_reconfiguration(false);
    }
    document_.reset();
    prepared_.store(nullptr);
    prepared_owner_.reset();
    bank_.reset();
    library_.reset();
    midi_input_ = nullptr;
    midi_ports_.reset();
}

bool Mpv::open_library() {
    MpvOpenLibraryOptions options;
    options.embedded = factory_library();
    options.repository = &type_repository_;
    library_ = MpvOpenLibrary(options);
    return library_ != nullptr;
}

void Mpv::start() {
    apply_pending_sample_rate(true);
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
    if (running_.load() && t_renders_audio) {
        // This is the audio thread: building delay lines for the new rate allocates, and
        // the gate waits. The blocks stay silent until the control side has applied it.
        pending_rate_.store(r == sample_rate_.load() ? 0 : r);
        return;
    }
    // Any other thread applies it now, waiting at most for the block in progress: the
    // next block plays at the new rate, however fast the host loops.
    std::lock_guard<KelControlMutex> hold(lock_);
    pending_rate_.store(0);
    apply_sample_rate(r);
}

void Mpv::retry_library_writes() {
    std::unique_lock<KelControlMutex> hold(lock_, std::try_to_lock);
    if (hold.owns_lock() && bank_ && bank_->save_pending()) bank_->retry_save();
}

void Mpv::apply_pending_sample_rate(bool wait) {
    if (pending_rate_.load() == 0) return;
    std::unique_lock<KelControlMutex> hold(lock_, std::defer_lock);
    if (wait)
        hold.lock();
    else if (!hold.try_lock())
        return; // the next tick applies it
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
        document_->set_sample_rate(r);
        reset_pending_.store(true); // the keys held before were cut with the sound
    }
    sample_rate_ = r;
    control_count_.fetch_sub(1);
}

// ---- gate ----

void Mpv::enter_reconfiguration() {
    kel_no_waiting_enter();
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
    kel_no_waiting_leave();
    --reconfiguration_counter_;
    if (fade) {
        const int rate = sample_rate_.load();
        start_fade(rate / 16 > 0 ? rate / 16 : 1);
    }
    if (reconfiguration_counter_ == 0) control_count_.fetch_sub(1);
}

void Mpv::start_fade(int length) {
    // No block runs while the gate is held: the fade state is ours to set.
    if (length <= 0) {
        fade_gain_ = 1.0f;
        fade_remaining_ = 0;
        fade_active_ = false;
        return;
    }
    fade_gain_ = 0.0f;
    fade_step_ = 1.0f / static_cast<float>(length);
    fade_length_ = length;
    fade_remaining_ = length;
    fade_active_ = true;
}

// ---- audio ----

bool Mpv::receives(int channel) const {
    return channel + 1 == midi_channel() || omni();
}

int Mpv::render_with_program_changes(int32_t frames, float** outputs, ProgramChangeAt* changes, int count,
                                     bool offline) {
    int32_t done = 0;
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        ProgramChangeAt change = changes[i];
        if (kept > 0) {
            // One change before this one waits for the next block: so does this one, in
            // its order.
            change.frame = 0;
            changes[kept++] = change;
            continue;
        }
        if (change.epoch != program_epoch_.load() || !receives(change.channel) || change.program < 0 ||
            change.program >= MpvProgramBank::kPrograms)
            continue;
        const int32_t at = std::clamp(change.frame, done, frames);
        // The next change that would take over at the same frame replaces this one before
        // any frame hears it.
        bool replaced = false;
        for (int j = i + 1; j < count && !replaced; ++j)
            replaced = std::clamp(changes[j].frame, done, frames) == at && changes[j].epoch == change.epoch &&
                       receives(changes[j].channel) && changes[j].program >= 0 &&
                       changes[j].program < MpvProgramBank::kPrograms;
        if (replaced) continue;
        if (at > done) {
            float* part[2] = {outputs[0] + done, outputs[1] + done};
            render_part(at - done, part, done > 0);
            done = at;
        }
        if (!swap_program(change, offline)) {
            change.frame = 0;
            changes[kept++] = change;
        }
    }
    if (done < frames) {
        float* part[2] = {outputs[0] + done, outputs[1] + done};
        render_part(frames - done, part, done > 0);
    }
    return kept;
}

bool Mpv::swap_program(const ProgramChangeAt& change, bool wait) {
    for (;;) {
        // The gate's audio side, as a block holds it: no rebuild starts meanwhile.
        audio_count_.fetch_add(1);
        Synth* synth = document_ ? document_->synth() : nullptr;
        const bool taken = try_swap_program(change, synth);
        audio_count_.fetch_sub(1);
        // Between tries the gate is let go: a rebuild waiting for the blocks goes first.
        // A state or a program chosen meanwhile wins: the next block drops the change.
        if (taken || !wait || !synth || change.epoch != program_epoch_.load()) return taken;
        std::this_thread::yield();
    }
}

bool Mpv::try_swap_program(const ProgramChangeAt& change, Synth* synth) {
    bool taken = false;
    if (control_count_.load() == 0 && synth && synth->settings_latch().audio_enter()) {
        prepared_readers_.fetch_add(1);
        if (const PreparedPrograms* table = prepared_.load()) {
            const std::string& text = table->texts[static_cast<std::size_t>(change.program)];
            // The settings reach the voices that sound; nothing is reset, and the keys
            // held sound on with them.
            if (!text.empty()) document_->read_prepared_state(text);
        }
        prepared_readers_.fetch_sub(1);
        synth->settings_latch().audio_leave();
        current_program_.store(change.program);
        swapped_program_.store(change.program);
        taken = true;
    }
    return taken;
}

void Mpv::prepare_programs() {
    if (!bank_ || !document_ || !document_->synth()) return;
    if (prepared_owner_ && prepared_generation_ == bank_->generation()) return;
    auto table = std::make_unique<PreparedPrograms>();
    const PreparedPrograms* old = prepared_owner_.get();
    const std::string default_text(document_->default_state_text());
    for (std::size_t i = 0; i < table->texts.size(); ++i) {
        const std::string& stored = bank_->program(static_cast<int>(i)).state_text;
        const std::string& text = stored.empty() ? default_text : stored;
        table->sources[i] = text;
        if (old && old->sources[i] == text)
            table->texts[i] = old->texts[i];
        else if (document_->recognises_state(text) && module_state_text_whole(text))
            table->texts[i] = text;
    }
    prepared_generation_ = bank_->generation();
    prepared_.store(table.get());
    // A block that took the old table's pointer is reading it for a few microseconds.
    while (prepared_readers_.load() != 0)
        std::this_thread::yield();
    prepared_owner_ = std::move(table);
}

bool Mpv::adopt_program_changes() {
    std::unique_lock<KelControlMutex> hold(lock_, std::try_to_lock);
    if (!hold.owns_lock() || !document_ || !bank_ || !document_->synth() || swapped_program_.load() < 0)
        return false;
    // No block takes a program over while the document catches up with the last one.
    SettingsReadScope reading(document_->synth()->settings_latch());
    return adopt_swapped_program();
}

bool Mpv::keep_program_edits() {
    std::unique_lock<KelControlMutex> hold(lock_, std::try_to_lock);
    if (!hold.owns_lock() || !document_ || !bank_ || !document_->synth()) return false;
    Synth* synth = document_->synth();
    // Nothing moved the settings since the last look: a tick of a sound nobody touches
    // costs no text.
    const uint64_t writes = synth->settings_writes();
    if (writes == kept_writes_) return false;
    // With a section locked the store holds the blocks off: it waits for a tick with no
    // new edit, so a knob turned or automated is not silenced at every tick.
    if (document_->any_section_locked() && writes != settling_writes_) {
        settling_writes_ = writes;
        return false;
    }
    bool stored = false;
    {
        // No block takes a program over meanwhile, so the sound read is the current
        // program's.
        SettingsReadScope reading(synth->settings_latch());
        // The blocks took another program over: the sound is that program's, not the one
        // the bank still calls current.
        if (swapped_program_.load() >= 0) return false;
        kept_writes_ = synth->settings_writes();
        // A program keeps its own locked sections by reading texts into the instrument:
        // only then are the blocks held off (the padlocks are rarely closed).
        const bool locked = document_->any_section_locked();
        if (locked) enter_reconfiguration();
        stored = document_->store_edits();
        if (locked) leave_reconfiguration(true);
    }
    if (stored) prepare_programs();
    return stored;
}

bool Mpv::adopt_swapped_program() {
    const int program = swapped_program_.exchange(-1);
    if (program < 0 || !document_ || !bank_) return false;
    bank_->set_current(program);
    document_->adopt_program();
    settings_replaced();
    return true;
}

int Mpv::render_part(int32_t frames, float** outputs, bool continues_block) {
    FloatingPointGuard guard;
    t_renders_audio = true;
    const auto started = std::chrono::steady_clock::now();
    float* left = outputs[0];
    float* right = outputs[1];
    const int rate = sample_rate_.load(std::memory_order_relaxed);
    audio_count_.fetch_add(1);
    const bool may_render = control_count_.load() == 0 && document_ && pending_rate_.load() == 0;
    if (may_render) {
        MidiInputState& midi = midi_ports_->inputState();
        if (sync_) {
            if (continues_block)
                sync_->CSyncInputPort::update(frames, rate);
            else
                sync_->update(frames, rate);
        }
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
    std::lock_guard<KelControlMutex> hold(lock_);
    const uint32_t silenced = silenced_blocks_.load();
    enter_reconfiguration();
    document_->apply_queued_messages();
    // Fade in only when a block found the gate held and went silent.
    leave_reconfiguration(silenced_blocks_.load() != silenced);
}

void Mpv::try_apply_host_writes() {
    if (running_.load() || !document_) return;
    std::unique_lock<KelControlMutex> hold(lock_, std::try_to_lock);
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

void Mpv::set_polyphony(int n) {
    std::lock_guard<KelControlMutex> hold(lock_);
    if (document_ && n >= 1 && n <= 32 && n != document_->polyphony()) document_->set_polyphony(n);
}

bool Mpv::try_read_strip(int& polyphony, int& channel) {
    std::unique_lock<KelControlMutex> hold(lock_, std::try_to_lock);
    if (!hold.owns_lock() || !document_) return false;
    polyphony = document_->polyphony();
    channel = omni() ? 0 : midi_channel();
    return true;
}

void Mpv::set_receive_channel(int channel) {
    std::lock_guard<KelControlMutex> hold(lock_);
    if (!midi_ports_ || channel < 0 || channel > 16) return;
    MidiInputState& midi = midi_ports_->inputState();
    // The blocks read the channel: it changes between them.
    enter_reconfiguration();
    if (channel > 0 && channel != midi.receive_channel()) midi.set_receive_channel(channel);
    if ((channel == 0) != midi.is_omni()) midi.set_omni(channel == 0);
    leave_reconfiguration(false);
}

// ---- notifications ----

void Mpv::midi_notify(void* self, const MidiPortNotify& n) {
    MpvNotifyRecord r;
    r.type = n.kind;
    std::memcpy(r.words, n.words, sizeof r.words);
    static_cast<Mpv*>(self)->push_notification(r);
}

// ---- programs and state ----

std::string Mpv::instrument_text() {
    settle_host_writes();
    std::lock_guard<KelControlMutex> hold(lock_);
    if (!document_ || !document_->synth()) return {};
    // The blocks render on meanwhile; only their settings writes wait for the text.
    SettingsReadScope reading(document_->synth()->settings_latch());
    return document_->write_state();
}

std::string Mpv::state_text(bool current_only) {
    settle_host_writes();
    std::lock_guard<KelControlMutex> hold(lock_);
    if (!document_ || !document_->synth()) return {};
    SettingsReadScope reading(document_->synth()->settings_latch());
    adopt_swapped_program();
    MpvParsedState state;
    state.midi_channel = midi_channel();
    state.omni = omni();
    if (bank_) {
        // A program keeps its own locked sections by reading texts into the instrument:
        // only then are the blocks held off (the padlocks are rarely closed).
        const bool locked = document_->any_section_locked();
        if (locked) enter_reconfiguration();
        document_->store_program(false);
        if (locked) leave_reconfiguration(true);
        state.version = 3;
        state.polyphony = document_->polyphony();
        state.bank.emplace();
        bank_->write_bank(*state.bank, current_only);
    } else {
        state.version = 2;
        state.performance.emplace();
        state.performance->polyphony = document_->polyphony();
    }
    MpvParsedDocument doc;
    if (document_->document_state(doc)) state.documents.push_back(std::move(doc));
    prepare_programs();
    return mpv_write_state(state, document_->default_state_text());
}

std::string Mpv::program_name(int index) const {
    if (index < 0 || index >= kPrograms) return {};
    std::lock_guard<KelControlMutex> hold(lock_);
    return bank_ ? bank_->name(index) : std::string();
}

bool Mpv::load_state_text(std::string_view text) {
    std::lock_guard<KelControlMutex> hold(lock_);
    // Cheap refusal of what is plainly not a state text, before touching the sound.
    if (!document_ || !document_->recognises_state(text)) return false;
    // A MIDI program change received before the state does not replace it.
    program_epoch_.fetch_add(1);
    enter_reconfiguration();
    adopt_swapped_program();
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

int Mpv::midi_channel() const {
    return midi_ports_ ? midi_ports_->inputState().receive_channel() : 1;
}

bool Mpv::omni() const {
    return midi_ports_ ? midi_ports_->inputState().is_omni() : true;
}

bool Mpv::program_change(int channel, int program, bool keep_notes) {
    std::lock_guard<KelControlMutex> hold(lock_);
    if (!document_ || !bank_) return false;
    // The host's choice: a MIDI program change received before it does not replace it.
    if (!keep_notes) program_epoch_.fetch_add(1);
    adopt_program_changes();
    const bool selects = receives(channel) && program >= 0 && program < MpvProgramBank::kPrograms;
    // What the new program needs of the library is read now, while the blocks play on:
    // a library that another process is writing must never hold them silent.
    if (selects) {
        bank_->check_program(program);
        document_->prepare_program_rows(program);
    }
    const uint32_t silenced = silenced_blocks_.load();
    enter_reconfiguration();
    adopt_swapped_program();
    // No block runs now: the fade under way (after a state load, say) is ours to keep.
    const bool fading = fade_active_;
    const float fade_gain = fade_gain_, fade_step = fade_step_;
    const int fade_length = fade_length_, fade_remaining = fade_remaining_;
    // Writes made for the program being left belong to it.
    document_->apply_queued_messages();
    bool changed = false;
    if (selects) {
        // A program is a sound of the same instrument: its settings reach the voices
        // that sound, and nothing is rebuilt.
        document_->set_keep_voices(keep_notes);
        document_->store_program(false);
        bank_->set_current(program, false);
        current_program_ = program;
        document_->restore_program(false, false);
        document_->set_keep_voices(false);
        // The host's choice starts afresh: the keys held before were cut with the sound.
        if (!keep_notes) reset_pending_.store(true);
        settings_replaced();
        changed = true;
    }
    if (keep_notes) {
        // The sound went on; only a block that found the gate held went silent (down to
        // zero from its last sample), and the next ones come back within a few
        // milliseconds, short enough not to be heard as a gap, long enough not to click.
        if (silenced_blocks_.load() != silenced) {
            start_fade(std::max(sample_rate_.load() / kProgramFadeDivisor, 1));
        } else {
            fade_active_ = fading;
            fade_gain_ = fade_gain, fade_step_ = fade_step;
            fade_length_ = fade_length, fade_remaining_ = fade_remaining;
        }
        leave_reconfiguration(false);
    } else {
        leave_reconfiguration(true);
    }
    prepare_programs();
    return changed;
}

bool Mpv::select_program(int index) {
    return program_change(midi_channel() - 1, index);
}

void Mpv::rename_current(std::string_view name) {
    std::lock_guard<KelControlMutex> hold(lock_);
    std::unique_ptr<SettingsReadScope> reading;
    if (document_ && document_->synth()) {
        // The program the host names is the one sounding: a program the blocks took over
        // is adopted first.
        reading = std::make_unique<SettingsReadScope>(document_->synth()->settings_latch());
        adopt_swapped_program();
    }
    if (document_) document_->set_preset_name(name);
    // A host reads back the name it gave.
    if (bank_) bank_->rename(bank_->current(), name);
}

void Mpv::run_document_operation(const std::function<void()>& operation) {
    settle_host_writes();
    std::lock_guard<KelControlMutex> hold(lock_);
    if (!document_ || !document_->synth()) return;
    {
        SettingsReadScope reading(document_->synth()->settings_latch());
        adopt_swapped_program();
        operation();
    }
    prepare_programs();
}

void Mpv::run_instrument_operation(const std::function<void()>& operation) {
    settle_host_writes();
    std::lock_guard<KelControlMutex> hold(lock_);
    if (!document_ || !document_->synth()) return;
    adopt_swapped_program();
    run_reconfiguration(operation);
    prepare_programs();
}

void Mpv::run_reconfiguration(const std::function<void()>& change) {
    std::lock_guard<KelControlMutex> hold(lock_);
    const uint32_t silenced = silenced_blocks_.load();
    enter_reconfiguration();
    change();
    leave_reconfiguration(silenced_blocks_.load() != silenced);
}

void Mpv::refresh_host() {
    if (host_) host_->update_display();
}

// ---- plug-in state ----

bool Mpv::apply_state(const MpvParsedState& state) {
    std::lock_guard<KelControlMutex> hold(lock_);
    if (!document_) return false;
    if (state.version >= 3 && !bank_) return false;
    // A MIDI program change received before the state does not replace it.
    program_epoch_.fetch_add(1);
    enter_reconfiguration();
    adopt_swapped_program();
    // Writes made before the state arrived land first, so that the state replaces them.
    document_->apply_queued_messages();
    MidiInputState& midi = midi_ports_->inputState();
    if (state.version >= 2) {
        const int channel = std::clamp(state.midi_channel, 1, 16);
        if (channel != midi.receive_channel()) midi.set_receive_channel(channel);
        if (state.omni != midi.is_omni()) midi.set_omni(state.omni);
    }
    if (state.version >= 3) {
        document_->set_polyphony(state.polyphony);
        if (state.documents.size() == 1 && state.documents[0].version == 2) {
            const MpvParsedDocument& d = state.documents[0];
            MpvLinksState links{d.midilink_source, d.midilink_name, d.locked_data, {}};
            if (library_) links.midi_link_node = mpv_resolve_library_path(*library_, d.midilink_path);
            document_->apply_links_state(links);
        }
        // After the links: loading their locked data marks the current program clean, and
        // the bank's own flags are the ones to keep.
        if (state.bank) {
            bank_->read_bank(*state.bank);
            current_program_ = bank_->current();
        }
        // The unlocked sections from the program, the locked ones as the state left them.
        document_->restore_program(true, false);
    } else if (!state.documents.empty()) {
        // The plug-in keeps one document, the current one: the first parsed document is
        // opened in its place. The others would open behind it, where they neither sound
        // nor go into the next state: they are passed over.
        const MpvParsedDocument& d = state.documents.front();
        MpvDocumentState doc{d.preset_source, d.midilink_source, d.preset_name, d.midilink_name, {}, {}};
        if (library_) {
            doc.preset_node = mpv_resolve_library_path(*library_, d.preset_path);
            // The instrument is the patch path's node or the nearest one above it (a path
            // may name a folder or a preset of the instrument).
            auto node = mpv_resolve_library_path(*library_, d.patch_path);
            try {
                for (int depth = 0; node && node->type != MpvDbTree::eInstrument && depth < 1000; ++depth)
                    node = node->type == MpvDbTree::eRoot ? TKelRowRef<MpvDbTree>() : node->GetParentNode();
            } catch (const KelDbException& e) {
                KEL_LOG("instrument of an early state: %s", e.what());
                node.Release();
            }
            doc.instrument_node = node;
        }
        document_->open_document_state(doc);
    }
    if (state.version == 2 && state.performance && state.performance->polyphony >= 1 &&
        state.performance->polyphony <= 32)
        document_->set_polyphony(state.performance->polyphony);
    settings_replaced();
    leave_reconfiguration(true);
    prepare_programs();
    return true;
}

bool Mpv::apply_legacy_programs(const std::vector<std::pair<std::string, std::string>>& programs, int current,
                                bool whole_bank) {
    std::lock_guard<KelControlMutex> hold(lock_);
    if (!document_) return false;
    if (!bank_) {
        // No bank: the first program's text is a plain state.
        MpvParsedState state;
        return !programs.empty() && mpv_parse_state(programs.front().second, state) && apply_state(state);
    }
    std::vector<std::pair<int, MpvParsedDocument>> documents;
    const int first = whole_bank ? 0 : bank_->current();
    for (std::size_t i = 0; i < programs.size() && i < MpvProgramBank::kPrograms; ++i) {
        MpvParsedState state;
        if (mpv_parse_state(programs[i].second, state) && !state.documents.empty())
            documents.emplace_back(first + static_cast<int>(i), std::move(state.documents.front()));
        if (!whole_bank) break;
    }
    if (documents.empty()) return false;
    program_epoch_.fetch_add(1);
    enter_reconfiguration();
    adopt_swapped_program();
    document_->apply_queued_messages();
    if (whole_bank) bank_->reset_all();
    for (const auto& [index, d] : documents) {
        MpvProgram p = bank_->program(index);
        p.name = d.preset_name;
        p.state_text = d.preset_source;
        p.dirty = true;
        p.date = mpv_default_program_date();
        if (library_) {
            auto node = mpv_resolve_library_path(*library_, d.preset_path);
            try {
                TKelRowRef<MpvDbPreset> row;
                if (node && node->type == MpvDbTree::ePreset)
                    row = library_->GetPresetTable()->GetRow(node->item);
                if (row) {
                    p.database_key = row->GetId();
                    p.date = row->GetModificationDate();
                    p.dirty = row->GetSource() != p.state_text;
                }
            } catch (const KelDbException& e) {
                KEL_LOG("early program's preset: %s", e.what());
            }
        }
        const std::string& list_name = programs[static_cast<std::size_t>(index - first)].first;
        if (list_name.rfind("Untitled ", 0) != 0) p.name = list_name;
        bank_->set_program(index, p);
    }
    if (whole_bank) bank_->set_current(std::clamp(current, 0, MpvProgramBank::kPrograms - 1));
    current_program_ = bank_->current();
    document_->restore_program(true, true);
    settings_replaced();
    leave_reconfiguration(true);
    prepare_programs();
    return true;
}

bool Mpv::load_chunk(std::string_view bytes, bool is_preset) {
    MpvChunkContents contents;
    std::string error;
    if (!mpv_chunk_read(bytes, is_preset, contents, &error)) {
        KEL_LOG("chunk refused: %s", error.c_str());
        return false;
    }
    if (contents.form == MpvChunkForm::kLegacy) {
        std::vector<std::pair<std::string, std::string>> programs;
        for (const MpvLegacyProgram& p : contents.legacy_programs)
            programs.emplace_back(p.name, p.text);
        return apply_legacy_programs(programs, contents.legacy_current, !contents.legacy_preset);
    }
    {
        std::lock_guard<KelControlMutex> hold(lock_);
        if (document_ && document_->recognises_state(contents.state_text))
            return load_state_text(contents.state_text);
    }
    MpvParsedState state;
    if (!mpv_parse_state(contents.state_text, state, &error)) {
        KEL_LOG("state refused: %s", error.c_str());
        return false;
    }
    return apply_state(state);
}
