#include "plugin/mellora_audio_effect.h"

#include "instrument/mellora_document.h"

std::unique_ptr<SynthDocument> MelloraAudioEffect::create_document() {
    return std::make_unique<MelloraDocument>();
}
