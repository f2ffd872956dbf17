/*
 * Fills the repository with one category, "L", and gives it a module type for each run of
 * consecutive catalogue entries that share a type name and that mellora_module_type knows. Each
 * entry of such a run becomes a message of that type, with its id, name and description, in
 * catalogue order. Entries whose type is unknown add nothing. Runs are found only by a change of
 * type name from one entry to the next, so a name that came back after another would be looked up
 * and added again.
 */
#include "instrument/mellora_type_repository.h"

#include <cstdint>
#include <string_view>

#include "engine/type_repository.h"
#include "instrument/mellora_module_types.h"
#include "modal/fork.h"
#include "modules/lin_gain.h"
#include "modules/mallet.h"
#include "modules/noise_damper.h"
#include "modules/phaser.h"
#include "modules/pick_up.h"
#include "modules/tremolo.h"
#include "modules/volume.h"

namespace {

// One catalogue entry: the module type it belongs to, the parameter id its message answers, and
// the text shown for it. All four fields point at string literals or hold plain numbers, so the
// table needs no ownership.
struct Description {
    // Entries are grouped by this text, compared by content, so equal names in separate literals
    // still make one run.
    const char* type;
    int32_t id; // the module's parameter id
    const char* name;
    // Handed unchanged to add_message, together with name.
    const char* description;
};

// In the order the repository keeps them, each setting by its module's named id. Types
// named here that the instrument does not build (lfo, vbandpass2, selector2, delay) are
// dropped by the fill, so their ids stay plain numbers. The catalogue describes the
// pickup's model switch under id 20, which no pickup setting answers (the model is
// kPickUpModel).
// clang-format off
const Description kDescriptions[] = {
    {"lfo",          1,      "Speed",                  "Set the Lfo speed"},
    {"lfo",          7,      "Sync On/Off",            "Enable or disable synchronization with host sequencer"},
    {"mallet",       kMalletCutoff,      "Stiffness",              "Set the stiffness of the mallet"},
    {"mallet",       kMalletStrength,      "Strength",               "Set the strength of the mallet"},
    {"mallet",       kMalletMod1,      "Stiffness Keyboard Mod", "Set amount of variation of the stiffness caused by the keyboard pitch"},
    {"mallet",       kMalletMod2,      "Stiffness Velocity Mod", "Set amount of variation of the stiffness caused by the keyboard velocity"},
    {"noise_damper", kDamperCutoff,      "Release Noise Tone",     "Set the tone of the damper noise"},
    {"noise_damper", kDamperStrength,      "Release Noise Amount",   "Set the amount of damper noise"},
    {"fork",         kForkAmplitudeTone,      "Tone Volume",            "Set the tone volume"},
    {"fork",         kForkAmplitudeTine,     "Tine Volume",            "Set the tine volume"},
    {"fork",         kForkAmplitudeNoise,     "Noise Amount",           "Set the amount of mallet noise"},
    {"fork",         kForkDampingTone,      "Tone Decay",             "Set the tone decay time"},
    {"fork",         kForkDampingTine,     "Tine Decay",             "Set the tine decay time"},
    {"fork",         kForkDampingNoise,     "Noise Decay",            "Set the mallet noise decay time"},
    {"fork",         kForkDampFreqTine,     "Tine Keyboard Scaling",  "Set the tine keyboard scaling"},
    {"fork",         kForkDampFreqNoise,     "Noise Keyboard Scaling", "Set the mallet noise keyboard scaling"},
    {"fork",         kForkReleaseTime,     "Release Time",           "Set the release time"},
    {"vbandpass2",   1,      "Center Frequency",       "Set the wah frequency"},
    {"vbandpass2",   2,      "Resonance",              "Set the wah bandwidth"},
    {"vbandpass2",   3,      "Depth",                  "Set the wah depth"},
    {"volume",       kVolumeAmplitude,      "Volume",                 "Set the volume"},
    {"lin_gain",     kLinGainGain,      "Gain",                   "Set the gain"},
    {"selector2",    1,      "Position",               "Select between 2 entries"},
    {"tremolo",      kTremoloSpeed,      "Speed",                  "Set the tremolo speed"},
    {"tremolo",      kTremoloDepth,      "Depth",                  "Set the effect depth"},
    {"tremolo",      kTremoloWaveType,      "Wave Type",              "Set the wave type (tri/rhodes)"},
    {"tremolo",      kTremoloOnOff, "On/Off",                 "Set the effect on or off"},
    {"tremolo",      kTremoloMonoStereo,      "Stereo",                 "Set the tremolo mono or stereo"},
    {"tremolo",      kTremoloSyncIndex,     "Sync",                   "Set the sync value for the module"},
    {"delay",        1,      "Delay",                  "Set delay length"},
    {"delay",        2,      "Feedback",               "Set feedback level"},
    {"delay",        3,      "On/Off",                 "Enable or disable the echo"},
    {"delay",        4,      "Sync On/Off",            "Enable or disable synchronization to host sequencer"},
    {"pick_up",      kPickUpSymmetry,      "Symmetry",               "Set the symetry"},
    {"pick_up",      kPickUpDistance,      "Distance",               "Set the tine-coil distance"},
    {"pick_up",      kPickUpAmpIn,      "Amp In",                 "Set the input amplification"},
    {"pick_up",      kPickUpAmpOut,      "Amp Out",                "Set the output amplification"},
    {"pick_up",      20,     "1 / 2",                  "Select between Mellora 1 and Mellora 2 pick up model"},
    {"phaser",       kPhaserFrequency,      "Frequency",              "Set the center frequency"},
    {"phaser",       kPhaserFeedback,      "Feedback",               "Set the amount of feedback"},
    {"phaser",       kPhaserDepth,      "Mix",                    "Set the dry/wet ratio"},
    {"phaser",       kPhaserModulation,      "Depth",                  "Set the amount of modulation"},
    {"phaser",       kPhaserOnOff, "On/Off",                 "Switches the phaser on or off"},
};
// clang-format on

} // namespace

// Walks kDescriptions once, keeping the current run's type; the table's order alone decides which
// messages land in which type.
void mellora_fill_type_repository(KELTypeRepositoryFill& repository) {
    KELCategoryFill* category = repository.add_category("L");
    // Null while the current run's type is unknown or could not be added; every entry of such a
    // run is then skipped.
    KELModuleTypeFill* type = nullptr;
    // The type name of the run being filled; set from the first entry, so the first pass through
    // the loop always opens a run.
    std::string_view current;
    for (const Description& d : kDescriptions) {
        // A string_view comparison of the text, not of the pointers; any change of name, for
        // example from "mallet" to "noise_damper", opens a new run.
        if (d.type != current) {
            current = d.type;
            const MelloraModuleType* known = mellora_module_type(current);
            // A type is added only when the instrument's own list names it, so the ids of unknown
            // types never reach the repository.
            type = known ? category->add_module_type(current) : nullptr;
            // known is only dereferenced here when type is non-null, which needs known to have
            // been found.
            if (type) type->set_label(known->label);
        }
        // For a run whose type was dropped, this does nothing, so for example the two "lfo"
        // entries leave no trace when "lfo" is unknown.
        if (type) type->add_message(d.id, d.name, d.description);
    }
}
