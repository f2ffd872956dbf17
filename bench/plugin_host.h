#pragma once
// The built plug-in loaded through its entry point, driven as a host drives it: a chord
// of 32 keys struck again every second, blocks of a given size, parameters by name. For
// the plug-in benchmarks.
#include <dlfcn.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/vst2_abi.h"

namespace bench {

// The plug-in makes its settings and its library in the home folder: a benchmark's go
// into a folder of their own, made once per run.
inline void use_temporary_home() {
    static const bool done = [] {
        char pattern[] = "/tmp/mellora-bench-XXXXXX";
        if (::mkdtemp(pattern)) ::setenv("HOME", pattern, 1);
        return true;
    }();
    (void)done;
}

inline constexpr int kRate = 44100;
inline constexpr int kVoices = 32;

// What the host answers for its process level: real time unless a benchmark renders
// offline (as a file export does).
inline bool g_offline = false;

inline intptr_t VST2_CALL host_callback(vst2::Effect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    if (opcode == vst2::kHostGetCurrentProcessLevel)
        return g_offline ? vst2::kProcessLevelOffline : vst2::kProcessLevelRealtime;
    return opcode == vst2::kHostVersion ? vst2::kVersion : 0;
}

class PluginHost {
  public:
    explicit PluginHost(int block) : block_(block), left_(size_t(block)), right_(size_t(block)) {
        use_temporary_home();
        library_ = dlopen(MELLORA_PLUGIN_SO, RTLD_NOW | RTLD_LOCAL);
        if (!library_) return;
        auto entry = reinterpret_cast<vst2::EntryProc>(dlsym(library_, "VSTPluginMain"));
        fx_ = entry ? entry(&host_callback) : nullptr;
        if (!fx_) return;
        dispatch(vst2::kEffVendorSpecific, vst2::kSeedRequest, 1234);
        dispatch(vst2::kEffOpen);
        dispatch(vst2::kEffSetSampleRate, 0, 0, nullptr, float(kRate));
        dispatch(vst2::kEffSetBlockSize, 0, block);
        for (const char* name : {"Effect A On/Off", "Effect B On/Off", "Reverb On/Off"})
            if (const int i = parameter(name); i >= 0) fx_->set_parameter(fx_, i, 1.0f);
        dispatch(vst2::kEffMainsChanged, 0, 1);
        events_.reserve(2 * kVoices);
        list_.resize((vst2::events_bytes(2 * kVoices) + sizeof(std::max_align_t) - 1) /
                     sizeof(std::max_align_t));
        strike(false);
    }
    ~PluginHost() {
        if (fx_) {
            dispatch(vst2::kEffMainsChanged, 0, 0);
            dispatch(vst2::kEffClose);
        }
        if (library_) dlclose(library_);
    }
    bool ok() const { return fx_ != nullptr; }

    void render_block() {
        if (frames_since_strike_ >= kRate) {
            strike(true);
            frames_since_strike_ = 0;
        }
        if (!events_.empty()) {
            auto* list = reinterpret_cast<vst2::Events*>(list_.data());
            list->num_events = int32_t(events_.size());
            for (size_t i = 0; i < events_.size(); ++i)
                vst2::event_slots(list)[i] = reinterpret_cast<vst2::Event*>(&events_[i]);
            dispatch(vst2::kEffProcessEvents, 0, 0, list);
            events_.clear();
        }
        float* out[2] = {left_.data(), right_.data()};
        fx_->process_replacing(fx_, nullptr, out, block_);
        frames_since_strike_ += block_;
    }
    const float* output() const { return left_.data(); }
    // A MIDI message for the next block, at `frame` into it.
    void queue_midi(uint8_t status, uint8_t data1, int32_t frame) {
        queue(status, data1, 0);
        events_.back().delta_frames = frame;
    }
    void set_parameter(int index, float value) { fx_->set_parameter(fx_, index, value); }
    int parameter(const char* name) {
        for (int i = 0; i < fx_->num_params; ++i) {
            char text[64] = {};
            dispatch(vst2::kEffGetParamName, i, 0, text);
            if (std::strcmp(text, name) == 0) return i;
        }
        return -1;
    }

    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0) {
        return fx_->dispatcher(fx_, opcode, index, value, ptr, opt);
    }

  private:
    // A chord of 32 keys two semitones apart, struck again every second so that the
    // voices never settle into a cheaper, decayed state.
    void strike(bool release_first) {
        for (int k = 0; k < kVoices; ++k) {
            const uint8_t key = uint8_t(36 + 2 * k);
            if (release_first) queue(0x80, key, 0);
            queue(0x90, key, 100);
        }
    }
    void queue(uint8_t status, uint8_t key, uint8_t velocity) {
        vst2::MidiEvent e{};
        e.type = vst2::kEventMidi;
        e.byte_size = sizeof e;
        e.midi_data[0] = char(status);
        e.midi_data[1] = char(key);
        e.midi_data[2] = char(velocity);
        events_.push_back(e);
    }

    void* library_ = nullptr;
    vst2::Effect* fx_ = nullptr;
    int block_;
    long frames_since_strike_ = 0;
    std::vector<float> left_, right_;
    std::vector<vst2::MidiEvent> events_;
    std::vector<std::max_align_t> list_;
};

} // namespace bench
