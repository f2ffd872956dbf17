#include "plugin/mpv_audio_effect.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "framework/fp_guard.h"
#include "modules/denormal_noise.h"
#include "mpv/mpv_chunk.h"

namespace {

// Copies at most n characters and the terminating zero.
void copy_text(char* out, std::string_view text, std::size_t n) {
    const std::size_t len = text.size() < n ? text.size() : n;
    std::memcpy(out, text.data(), len);
    out[len] = 0;
}

// The modifier bits a host passes in the float of a key call; anything that is not a
// small whole number (a host's NaN or garbage) means none.
int32_t modifiers_from(float opt) {
    return std::isfinite(opt) && opt >= 0.0f && opt <= 255.0f ? static_cast<int32_t>(opt) : 0;
}

} // namespace

MpvAudioEffect::MpvAudioEffect(vst2::HostCallback host, const VstPluginIdentity& identity)
    : AudioEffectX(host, identity.programs, identity.parameters), identity_(identity) {
    setUniqueID(identity.unique_id);
    setNumInputs(identity.inputs);
    setNumOutputs(identity.outputs);
    setInitialDelay(0);
    canProcessReplacing(true);
    programsAreChunks(identity.programs_are_chunks);
    isSynth(identity.synth);
    effect()->version = identity.vendor_version;
    for (std::size_t i = 0; i < program_list_.size(); ++i)
        program_list_[i].first = "Untitled " + std::to_string(i + 1);
    hasEditor(true);
    // The window's size changes wait for the host's next editor call, on its thread.
    editor_.set_size_request([this](int32_t width, int32_t height) {
        host_calls_.push({VstHostCall::Kind::SizeWindow, width, height});
    });
}

MpvAudioEffect::~MpvAudioEffect() {
    close();
}

bool MpvAudioEffect::ensure_open() {
    if (!opened_ && !opening_) open();
    return opened_;
}

void MpvAudioEffect::open() {
    FloatingPointGuard guard;
    opening_ = true;
    if (!opened_) {
        auto app = std::make_unique<MpvVst>(this);
        if (app->initialise(sample_rate_)) {
            // A host that resumed before the open could succeed expects blocks now.
            if (resumed_) app->start();
            application_ = std::move(app);
            opened_ = true;
        }
    }
    updateDisplay();
    opening_ = false;
}

void MpvAudioEffect::close() {
    FloatingPointGuard guard;
    // The window first: it may be reading the application.
    editor_.close();
    editor_open_ = false;
    send_host_calls();
    suspend();
    if (opened_) {
        application_->terminate();
        application_.reset();
        opened_ = false;
    }
}

void MpvAudioEffect::suspend() {
    FloatingPointGuard guard;
    if (resumed_) {
        if (application_) application_->stop();
        resumed_ = false;
    }
}

void MpvAudioEffect::resume() {
    FloatingPointGuard guard;
    wantEvents(1);
    ensure_open();
    if (!resumed_) {
        if (application_) application_->start();
        resumed_ = true;
    }
}

void MpvAudioEffect::setSampleRate(float rate) {
    // Some hosts repeat the rate at every block, from the audio thread: the same rate
    // costs nothing.
    if (rate == sample_rate_) return;
    if (!std::isfinite(rate) || rate < 1.0f) return; // a rate of 0 or NaN is no rate
    FloatingPointGuard guard;
    sample_rate_ = rate;
    if (ensure_open()) application_->set_sample_rate(rate);
}

void MpvAudioEffect::processReplacing(float** inputs, float** outputs, int32_t frames) {
    if (application_) {
        application_->process(inputs, outputs, frames, true);
    } else if (outputs && outputs[0] && outputs[1] && frames > 0) {
        // Not open (it failed, or the host renders first): replacing still means silence.
        std::memset(outputs[0], 0, sizeof(float) * static_cast<std::size_t>(frames));
        std::memset(outputs[1], 0, sizeof(float) * static_cast<std::size_t>(frames));
    }
}

void MpvAudioEffect::process(float** inputs, float** outputs, int32_t frames) {
    if (application_) application_->process(inputs, outputs, frames, false);
}

int32_t MpvAudioEffect::processEvents(vst2::Events* events) {
    if (application_) application_->process_events(events);
    return 1;
}

void MpvAudioEffect::setParameter(int32_t index, float value) {
    FloatingPointGuard guard;
    if (setting_program_ || setting_chunk_) return;
    if (ensure_open()) application_->set_parameter(index, value);
}

float MpvAudioEffect::getParameter(int32_t index) {
    FloatingPointGuard guard;
    if (!ensure_open() || !application_->parameters()) return 0;
    return application_->parameter_value(index);
}

int32_t MpvAudioEffect::getProgram() {
    return application_ ? application_->current_program() : 0;
}

void MpvAudioEffect::setProgram(int32_t program) {
    if (!application_ || program < 0 || program >= Mpv::kPrograms) return;
    setting_program_ = true;
    application_->select_program(program);
    setting_program_ = false;
}

