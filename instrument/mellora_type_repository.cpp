#include "instrument/mellora_type_repository.h"

#include <cstdint>
#include <string_view>

#include "engine/type_repository.h"
#include "instrument/mellora_module_types.h"

namespace {

struct Description {
    const char* type;
    int32_t id; // the module's parameter id
    const char* name;
    const char* description;
};

// In the order the repository keeps them. Types named here that the instrument does not
// build (lfo, vbandpass2, selector2, delay) are dropped by the fill.
// clang-format off
const Description kDescriptions[] = {
    {"lfo",          1,      "Speed",                  "Set the Lfo speed"},
    {"lfo",          7,      "Sync On/Off",            "Enable or disable synchronization with host sequencer"},
    {"mallet",       1,      "Stiffness",              "Set the stiffness of the mallet"},
    {"mallet",       2,      "Strength",               "Set the strength of the mallet"},
    {"mallet",       4,      "Stiffness Keyboard Mod", "Set amount of variation of the stiffness caused by the keyboard pitch"},
    {"mallet",       5,      "Stiffness Velocity Mod", "Set amount of variation of the stiffness caused by the keyboard velocity"},
    {"noise_damper", 1,      "Release Noise Tone",     "Set the tone of the damper noise"},
    {"noise_damper", 2,      "Release Noise Amount",   "Set the amount of damper noise"},
    {"fork",         1,      "Tone Volume",            "Set the tone volume"},
    {"fork",         11,     "Tine Volume",            "Set the tine volume"},
    {"fork",         21,     "Noise Amount",           "Set the amount of mallet noise"},
    {"fork",         3,      "Tone Decay",             "Set the tone decay time"},
    {"fork",         13,     "Tine Decay",             "Set the tine decay time"},
    {"fork",         23,     "Noise Decay",            "Set the mallet noise decay time"},
    {"fork",         14,     "Tine Keyboard Scaling",  "Set the tine keyboard scaling"},
    {"fork",         24,     "Noise Keyboard Scaling", "Set the mallet noise keyboard scaling"},
    {"fork",         37,     "Release Time",           "Set the release time"},
    {"vbandpass2",   1,      "Center Frequency",       "Set the wah frequency"},
    {"vbandpass2",   2,      "Resonance",              "Set the wah bandwidth"},
    {"vbandpass2",   3,      "Depth",                  "Set the wah depth"},
    {"volume",       1,      "Volume",                 "Set the volume"},
    {"lin_gain",     1,      "Gain",                   "Set the gain"},
    {"selector2",    1,      "Position",               "Select between 2 entries"},
    {"tremolo",      9,      "Speed",                  "Set the tremolo speed"},
    {"tremolo",      2,      "Depth",                  "Set the effect depth"},
    {"tremolo",      3,      "Wave Type",              "Set the wave type (tri/rhodes)"},
    {"tremolo",      0xffff, "On/Off",                 "Set the effect on or off"},
    {"tremolo",      5,      "Stereo",                 "Set the tremolo mono or stereo"},
    {"tremolo",      10,     "Sync",                   "Set the sync value for the module"},
    {"delay",        1,      "Delay",                  "Set delay length"},
    {"delay",        2,      "Feedback",               "Set feedback level"},
    {"delay",        3,      "On/Off",                 "Enable or disable the echo"},
    {"delay",        4,      "Sync On/Off",            "Enable or disable synchronization to host sequencer"},
    {"pick_up",      1,      "Symmetry",               "Set the symetry"},
    {"pick_up",      2,      "Distance",               "Set the tine-coil distance"},
    {"pick_up",      3,      "Amp In",                 "Set the input amplification"},
    {"pick_up",      7,      "Amp Out",                "Set the output amplification"},
    {"pick_up",      20,     "1 / 2",                  "Select between Mellora 1 and Mellora 2 pick up model"},
    {"phaser",       1,      "Frequency",              "Set the center frequency"},
    {"phaser",       2,      "Feedback",               "Set the amount of feedback"},
    {"phaser",       4,      "Mix",                    "Set the dry/wet ratio"},
    {"phaser",       3,      "Depth",                  "Set the amount of modulation"},
    {"phaser",       0xffff, "On/Off",                 "Switches the phaser on or off"},
};
// clang-format on

} // namespace

void mellora_fill_type_repository(KELTypeRepositoryFill& repository) {
    KELCategoryFill* category = repository.add_category("L");
    KELModuleTypeFill* type = nullptr;
    std::string_view current;
    for (const Description& d : kDescriptions) {
        if (d.type != current) {
            current = d.type;
            const MelloraModuleType* known = mellora_module_type(current);
            type = known ? category->add_module_type(current) : nullptr;
            if (type) type->set_label(known->label);
        }
        if (type) type->add_message(d.id, d.name, d.description);
    }
}
