/*
 * Fills the two hooks MpvAudioEffect leaves abstract: new documents are MelloraDocuments, and the
 * type repository comes from mellora_fill_type_repository.
 */
#include "plugin/mellora_audio_effect.h"

#include "instrument/mellora_document.h"
#include "instrument/mellora_type_repository.h"

std::unique_ptr<SynthDocument> MelloraAudioEffect::create_document() {
    return std::make_unique<MelloraDocument>();
}

void MelloraAudioEffect::fill_type_repository(KELTypeRepositoryFill& repository) {
    mellora_fill_type_repository(repository);
}
