/*
 * Holds the instrument's table of module types and looks types up by name. Each row pairs a type
 * name with its creation function, the fields its creation line holds, its signal slot counts and
 * the label the user reads. The rows follow the order in which the graph first uses them, and the
 * exported span shows them in that same order. mellora_module_type scans the rows for a name.
 * mellora_create_module uses that lookup, reports an unknown name itself and otherwise passes the
 * line to the row's creation function.
 */
#include "instrument/mellora_module_types.h"

#include "analog/pm_polyvkey.h"
#include "analog/pm_sync_chorus.h"
#include "analog/sync_ping_pong_delay.h"
#include "engine/report.h"
#include "modal/fork.h"
#include "modules/auto_wah.h"
#include "modules/constant.h"
#include "modules/distortion.h"
#include "modules/eq_3band.h"
#include "modules/fx_wrapper.h"
#include "modules/level.h"
#include "modules/lin_gain.h"
#include "modules/mallet.h"
#include "modules/mo_topology.h"
#include "modules/noise_damper.h"
#include "modules/phaser.h"
#include "modules/pick_up.h"
#include "modules/plus.h"
#include "modules/recorder.h"
#include "modules/reverberator.h"
#include "modules/stereo_audio_out.h"
#include "modules/transport.h"
#include "modules/tremolo.h"
#include "modules/vca.h"
#include "modules/volume.h"
#include "modules/wah.h"

namespace {

// In the order the graph first uses them.
// clang-format off
const MelloraModuleType kTypes[] = {
    {"transport",            transport_create,            "%f %d %63s",             0,  3, "Master Clock"},
    {"pm_polyvkey",          pm_polyvkey_create,          "%f %d %f %d %d %63s",    1, -1, "Keyboard"},
    {"constant",             constant_create,             "%f %d %f %63s",          0,  1, "Constant"},
    {"lin_gain",             lin_gain_create,             "%f %d %f %f %63s",       1,  1, "Gain"},
    {"vca",                  vca_create,                  "%f %d %63s",             2,  1, "VCA"},
    {"plus",                 plus_create,                 "%f %d %d %63s",         -1,  1, "Mixer"},
    {"mallet",               mallet_create,               "%f %d %f %f %63s",       4,  1, "Mallet"},
    {"noise_damper",         noise_damper_create,         "%f %d %f %f %63s",       4,  1, "Damper Noise"},
    {"fork",                 fork_create,                 "%f %d %63s",             3,  1, "Fork"},
    {"pick_up",              pick_up_create,              "%f %d %f %f %f %f %63s", 3,  1, "Pickup"},
    {"eq_3band",             eq_3band_create,             "%f %d %63s",             1,  1, "Equalizer"},
    {"tremolo",              tremolo_create,              "%f %d %63s",             3,  2, "Tremolo"},
    {"mo_topology",          mo_topology_create,          "%f %d %63s",             6,  6, "Effect Topology"},
    {"fx_wrapper",           fx_wrapper_create,           "%f %d %d %d %d %63s",   -1, -1, "Effect Slot"},
    {"wah",                  wah_create,                  "%f %d %63s",             3,  1, "Wah"},
    {"auto_wah",             auto_wah_create,             "%f %d %63s",             1,  1, "Auto-Wah"},
    {"distortion",           distortion_create,           "%f %d %63s",             1,  1, "Distortion"},
    {"pm_sync_chorus",       pm_sync_chorus_create,       "%f %d %63s",             3,  2, "Chorus"},
    {"sync_ping_pong_delay", sync_ping_pong_delay_create, "%f %d %63s",             3,  2, "Ping-Pong Delay"},
    {"phaser",               phaser_create,               "%f %d %f %f %f %f %63s", 4,  1, "Phaser"},
    {"reverberator",         reverberator_create,         "%f %d %63s",             2,  2, "Reverb"},
    {"volume",               volume_create,               "%f %d %f %63s",          1,  1, "Volume"},
    {"recorder",             recorder_create,             "%f %d %63s",             2,  0, "Recorder"},
    {"level",                level_create,                "%f %d %63s",             1,  0, "Level Meter"},
    {"stereo_audio_out",     stereo_audio_out_create,     "%f %d %63s",             2,  0, "Audio Output"},
};
// clang-format on

} // namespace

// The span's length comes from the array, so it covers all 25 rows and a new row needs no count
// kept anywhere else.
const std::span<const MelloraModuleType> kMelloraModuleTypes{kTypes};

const MelloraModuleType* mellora_module_type(std::string_view type_name) {
    // A linear scan compares the whole name, case included, against each row in order and returns
    // the first match. A duplicate name would therefore hide its later row. For example,
    // "lin_gain" matches at the fourth row, and an unknown name costs all 25 compares.
    for (const MelloraModuleType& t : kTypes)
        if (type_name == t.type_name) return &t;
    return nullptr;
}

t_module* mellora_create_module(std::string_view type_name, std::string_view line) {
    const MelloraModuleType* type = mellora_module_type(type_name);
    if (!type) {
        // The view need not end in a null character, so %.*s prints exactly its size in
        // characters.
        KEL_ERROR("unknown module type %.*s\n", static_cast<int>(type_name.size()), type_name.data());
        return nullptr;
    }
    // A null from the type's creation function is returned as it is; whether an error report comes
    // with it depends on that type.
    return type->create(line);
}