void MpvAudioEffect::setProgramName(const char* name) {
    if (!application_ || !name) return;
    application_->rename_current(std::string(name, strnlen(name, vst2::kMaxProgramNameLength - 1)));
}

void MpvAudioEffect::getProgramName(char* name) {
    if (!application_) {
        copy_text(name, "Default", 23);
        return;
    }
    copy_text(name, application_->program_name(application_->current_program()), 23);
}

void MpvAudioEffect::getParameterLabel(int32_t, char*) {
    // The unit is part of the display text; the host's buffer is left as it is.
}

void MpvAudioEffect::getParameterDisplay(int32_t index, char* text) {
    FloatingPointGuard guard;
    text[0] = 0;
    if (!ensure_open() || !application_->parameters()) return;
    copy_text(text, application_->parameter_display(index), MpvParameterSetVst::kHostDisplayLength);
}

void MpvAudioEffect::getParameterName(int32_t index, char* text) {
    text[0] = 0;
    if (!ensure_open() || !application_->parameters()) return;
    copy_text(text, application_->parameters()->parameter_name(index), MpvParameterSetVst::kHostNameLength);
}

int32_t MpvAudioEffect::getChunk(void** data, bool is_preset) {
    FloatingPointGuard guard;
    if (!data) return 0;
    *data = nullptr;
    if (!ensure_open()) return 0;
    chunk_ = mpv_chunk_make(application_->state_text(is_preset));
    if (chunk_.empty()) return 0;
    *data = chunk_.data();
    return static_cast<int32_t>(chunk_.size());
}

int32_t MpvAudioEffect::setChunk(void* data, int32_t size, bool is_preset) {
    FloatingPointGuard guard;
    if (!ensure_open() || !data || size <= 0) return 0;
    // The host's bytes are valid only for this call: work on a copy.
    const std::string bytes(static_cast<const char*>(data), static_cast<std::size_t>(size));
    MpvChunkContents contents;
    if (mpv_chunk_read(bytes, is_preset, contents) && contents.form == MpvChunkForm::kLegacy) {
        const std::size_t first =
            contents.legacy_preset ? static_cast<std::size_t>(program_list_current_) : 0;
        for (std::size_t i = 0; i < contents.legacy_programs.size() && first + i < program_list_.size(); ++i)
            program_list_[first + i] = {contents.legacy_programs[i].name, contents.legacy_programs[i].text};
        if (!contents.legacy_preset) program_list_current_ = std::clamp(contents.legacy_current, 0, 127);
    }
    setting_chunk_ = true;
    const bool ok = application_->load_chunk(bytes, is_preset);
    setting_chunk_ = false;
    // Hosts do not look at the answer; our own renderer tells a refused state by it.
    return ok ? 1 : 0;
}

bool MpvAudioEffect::canParameterBeAutomated(int32_t index) {
    return ensure_open() && application_->parameters() && application_->parameters()->can_be_automated(index);
}

bool MpvAudioEffect::getParameterProperties(int32_t index, vst2::ParameterProperties* p) {
    if (!ensure_open() || !application_->parameters() || !application_->parameters()->is_switch(index))
        return false;
    p->flags = vst2::kParamIsSwitch;
    return true;
}

bool MpvAudioEffect::getProgramNameIndexed(int32_t, int32_t index, char* text) {
    if (!application_ || index < 0 || index >= Mpv::kPrograms) return false;
    copy_text(text, application_->program_name(index), 23);
    return true;
}

int32_t MpvAudioEffect::getMidiProgramName(int32_t, vst2::MidiProgramName* info) {
    const int k = info->this_program_index;
    if (!application_ || k <= 0 || k >= Mpv::kPrograms) return 0;
    copy_text(info->name, application_->program_name(k), vst2::kMaxLabelLength - 1);
    info->midi_program = static_cast<int8_t>(k);
    info->midi_bank_msb = -1;
    info->midi_bank_lsb = -1;
    info->parent_category_index = -1;
    info->flags = 0;
    return Mpv::kPrograms;
}

bool MpvAudioEffect::copyProgram(int32_t destination) {
    if (destination < 0 || destination >= static_cast<int32_t>(program_list_.size())) return false;
    program_list_[static_cast<std::size_t>(destination)] =
        program_list_[static_cast<std::size_t>(program_list_current_)];
    return true;
}

bool MpvAudioEffect::getInputProperties(int32_t index, vst2::PinProperties* p) {
    if (index < 0 || index >= identity_.inputs) return false;
    std::snprintf(p->label, sizeof p->label, "%s %1d", identity_.product, index + 1);
    p->flags = vst2::kPinIsActive | vst2::kPinIsStereo;
    return true;
}

