#pragma once
// The effect the host talks to: it answers every host call, creates the application
// object on open and forwards audio, MIDI, parameters, programs and the state chunk to
// it. Who it is to the host comes from one identity record (MelloraAudioEffect's).
//
// Threads: as AudioEffect. Calls that need the application open it first, so a host
// that sets parameters or the rate before open still reaches the instrument. The calls
// a host may make from its audio thread (process, processEvents, setParameter,
// getParameter, getTailSize, and setSampleRate with the rate it already gave) never
// lock, wait or allocate; the dispatcher does no other work on the side.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugin/audio_effect.h"
#include "plugin/mpv_editor_vst.h"
#include "plugin/mpv_vst.h"
#include "plugin/vst_events.h"
#include "plugin/vst_host_calls.h"

// Who a plug-in is to its host.
struct VstPluginIdentity {
    int32_t unique_id;
    const char* effect_name;
    const char* product;
    const char* vendor;
    int32_t vendor_version;
    int32_t programs;
    int32_t parameters;
    int32_t inputs;
    int32_t outputs;
    bool programs_are_chunks;
    bool synth;
};

// The names fit the host's buffers with their terminating zero (a pin label is the
// product, a space and a digit), and the counts are ones a host can work with.
constexpr bool vst_identity_fits(const VstPluginIdentity& id) {
    const auto length = [](const char* text) { return std::string_view(text).size(); };
    return length(id.effect_name) < vst2::kMaxEffectNameLength &&
           length(id.product) < vst2::kMaxProductStringLength &&
           length(id.vendor) < vst2::kMaxVendorStringLength &&
           length(id.product) + 3 < vst2::kMaxLabelLength && id.unique_id != 0 && id.programs >= 1 &&
           id.parameters >= 0 && id.inputs >= 0 && id.outputs >= 1 && id.inputs < 10 &&
           id.outputs < 10; // "%1d" numbers the pins
}

class MpvAudioEffect : public AudioEffectX, public MpvVstHost, public KelHostServices {
  public:
    MpvAudioEffect(vst2::HostCallback host, const VstPluginIdentity& identity);
    ~MpvAudioEffect() override;

    void open() override;
    void close() override;
    void suspend() override;
    void resume() override;
    void setSampleRate(float rate) override;
    void processReplacing(float** inputs, float** outputs, int32_t frames) override;
    void process(float** inputs, float** outputs, int32_t frames) override;
    void setParameter(int32_t index, float value) override;
    float getParameter(int32_t index) override;
    int32_t getProgram() override;
    void setProgram(int32_t program) override;
    void setProgramName(const char* name) override;
    void getProgramName(char* name) override;
    void getParameterLabel(int32_t index, char* label) override;
    void getParameterDisplay(int32_t index, char* text) override;
    void getParameterName(int32_t index, char* text) override;
    int32_t getChunk(void** data, bool is_preset) override;
    int32_t setChunk(void* data, int32_t size, bool is_preset) override;
    bool canParameterBeAutomated(int32_t index) override;
    bool getParameterProperties(int32_t index, vst2::ParameterProperties* p) override;
    bool getProgramNameIndexed(int32_t category, int32_t index, char* text) override;
    bool getInputProperties(int32_t index, vst2::PinProperties* p) override;
    bool getOutputProperties(int32_t index, vst2::PinProperties* p) override;
    int32_t processEvents(vst2::Events* events) override;
    bool getEffectName(char* text) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    int32_t getMidiProgramName(int32_t channel, vst2::MidiProgramName* name) override;
    bool copyProgram(int32_t destination) override;
    int32_t getVendorVersion() override { return identity_.vendor_version; }
    int32_t canDo(const char* text) override;

    virtual bool wantsDisplayUpdate() { return true; }
    virtual void automateParameter(int32_t index, float value);
    // A new document of the instrument this plug-in plays (MpvVstHost).
    std::unique_ptr<SynthDocument> create_document() override = 0;

    // MpvVstHost
    void automate_parameter(int index, float value) override { automateParameter(index, value); }
    void begin_edit(int index) override { host_call({VstHostCall::Kind::BeginEdit, index}); }
    void end_edit(int index) override { host_call({VstHostCall::Kind::EndEdit, index}); }
    bool has_editor() const override { return true; }
    void update_display() override {
        if (wantsDisplayUpdate()) host_call({VstHostCall::Kind::UpdateDisplay});
    }

    KelHostServices* host_services() override { return this; }
    bool offline() override {
        return call_host(vst2::kHostGetCurrentProcessLevel) == vst2::kProcessLevelOffline;
    }

    // KelHostServices over the host callback (begin_edit, end_edit and update_display
    // above serve both interfaces).
    int32_t version() override { return host_version(); }
    void want_midi() override { wantEvents(1); }
    void automate(int32_t index, float value) override {
        host_call({VstHostCall::Kind::Automate, index, 0, value});
    }
    // Audio thread: one host call, nothing else.
    bool get_time(int32_t request_mask, KelHostTime& out) override {
        return vst_time_to_host_time(
            reinterpret_cast<const vst2::TimeInfo*>(call_host(vst2::kHostGetTime, 0, request_mask)), out);
    }
    // While the editor is open the size goes to the host at its next editor call, and
    // the answer is not known yet: false.
    bool size_window(int32_t width, int32_t height) override {
        return host_call({VstHostCall::Kind::SizeWindow, width, height});
    }

    MpvVst* application() { return application_.get(); }
    bool opened() const { return opened_; }
    MpvEditorVst& editor() { return editor_; }
    // The calls the window made to the host since the host's last editor call.
    std::size_t queued_host_calls() const { return host_calls_.size(); }

  protected:
    intptr_t dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) override;
    bool ensure_open();
    // Our renderer's kSeedRequest: fixes the noise seed before open; refused after.
    bool fix_noise_seed(intptr_t value);

  private:
    // A call to the host from the plug-in's side: while the editor is open it waits for
    // the host's next editor call (vst_host_calls.h); otherwise it goes at once, as it
    // always did without a window. Answers the host's answer, false when queued.
    bool host_call(const VstHostCall& call);
    bool send_to_host(const VstHostCall& call);
    // The host's editor calls; each ends by sending what is queued.
    intptr_t editor_call(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
    void send_host_calls();

    const VstPluginIdentity identity_;
    std::unique_ptr<MpvVst> application_;
    bool opened_ = false;
    bool resumed_ = false;
    bool opening_ = false;
    std::string chunk_;
    // The effect's own (name, text) list of the programs: what an early version's chunk
    // held, and what copyProgram copies within.
    std::array<std::pair<std::string, std::string>, 128> program_list_;
    int program_list_current_ = 0;
    // Read by setParameter, which may come from the audio thread.
    std::atomic<bool> setting_program_{false};
    std::atomic<bool> setting_chunk_{false};
    MpvEditorVst editor_;
    std::atomic<bool> editor_open_{false};
    VstHostCallQueue host_calls_;
};
