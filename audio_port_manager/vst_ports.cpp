#include "audio_port_manager/vst_ports.h"

#include <cmath>

void CVstAudioOutputPort::process(float** inputs, float** outputs, int frames, bool replacing) {
    replacing_ = replacing;
    // Pointers from an earlier block may be gone by now: only this block's are kept.
    if (inputs && inputs[0] && inputs[1] && frames > 0)
        input_.set(inputs[0], inputs[1], frames);
    else
        input_.clear();
    if (outputs && outputs[0] && outputs[1] && frames > 0) render(frames, outputs);
}

void CVstSyncInputPort::update(int frames, double sample_rate) {
    KelHostTime t;
    if (!host_ || !host_->get_time(kKelHostTimeRequest, t)) {
        CSyncInputPort::update(frames, sample_rate);
        return;
    }
    // The previous update prepared where this block starts when nothing jumps.
    const double carried = next_.position;
    if (t.tempo_valid) {
        const float tempo = static_cast<float>(t.tempo_bpm); // checked as the float the clock uses
        if (tempo_is_valid(tempo)) current_.tempo = tempo;
    }
    current_.playing = t.playing;
    current_.position = t.playing && t.ppq_valid && std::isfinite(t.ppq_position) ? t.ppq_position : carried;
    next_ = current_;
    if (frames > 0 && sample_rate > 0 && std::isfinite(sample_rate))
        next_.position = current_.position + frames / (sample_rate * 60.0 / current_.tempo);
}

CAudioPort* CVstPortFactory::createAudioOutputPort() {
    if (!audio_) audio_ = std::make_unique<CVstAudioOutputPort>();
    return audio_.get();
}

std::unique_ptr<CMidiInputPort> CVstPortFactory::createMidiInputPort(int id, CMidiInputPortManager& manager) {
    return std::make_unique<CVstMidiInputPort>(id, manager);
}

CSyncInputPort* CVstPortFactory::createSyncInputPort() {
    if (!sync_) sync_ = std::make_unique<CVstSyncInputPort>();
    return sync_.get();
}
