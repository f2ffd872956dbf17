#include "instrument/mellora_host_parameters.h"

#include <iterator>
#include <span>

#include "instrument/mellora_module_ids.h"
#include "mpv/mpv_parameter_set.h"

namespace {

using Labels = std::span<const char* const>;

constexpr const char* kOnOff[] = {"Off", "On"};
constexpr const char* kClockSources[] = {"Int", "Ext"};
constexpr const char* kTopologies[] = {"A B", "B A", "Parallel"};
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
constexpr const char* kReverbPresets[] = {
    "Bypass",        "Club",        "Club (Bright)", "Drum Studio",       "Hall",
    "Hall (Bright)", "Hall (Echo)", "Large Hall",    "Large Hall (Echo)", "Small Room"};
constexpr const char* kOctaves[] = {"-3", "-2", "-1", "0", "1", "2", "3"};
constexpr const char* kSemitones[] = {"-12", "-11", "-10", "-9", "-8", "-7", "-6", "-5", "-4",
                                      "-3",  "-2",  "-1",  "0",  "1",  "2",  "3",  "4",  "5",
                                      "6",   "7",   "8",   "9",  "10", "11", "12"};
constexpr const char* kTuningTypes[] = {"Equal Temperament", "Scala"};
constexpr const char* kPickupModels[] = {"R", "W"};
constexpr const char* kTremoloWaves[] = {"Triangular", "Smooth Square"};
constexpr const char* kTremoloModes[] = {"Mono", "Stereo"};

struct Row {
    const char* name_text; // variants from the longest, separated by "\n"
    int32_t module_id;
    int32_t param_id;
    int32_t kind;
    float maximum; // the minimum is 0; a list's maximum is its last label's index
    float default_value;
    bool host_visible;
    Labels labels;
};

constexpr Row continuous(const char* name, int32_t module, int32_t param, float maximum = 127, float def = 0,
                         bool host = true) {
    return {name, module, param, kDescriptionContinuous, maximum, def, host, {}};
}
constexpr Row hidden(const char* name, int32_t module, int32_t param, float maximum = 127, float def = 0) {
    return continuous(name, module, param, maximum, def, false);
}
constexpr Row list(const char* name, int32_t module, int32_t param, Labels labels, bool host = true) {
    return {name, module, param, kDescriptionList, static_cast<float>(labels.size()) - 1, 0, host, labels};
}
constexpr Row toggle(const char* name, int32_t module, int32_t param, float def) {
    return {name, module, param, kDescriptionSwitch, 1, def, true, {}};
}

// In adding order: the host sees the host-visible rows in this order, from index 0.
constexpr Row kRows[] = {
    continuous("Volume\nVol", kIdVolume, 1),
    hidden("Clock Tempo Coarse\nClk Coar\nClCr\nCCr", kIdClock, 2, 127, 119),
    hidden("Clock Tempo Fine\nClk Fine\nClFn\nCFn", kIdClock, 3, 9),
    list("Clock Source\nClk Src\nClSr\nCSr", kIdClock, 4, kClockSources),
    list("Multi-Effect Topology\nEffecTopo\nTopo\nTpo", kIdTopology, 1, kTopologies),
    list("Effect A On/Off\nFX A On\nFxA", kIdEffectA, kEnableParameter, kOnOff),
    list("Effect A Preset\nFX A FX\nFxA", kIdEffectA, 1, kEffectPresets),
    list("Effect A Sync\nFxASync\nFSyn\nFSy", kIdEffectA, 2, kSyncDivisions),
    continuous("Effect A Param 1\nFxAParam1\nFPa1\nFP1", kIdEffectA, 3),
    continuous("Effect A Param 2\nFxAParam2\nFPa2\nFP2", kIdEffectA, 4),
    continuous("Effect A Param 3\nFxAParam3\nFPa3\nFP3", kIdEffectA, 5),
    list("Effect B On/Off\nFX B On\nFxB", kIdEffectB, kEnableParameter, kOnOff),
    list("Effect B Preset\nFX B FX\nFxB", kIdEffectB, 1, kEffectPresets),
    list("Effect B Sync\nFxBSync\nFSyn\nFSy", kIdEffectB, 2, kSyncDivisions),
    continuous("Effect B Param 1\nFxBParam1\nFPa1\nFP1", kIdEffectB, 3),
    continuous("Effect B Param 2\nFxBParam2\nFPa2\nFP2", kIdEffectB, 4),
    continuous("Effect B Param 3\nFxBParam3\nFPa3\nFP3", kIdEffectB, 5),
    list("Reverb On/Off\nRevrb On\nRvb", kIdReverb, kEnableParameter, kOnOff),
    list("Reverb Preset\nRvbPrest\n\nRvPr\nRvP", kIdReverb, 1, kReverbPresets),
    continuous("Reverb Mix\nRevrbMix\nRvMx\nRvM", kIdReverb, 3),
    continuous("Reverb Color\nRvbColor\nRvCo\nRvC", kIdReverb, 4),
    continuous("Reverb Decay\nRvbDecay\nRvDe\nRvD\n", kIdReverb, 5),
    hidden("Recorder Record", kIdRecorder, 1, 1),
    hidden("Recorder Stop", kIdRecorder, 2, 1),
    hidden("Recorder Change File", kIdRecorder, 11, 1),
    list("Keyboard Transpose Octave\nKbdOctav\nKOct\nOct", kIdKeyboard, 12, kOctaves, false),
    list("Keyboard Transpose Semitones\nKbd Semi\nKSem\nSem", kIdKeyboard, 13, kSemitones, false),
    hidden("Keyboard Reference Note\nRef Note\nRef", kIdKeyboard, 16),
    hidden("Keyboard Tune\nKbd Tune\nTune\nTun", kIdKeyboard, 17),
    list("Keyboard Tuning Type\nTun Type\nType\nTTy", kIdKeyboard, 18, kTuningTypes, false),
    hidden("Keyboard Stretch\nKbdStrch\nStr", kIdKeyboard, 2),
    hidden("Keyboard Load Tuning", kIdKeyboard, 15, 1),

    continuous("Mallet Stiffness Soft/Hard\nMal Stiff S/H\nMal Stif\nM St\nMSt", kIdMallet0, 1),
    continuous("Mallet Stiffness Keyboard\nMal Stiff Kbd\nMalStKbd\nMStK\nMSK", kIdMallet0, 4),
    continuous("Mallet Stiffness Velocity\nMal Stiff Vel\nMalStVel\nMStV\nMSV", kIdMallet0, 5),
    continuous("Mallet Force Strength\nMal Frc Str\nMal Forc\nMFoS\nMFS", kIdMallet0, 2),
    continuous("Mallet Force Keyboard\nMal Frc Kbd\nMalFcKbd\nMFoK\nMFK", kIdKeyFollow, 1),
    continuous("Mallet Force Velocity\nMal Frc Vel\nMalFcVel\nMFoV\nMFV", kIdVelFollow, 1),
    continuous("Mallet Noise Pitch\nNoise Pitch\nNoisePtc\nNzPt\nNzP", kIdFork0, 20),
    continuous("Mallet Noise Decay\nNoise Decay\nNoiDecay\nNzDe\nNzD", kIdFork0, 23),
    continuous("Mallet Noise Amount\nNoise Amount\nNoisAmnt\nNzAm\nNzA", kIdFork0, 21),
    continuous("Mallet Noise Keyboard Scaling\nNoise Keyboard Scaling\nNoiseKbd\nNzKb\nNzK", kIdFork0, 24),
    continuous("Fork Release Time\nForkRelT\nFoRT\nFRT", kIdFork0, 37),
    continuous("Fork Tine Decay\nTine Decay\nTineDcay\nTiDe\nTiD", kIdFork0, 13),
    continuous("Fork Tine Volume\nTine Volume\nTine Vol\nTiVo\nTiV", kIdFork0, 11),
    continuous("Fork Tine Keyboard Scaling\nTine Kdb Scal\nTine Kbd\nTiKb\nTiK", kIdFork0, 14),
    continuous("Fork Tine Color\nTine Color\nTine Col\nTCol\nTCl", kIdFork0, 17),
    continuous("Fork Tone Bar Decay\nTone Bar Decay\nTBarDcay\nTBDe\nTBD", kIdFork0, 3),
    continuous("Fork Tone Bar Volume\nTone Bar Volume\nTBar Vol\nTBVo\nTBV", kIdFork0, 1),
    continuous("Pickup Symmetry\nPkup Sym\nSym", kIdPickUp0, 1),
    continuous("Pickup Distance\nPkupDist\nDist\nDis", kIdPickUp0, 2),
    list("Pickup Model\nPkupModl\nModl\nMdl", kIdPickUp0, 11, kPickupModels),
    continuous("Pickup Amp In\nPUAmpIn\nPUIn\nPIn", kIdPickUp0, 3),
    continuous("Pickup Amp Out\nPUAmpOut\nPUOu\nPUO", kIdPickUp0, 7),
    continuous("Pickup Keyboard Scaling\nPkup Kbd\nPU K\nPUK", kIdPickUp0, 8),
    continuous("Damper Tone\nDampTone\nDaTo\nDTo", kIdNoiseDamper0, 1),
    continuous("Damper Amount\nDampAmnt\nDaAm\nDAm", kIdNoiseDamper0, 2),
    continuous("Damper Balance\nDamp Bal\nDmBa\nDBa", kIdNoiseDamper0, 3),
    toggle("Tremolo On/Off\nTremolo\nTrem\nTrm", kIdTremolo, kEnableParameter, 0),
    list("Tremolo Wave\nTremWave\nWave\nWav", kIdTremolo, 3, kTremoloWaves),
    list("Tremolo Mono/Stereo\nTremMoSt\nMoSt\nM S", kIdTremolo, 5, kTremoloModes),
    continuous("Tremolo Depth\nTremDpth\nDpth\nDep", kIdTremolo, 2),
    continuous("Tremolo Speed\nTrem Spd\nSpd", kIdTremolo, 9),
    list("Tremolo Sync\nTremSync\nTSyn\nSyn", kIdTremolo, 10, kSyncDivisions),
    toggle("Equalizer On/Off\nEq On\nEqOn\nEq", kIdEq, kEnableParameter, 1),
    continuous("Equalizer Low Gain\nEq Low\nEqLo\nELo", kIdEq, 3, 127, 64),
    continuous("Equalizer Mid Gain\nEq Mid\nEqMd\nEMd", kIdEq, 5, 127, 64),
    continuous("Equalizer High Gain\nEq High\nEqHi\nEHi", kIdEq, 8, 127, 64),
    continuous("Equalizer Low Freq\nEqLowFrq\nEqLF\nELF", kIdEq, 2, 127, 64),
    continuous("Equalizer Mid Freq\nEqMidFrq\nEqMF\nEMF", kIdEq, 4, 127, 64),
    continuous("Equalizer High Freq\nEqHighFr\nEqHF\nEHF", kIdEq, 7, 127, 64),
};

constexpr int host_visible_rows() {
    int n = 0;
    for (const Row& r : kRows)
        n += r.host_visible ? 1 : 0;
    return n;
}
static_assert(host_visible_rows() == kMelloraHostParameterCount);
static_assert(std::size(kRows) == kMelloraHostParameterCount + 12, "twelve settings only MIDI links reach");

} // namespace

void mellora_fill_parameter_set(MpvParameterSet& set) {
    if (set.size() != 1) return; // filled once, over the "Unused" entry only
    for (const Row& r : kRows) {
        MpvParameterDescription d;
        d.kind = r.kind;
        d.host_visible = r.host_visible;
        d.maximum = r.maximum;
        d.range = r.maximum;
        d.default_value = r.default_value;
        d.name_text = r.name_text;
        d.labels.assign(r.labels.begin(), r.labels.end());
        set.add({r.module_id, r.param_id}, std::move(d));
    }
}
