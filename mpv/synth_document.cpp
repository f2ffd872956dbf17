#include "mpv/synth_document.h"

#include "engine/modular.h"
#include "engine/report.h"
#include "engine/synth.h"
#include "engine/text_stream.h"

SynthDocument::SynthDocument() = default;
SynthDocument::~SynthDocument() = default;

bool SynthDocument::build(const MpvInstrumentSetup& setup, std::unique_ptr<MpvParameterSet> parameters) {
    if (!parameters) return false;
    std::unique_ptr<Synth> synth = create_instrument(setup, queue_);
    if (!synth) return false;
    synth_ = std::move(synth);
    parameters_ = std::move(parameters);
    parameters_->attach(synth_.get(), &queue_);
    build_parameter_table(*parameters_);
    return true;
}

std::string SynthDocument::write_state() const {
    if (!synth_ || !synth_->root()) return {};
    KelTextWriter out;
    module_write_state(synth_->root(), out);
    return out.str();
}

bool SynthDocument::recognises_state(std::string_view text) const {
    t_module* root = synth_ ? synth_->root() : nullptr;
    if (!root) return false;
    KelTextReader probe(text);
    return probe.next_token() == root->type_name && probe.next_token() == root->name;
}

bool SynthDocument::read_state(std::string_view text) {
    // A text cut off before its end is refused before anything changes.
    if (!recognises_state(text) || !module_state_text_whole(text)) return false;
    t_module* root = synth_->root();
    const int errors = kel_error_count();
    KelTextReader in(text);
    const bool ok = module_read_state(root, in);
    // Whatever was read, the sound starts clean from it.
    synth_->reset();
    return ok && kel_error_count() == errors;
}

void SynthDocument::apply_queued_messages() {
    if (!synth_) return;
    t_message msg;
    // A push counts itself just after its message is in: for a moment, more may have
    // been taken than counted in.
    const uint64_t pushed = queue_.pushed(), taken = queue_.taken();
    for (uint64_t left = pushed > taken ? pushed - taken : 0; left > 0 && queue_.pop(msg); --left)
        if (msg.kind != kMessageNone) synth_->dispatch(&msg);
}
