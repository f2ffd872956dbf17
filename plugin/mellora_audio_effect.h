/*
 * Declares the electric piano's identity record and a subclass that hands it to MpvAudioEffect,
 * whose constructor sets the unique id, pin counts, chunk and synth flags and vendor version from
 * it. The static_asserts tie each promised count to the constant the code behind it uses, so
 * changing one without the other stops the build.
 */
#pragma once
// The electric piano as a VST 2.4 instrument: its identity and its documents.
//
// Threads: as MpvAudioEffect.
#include "framework/product.h"
#include "instrument/mellora_host_parameters.h"
#include "plugin/mpv_audio_effect.h"

inline constexpr VstPluginIdentity kMelloraIdentity{
    .unique_id = vst2::four_cc('M', 'O', 'z', '3'),
    .effect_name = kProductTitle,
    .product = kProductTitle,
    .vendor = kMakerName,
    .vendor_version = 3,
    .programs = 128,
    .parameters = 59,
    .inputs = 0,
    .outputs = 2,
    .programs_are_chunks = true,
    .synth = true,
};

// Checked at compile time: every name fits its host buffer with its zero, the id is nonzero, and
// the pin counts stay below 10 for the one-digit pin labels.
static_assert(vst_identity_fits(kMelloraIdentity));
// What the record promises is what the code behind it does.
static_assert(kMelloraIdentity.vendor_version == kVersionMajor, "the vendor version is the major version");
static_assert(kMelloraIdentity.programs == Mpv::kPrograms, "one host program per program of the bank");
static_assert(kMelloraIdentity.parameters == kMelloraHostParameterCount,
              "the instrument's host parameter table");
static_assert(kMelloraIdentity.inputs == 0, "the instrument reads no audio input");
static_assert(kMelloraIdentity.outputs == Mpv::kOutputs, "the render writes a left and a right channel");
static_assert(kMelloraIdentity.programs_are_chunks, "the state text is the only state a host can save");

class MelloraAudioEffect : public MpvAudioEffect {
  public:
    explicit MelloraAudioEffect(vst2::HostCallback host) : MpvAudioEffect(host, kMelloraIdentity) {}
    std::unique_ptr<SynthDocument> create_document() override;
    void fill_type_repository(KELTypeRepositoryFill& repository) override;
};
