/*
 * Describes every setting the instrument exposes as one constant table of rows (module, setting,
 * kind, range, default, host visibility, labels) and turns it into the document's parameter set
 * and into a list of keys. Small builders fix each row's kind and range, so most rows only name
 * their setting. Compile-time checks tie the count of host-visible rows to
 * kMelloraHostParameterCount and the whole table to that count plus twelve, so adding, removing or
 * hiding a row fails to build until those counts agree. The host numbers its parameters by the
 * visible rows' order, so moving a row changes what the host's saved indices point at.
 */
#include "instrument/mellora_host_parameters.h"

#include <array>
#include <iterator>
#include <span>

#include "analog/pm_polyvkey.h"
#include "instrument/mellora_effect_presets.h"
#include "instrument/mellora_module_ids.h"
#include "modal/fork.h"
#include "modules/eq_3band.h"
#include "modules/fx_wrapper.h"
#include "modules/lin_gain.h"
#include "modules/mallet.h"
#include "modules/mo_topology.h"
#include "modules/noise_damper.h"
#include "modules/pick_up.h"
#include "modules/recorder.h"
#include "modules/transport.h"
#include "modules/tremolo.h"
#include "modules/volume.h"
#include "mpv/mpv_parameter_set.h"

namespace {

using Labels = std::span<const char* const>;

// Index 0 is "Off", 1 "On", so a list over these labels runs 0 to 1.
constexpr const char* kOnOff[] = {"Off", "On"};
constexpr const char* kClockSources[] = {"Int", "Ext"};
constexpr const char* kTopologies[] = {"A B", "B A", "Parallel"};
// Sixteen labels, so a preset row built on them has maximum 15.
constexpr const char* kEffectPresets[] = {
    "Preset 1", "Preset 2",  "Preset 3",  "Preset 4",  "Preset 5",  "Preset 6",  "Preset 7",  "Preset 8",
    "Preset 9", "Preset 10", "Preset 11", "Preset 12", "Preset 13", "Preset 14", "Preset 15", "Preset 16"};
// The tempo divisions of the synchronised modules, index 0 first.
constexpr const char* kSyncDivisions[] = {"Off",
                                          "16d",
                                          "16",
                                          "16t",
                                          "8d",
                                          "8",
                                          "8t",
                                          "4d",
                                          "4",
                                          "4t",
                                          "2d",
                                          "2",
                                          "2t",
                                          "1d (Dotted Quarter Note)",
                                          "1 (Quarter Note)",
                                          "1t (Quarter Note Triplet)",
                                          "1/2d",
                                          "1/2",
                                          "1/2t",
                                          "1/4d",
                                          "1/4",
                                          "1/4t",
                                          "1/8d",
                                          "1/8",
                                          "1/8t"};
// Value v plays reverb preset v, so the host shows its name. The last value lies past the
// presets: it chooses none, and the reverb keeps the settings it had.
constexpr auto kReverbPresets = [] {
    // One slot more than the nine names, so the list runs 0 to 9; the zero-initialised slots are
    // all overwritten below.
    std::array<const char*, std::size(kMelloraReverbNames) + 1> labels{};
    for (std::size_t i = 0; i < std::size(kMelloraReverbNames); ++i)
        labels[i] = kMelloraReverbNames[i];
    // Index 9, the tenth value, one past the last preset.
    labels.back() = "None";
    return labels;
}();
// The label at index i reads i − 3: index 0 is "-3", index 3 is "0", index 6 is "3".
constexpr const char* kOctaves[] = {"-3", "-2", "-1", "0", "1", "2", "3"};
// Twenty-five labels; the label at index i reads i − 12, so index 12 is "0" and the maximum is 24.
constexpr const char* kSemitones[] = {"-12", "-11", "-10", "-9", "-8", "-7", "-6", "-5", "-4",
                                      "-3",  "-2",  "-1",  "0",  "1",  "2",  "3",  "4",  "5",
                                      "6",   "7",   "8",   "9",  "10", "11", "12"};
// Two labels, so the row built on them runs 0 to 1.
constexpr const char* kTuningTypes[] = {"Equal Temperament", "Scala"};
constexpr const char* kPickupModels[] = {"R", "W"};
constexpr const char* kTremoloWaves[] = {"Triangular", "Smooth Square"};
constexpr const char* kTremoloModes[] = {"Mono", "Stereo"};

// One parameter of the set as the table spells it; the builders below fill every field, so rows
// never set them by hand.
struct Row {
    // The longest name first, then shorter forms for narrower displays.
    const char* name_text; // variants from the longest, separated by "\n"
    int32_t module_id;
    int32_t param_id;
    // One of kDescriptionContinuous, kDescriptionList or kDescriptionSwitch, chosen by the
    // builder.
    int32_t kind;
    // Copied as both maximum and range of the description, since the span starts at 0.
    float maximum; // the minimum is 0; a list's maximum is its last label's index
    float default_value;
    // False keeps the row in the parameter set but out of the host's numbering; MIDI links still
    // reach it.
    bool host_visible;
    // A view over one of the static label arrays above; empty for continuous and switch rows.
    Labels labels;
};

// The usual span is 0 to 127 with default 0; the equalizer rows pass 64, the middle of that span,
// and the clock's coarse tempo passes 119.
constexpr Row continuous(const char* name, int32_t module, int32_t param, float maximum = 127, float def = 0,
                         bool host = true) {
    return {name, module, param, kDescriptionContinuous, maximum, def, host, {}};
}
// The same as a continuous row but never shown to the host; with the three keyboard lists built
// with host false these make the twelve hidden rows.
constexpr Row hidden(const char* name, int32_t module, int32_t param, float maximum = 127, float def = 0) {
    return continuous(name, module, param, maximum, def, false);
}
// The maximum is the last label's index: the three topologies give 2, the twenty-five sync
// divisions 24. The default is always index 0, the first label.
constexpr Row list(const char* name, int32_t module, int32_t param, Labels labels, bool host = true) {
    return {name, module, param, kDescriptionList, static_cast<float>(labels.size()) - 1, 0, host, labels};
}
// A two-state switch, 0 to 1, always host-visible; the tremolo row starts off (0) and the
// equalizer row on (1).
constexpr Row toggle(const char* name, int32_t module, int32_t param, float def) {
    return {name, module, param, kDescriptionSwitch, 1, def, true, {}};
}

// In adding order: the host sees the host-visible rows in this order, from index 0.
constexpr Row kRows[] = {
    continuous("Volume\nVol", kIdVolume, kVolumeAmplitude),
    hidden("Clock Tempo Coarse\nClk Coar\nClCr\nCCr", kIdClock, kTransportParamCoarse, 127, 119),
    hidden("Clock Tempo Fine\nClk Fine\nClFn\nCFn", kIdClock, kTransportParamFine, 9),
    list("Clock Source\nClk Src\nClSr\nCSr", kIdClock, kTransportParamSync, kClockSources),
    list("Multi-Effect Topology\nEffecTopo\nTopo\nTpo", kIdTopology, kTopologyParam, kTopologies),
    list("Effect A On/Off\nFX A On\nFxA", kIdEffectA, kFxWrapperOnOff, kOnOff),
    list("Effect A Preset\nFX A FX\nFxA", kIdEffectA, kFxWrapperPreset, kEffectPresets),
    list("Effect A Sync\nFxASync\nFSyn\nFSy", kIdEffectA, kFxWrapperSync, kSyncDivisions),
    continuous("Effect A Param 1\nFxAParam1\nFPa1\nFP1", kIdEffectA, kFxWrapperParam1),
    continuous("Effect A Param 2\nFxAParam2\nFPa2\nFP2", kIdEffectA, kFxWrapperParam2),
    continuous("Effect A Param 3\nFxAParam3\nFPa3\nFP3", kIdEffectA, kFxWrapperParam3),
    list("Effect B On/Off\nFX B On\nFxB", kIdEffectB, kFxWrapperOnOff, kOnOff),
    list("Effect B Preset\nFX B FX\nFxB", kIdEffectB, kFxWrapperPreset, kEffectPresets),
    list("Effect B Sync\nFxBSync\nFSyn\nFSy", kIdEffectB, kFxWrapperSync, kSyncDivisions),
    continuous("Effect B Param 1\nFxBParam1\nFPa1\nFP1", kIdEffectB, kFxWrapperParam1),
    continuous("Effect B Param 2\nFxBParam2\nFPa2\nFP2", kIdEffectB, kFxWrapperParam2),
    continuous("Effect B Param 3\nFxBParam3\nFPa3\nFP3", kIdEffectB, kFxWrapperParam3),
    list("Reverb On/Off\nRevrb On\nRvb", kIdReverb, kFxWrapperOnOff, kOnOff),
    list("Reverb Preset\nRvbPrest\n\nRvPr\nRvP", kIdReverb, kFxWrapperPreset, kReverbPresets),
    continuous("Reverb Mix\nRevrbMix\nRvMx\nRvM", kIdReverb, kFxWrapperParam1),
    continuous("Reverb Color\nRvbColor\nRvCo\nRvC", kIdReverb, kFxWrapperParam2),
    continuous("Reverb Decay\nRvbDecay\nRvDe\nRvD\n", kIdReverb, kFxWrapperParam3),
    hidden("Recorder Record", kIdRecorder, kRecorderStart, 1),
    hidden("Recorder Stop", kIdRecorder, kRecorderStop, 1),
    hidden("Recorder Change File", kIdRecorder, kRecorderChooseFile, 1),
    list("Keyboard Transpose Octave\nKbdOctav\nKOct\nOct", kIdKeyboard, kKeyOctaveDetune, kOctaves, false),
    list("Keyboard Transpose Semitones\nKbd Semi\nKSem\nSem", kIdKeyboard, kKeySemitoneDetune, kSemitones,
         false),
    hidden("Keyboard Reference Note\nRef Note\nRef", kIdKeyboard, kKeyTuningNoteRef),
    hidden("Keyboard Tune\nKbd Tune\nTune\nTun", kIdKeyboard, kKeyTuningFine),
    list("Keyboard Tuning Type\nTun Type\nType\nTTy", kIdKeyboard, kKeyTuningType, kTuningTypes, false),
    hidden("Keyboard Stretch\nKbdStrch\nStr", kIdKeyboard, kKeyStretch),
    hidden("Keyboard Load Tuning", kIdKeyboard, kKeyScalaLoad, 1),

    continuous("Mallet Stiffness Soft/Hard\nMal Stiff S/H\nMal Stif\nM St\nMSt", kIdMallet0, kMalletCutoff),
    continuous("Mallet Stiffness Keyboard\nMal Stiff Kbd\nMalStKbd\nMStK\nMSK", kIdMallet0, kMalletMod1),
    continuous("Mallet Stiffness Velocity\nMal Stiff Vel\nMalStVel\nMStV\nMSV", kIdMallet0, kMalletMod2),
    continuous("Mallet Force Strength\nMal Frc Str\nMal Forc\nMFoS\nMFS", kIdMallet0, kMalletStrength),
    continuous("Mallet Force Keyboard\nMal Frc Kbd\nMalFcKbd\nMFoK\nMFK", kIdKeyFollow, kLinGainGain),
    continuous("Mallet Force Velocity\nMal Frc Vel\nMalFcVel\nMFoV\nMFV", kIdVelFollow, kLinGainGain),
    continuous("Mallet Noise Pitch\nNoise Pitch\nNoisePtc\nNzPt\nNzP", kIdFork0, kForkNoisePitch),
    continuous("Mallet Noise Decay\nNoise Decay\nNoiDecay\nNzDe\nNzD", kIdFork0, kForkDampingNoise),
    continuous("Mallet Noise Amount\nNoise Amount\nNoisAmnt\nNzAm\nNzA", kIdFork0, kForkAmplitudeNoise),
    continuous("Mallet Noise Keyboard Scaling\nNoise Keyboard Scaling\nNoiseKbd\nNzKb\nNzK", kIdFork0,
               kForkDampFreqNoise),
    continuous("Fork Release Time\nForkRelT\nFoRT\nFRT", kIdFork0, kForkReleaseTime),
    continuous("Fork Tine Decay\nTine Decay\nTineDcay\nTiDe\nTiD", kIdFork0, kForkDampingTine),
    continuous("Fork Tine Volume\nTine Volume\nTine Vol\nTiVo\nTiV", kIdFork0, kForkAmplitudeTine),
    continuous("Fork Tine Keyboard Scaling\nTine Kdb Scal\nTine Kbd\nTiKb\nTiK", kIdFork0, kForkDampFreqTine),
    continuous("Fork Tine Color\nTine Color\nTine Col\nTCol\nTCl", kIdFork0, kForkTineBalance),
    continuous("Fork Tone Bar Decay\nTone Bar Decay\nTBarDcay\nTBDe\nTBD", kIdFork0, kForkDampingTone),
    continuous("Fork Tone Bar Volume\nTone Bar Volume\nTBar Vol\nTBVo\nTBV", kIdFork0, kForkAmplitudeTone),
    continuous("Pickup Symmetry\nPkup Sym\nSym", kIdPickUp0, kPickUpSymmetry),
    continuous("Pickup Distance\nPkupDist\nDist\nDis", kIdPickUp0, kPickUpDistance),
    list("Pickup Model\nPkupModl\nModl\nMdl", kIdPickUp0, kPickUpModel, kPickupModels),
    continuous("Pickup Amp In\nPUAmpIn\nPUIn\nPIn", kIdPickUp0, kPickUpAmpIn),
    continuous("Pickup Amp Out\nPUAmpOut\nPUOu\nPUO", kIdPickUp0, kPickUpAmpOut),
    continuous("Pickup Keyboard Scaling\nPkup Kbd\nPU K\nPUK", kIdPickUp0, kPickUpAmpOutKbd),
    continuous("Damper Tone\nDampTone\nDaTo\nDTo", kIdNoiseDamper0, kDamperCutoff),
    continuous("Damper Amount\nDampAmnt\nDaAm\nDAm", kIdNoiseDamper0, kDamperStrength),
    continuous("Damper Balance\nDamp Bal\nDmBa\nDBa", kIdNoiseDamper0, kDamperBalance),
    toggle("Tremolo On/Off\nTremolo\nTrem\nTrm", kIdTremolo, kTremoloOnOff, 0),
    list("Tremolo Wave\nTremWave\nWave\nWav", kIdTremolo, kTremoloWaveType, kTremoloWaves),
    list("Tremolo Mono/Stereo\nTremMoSt\nMoSt\nM S", kIdTremolo, kTremoloMonoStereo, kTremoloModes),
    continuous("Tremolo Depth\nTremDpth\nDpth\nDep", kIdTremolo, kTremoloDepth),
    continuous("Tremolo Speed\nTrem Spd\nSpd", kIdTremolo, kTremoloSpeed),
    list("Tremolo Sync\nTremSync\nTSyn\nSyn", kIdTremolo, kTremoloSyncIndex, kSyncDivisions),
    toggle("Equalizer On/Off\nEq On\nEqOn\nEq", kIdEq, kEqOnOff, 1),
    continuous("Equalizer Low Gain\nEq Low\nEqLo\nELo", kIdEq, kEqLowGain, 127, 64),
    continuous("Equalizer Mid Gain\nEq Mid\nEqMd\nEMd", kIdEq, kEqPeakGain, 127, 64),
    continuous("Equalizer High Gain\nEq High\nEqHi\nEHi", kIdEq, kEqHighGain, 127, 64),
    continuous("Equalizer Low Freq\nEqLowFrq\nEqLF\nELF", kIdEq, kEqLowCutoff, 127, 64),
    continuous("Equalizer Mid Freq\nEqMidFrq\nEqMF\nEMF", kIdEq, kEqPeakCutoff, 127, 64),
    continuous("Equalizer High Freq\nEqHighFr\nEqHF\nEHF", kIdEq, kEqHighCutoff, 127, 64),
};

// Evaluated at compile time so the asserts below can check the table.
constexpr int host_visible_rows() {
    int n = 0;
    for (const Row& r : kRows)
        n += r.host_visible ? 1 : 0;
    return n;
}
// A new host-visible row needs kMelloraHostParameterCount raised with it, else the build fails.
static_assert(host_visible_rows() == kMelloraHostParameterCount);
// The twelve are nine hidden rows (two clock, three recorder, four keyboard) and three keyboard
// lists built with host false.
static_assert(std::size(kRows) == kMelloraHostParameterCount + 12, "twelve settings only MIDI links reach");

} // namespace

void mellora_fill_parameter_set(MpvParameterSet& set) {
    // A second call finds more than one entry and returns, so the rows are never added twice; a
    // set of any other size is left as it is.
    if (set.size() != 1) return; // filled once, over the "Unused" entry only
    for (const Row& r : kRows) {
        MpvParameterDescription d;
        d.kind = r.kind;
        d.host_visible = r.host_visible;
        d.maximum = r.maximum;
        // With the minimum at 0, the range equals the maximum: a list of three labels has range 2.
        d.range = r.maximum;
        d.default_value = r.default_value;
        d.name_text = r.name_text;
        // The description gets its own list of label pointers; the strings themselves are static
        // literals.
        d.labels.assign(r.labels.begin(), r.labels.end());
        // Each row is keyed by its module id and setting id, in table order.
        set.add({r.module_id, r.param_id}, std::move(d));
    }
}

// Every row, hidden ones included, in table order, so the list holds kMelloraHostParameterCount +
// 12 keys and its indices differ from the host's wherever a hidden row comes before.
std::vector<MpvParameterKey> mellora_host_parameter_keys() {
    std::vector<MpvParameterKey> keys;
    for (const Row& r : kRows)
        keys.push_back({r.module_id, r.param_id});
    return keys;
}
