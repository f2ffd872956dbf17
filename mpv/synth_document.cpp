#include "mpv/synth_document.h"

#include "engine/modular.h"
#include "engine/report.h"
#include "engine/synth.h"
#include "engine/text_stream.h"

SynthDocument::SynthDocument() = default;
SynthDocument::~SynthDocument() = default;

void SynthDocument::initialise(Mpv* application, MpvDb* library, const MpvInstrumentSetup& setup,
                               std::unique_ptr<MpvParameterSet> parameters) {
    application_ = application;
    library_ = library;
    setup_ = setup;
    parameters_ = std::move(parameters);
}

bool SynthDocument::create_instrument() {
    destroy_instrument();
    if (!parameters_) return false;
    std::unique_ptr<Synth> synth = make_synth(setup_, queue_);
    if (!synth) return false;
    synth_ = std::move(synth);
    parameters_->attach(synth_.get(), &queue_);
    build_parameter_table(*parameters_);
    return true;
}

void SynthDocument::destroy_instrument() {
    if (parameters_) parameters_->attach(nullptr, &queue_);
    // Messages meant for the old instrument are not for the next one.
    t_message msg;
    while (queue_.pop(msg))
        queue_.applied();
    // The links held channels of the application's MIDI input, which outlives the synth.
    if (synth_ && setup_.midi) synth_->clear_links(*setup_.midi);
    synth_.reset();
}

void SynthDocument::set_sample_rate(int rate) {
    setup_.sample_rate = rate;
    if (!synth_) return;
    // Filters and delays take the new rate at a reset: what sounds is cut, as a host
    // changes the rate between songs, not within one.
    synth_->set_sample_rate(rate);
    synth_->reset();
}

void SynthDocument::rename_program(std::string_view name, bool) {
    preset_name_ = std::string(name);
}

std::string SynthDocument::write_state() const {
    if (!synth_ || !synth_->root()) return {};
    KelTextWriter out;
    module_write_state(synth_->root(), out);
    return out.str();
}

bool SynthDocument::recognises_state(std::string_view text) const {
    t_module* root = synth_ ? synth_->root() : nullptr;
    return root && module_state_text_names(root, text);
}

bool SynthDocument::read_state(std::string_view text) {
    // A text cut off before its end is refused before anything changes.
    if (!recognises_state(text) || !module_state_text_whole(text)) return false;
    t_module* root = synth_->root();
    const int errors = kel_error_count();
    KelTextReader in(text);
    const bool ok = module_read_state(root, in);
    // Whatever was read, the sound starts clean from it, unless the voices that sound
    // are to go on with the new settings.
    if (!keep_voices_) synth_->reset();
    return ok && kel_error_count() == errors;
}

void SynthDocument::read_prepared_state(std::string_view text) {
    if (!synth_ || !synth_->root()) return;
    KelTextReader in(text);
    module_read_state(synth_->root(), in);
}

void SynthDocument::set_switch_everywhere(void (*set)(t_module*, int), int value) {
    if (!synth_ || !synth_->root()) return;
    // Each call covers the module's voice clones too.
    module_set_in_tree(synth_->root(), set, value);
}

void SynthDocument::set_respect_locks(bool on) {
    set_switch_everywhere(&module_set_protection, on ? 1 : 0);
}

void SynthDocument::set_locked_only(bool on) {
    set_switch_everywhere(&module_set_protected_only, on ? 1 : 0);
}

void SynthDocument::apply_queued_messages() {
    if (!synth_) return;
    t_message msg;
    // A push counts itself just after its message is in: for a moment, more may have
    // been taken than counted in.
    const uint64_t pushed = queue_.pushed(), taken = queue_.taken();
    for (uint64_t left = pushed > taken ? pushed - taken : 0; left > 0 && queue_.pop(msg); --left) {
        if (msg.kind != kMessageNone) synth_->dispatch(&msg);
        queue_.applied();
    }
}