bool MpvAudioEffect::getOutputProperties(int32_t index, vst2::PinProperties* p) {
    if (index < 0 || index >= identity_.outputs) return false;
    std::snprintf(p->label, sizeof p->label, "%s %1d", identity_.product, index + 1);
    p->flags = vst2::kPinIsActive | vst2::kPinIsStereo;
    return true;
}

bool MpvAudioEffect::getEffectName(char* text) {
    copy_text(text, identity_.effect_name, vst2::kMaxEffectNameLength - 1);
    return true;
}

bool MpvAudioEffect::getVendorString(char* text) {
    copy_text(text, identity_.vendor, vst2::kMaxVendorStringLength - 1);
    return true;
}

bool MpvAudioEffect::getProductString(char* text) {
    copy_text(text, identity_.product, vst2::kMaxProductStringLength - 1);
    return true;
}

int32_t MpvAudioEffect::canDo(const char* text) {
    if (strcasecmp(text, "receiveVstEvents") == 0 || strcasecmp(text, "receiveVstMidiEvent") == 0) return 1;
    return -1;
}

void MpvAudioEffect::automateParameter(int32_t index, float value) {
    if (setting_program_ || setting_chunk_) return;
    setParameter(index, value);
    host_call({VstHostCall::Kind::Automate, index, 0, value});
}

bool MpvAudioEffect::host_call(const VstHostCall& call) {
    if (editor_open_) {
        host_calls_.push(call);
        return false;
    }
    return send_to_host(call);
}

bool MpvAudioEffect::send_to_host(const VstHostCall& call) {
    switch (call.kind) {
    case VstHostCall::Kind::Automate:
        return call_host(vst2::kHostAutomate, call.a, 0, nullptr, call.value) != 0;
    case VstHostCall::Kind::BeginEdit:
        return call_host(vst2::kHostBeginEdit, call.a) != 0;
    case VstHostCall::Kind::EndEdit:
        return call_host(vst2::kHostEndEdit, call.a) != 0;
    case VstHostCall::Kind::UpdateDisplay:
        return call_host(vst2::kHostUpdateDisplay) != 0;
    case VstHostCall::Kind::SizeWindow: {
        const bool accepted = call_host(vst2::kHostSizeWindow, call.a, call.b) != 0;
        editor_.size_answered(call.a, call.b, accepted);
        return accepted;
    }
    }
    return false;
}

void MpvAudioEffect::send_host_calls() {
    // No lock of ours is held here: the host may call back into us from inside a call.
    // The calls are this thread's own once taken (a host may make editor calls from two
    // threads), and taking them moves the queue's storage: nothing is allocated here.
    std::vector<VstHostCall> calls;
    host_calls_.take(calls);
    for (const VstHostCall& call : calls)
        send_to_host(call);
}

intptr_t MpvAudioEffect::editor_call(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    intptr_t answer = 0;
    switch (opcode) {
    case vst2::kEffEditGetRect:
        if (!ptr) return 0;
        *static_cast<vst2::EditorRect**>(ptr) = editor_.rect();
        answer = 1;
        break;
    case vst2::kEffEditOpen:
        // ptr carries the host frame's window id; value (a display some hosts pass) is
        // not ours to use.
        editor_.set_application(application_.get());
        answer = editor_.open(static_cast<kel_gui::KelNativeId>(reinterpret_cast<uintptr_t>(ptr))) ? 1 : 0;
        editor_open_ = editor_.is_open();
        break;
    case vst2::kEffEditClose:
        editor_.close();
        editor_open_ = false;
        answer = 1;
        break;
    case vst2::kEffEditIdle:
        editor_.idle();
        break;
    case vst2::kEffEditKeyDown:
        answer = editor_.key_down(index, static_cast<int32_t>(value), modifiers_from(opt)) ? 1 : 0;
        break;
    case vst2::kEffEditKeyUp:
        answer = editor_.key_up(index, static_cast<int32_t>(value), modifiers_from(opt)) ? 1 : 0;
        break;
    default:
        break;
    }
    send_host_calls();
    return answer;
}

intptr_t MpvAudioEffect::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    if (opcode == vst2::kEffVendorSpecific && index == vst2::kSeedRequest)
        return fix_noise_seed(value) ? 1 : 0;
    switch (opcode) {
    case vst2::kEffEditGetRect:
    case vst2::kEffEditOpen:
    case vst2::kEffEditClose:
    case vst2::kEffEditIdle:
    case vst2::kEffEditKeyDown:
    case vst2::kEffEditKeyUp:
        return editor_call(opcode, index, value, ptr, opt);
    default:
        return AudioEffectX::dispatch(opcode, index, value, ptr, opt);
    }
}

bool MpvAudioEffect::fix_noise_seed(intptr_t value) {
    // The noise of every module is drawn when the instrument is built: too late once open.
    if (opened_) return false;
    // The same seeding the renderer gives the instrument it plays directly.
    denormal_noise::seed_reproducibly(static_cast<uint32_t>(value));
    return true;
}
