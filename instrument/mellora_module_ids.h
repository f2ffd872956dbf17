#pragma once
// The fixed ids of the instrument's named modules. The graph registers its modules under
// them; the host parameters, the documents and the MIDI links address modules by them.
// Every other module's id is counted from 1 by the module table. Voice modules answer
// for all their voices under the id of voice 0.
#include <cstdint>

enum MelloraModuleId : int32_t {
    kIdClock = 600,
    kIdKeyboard,
    kIdConstant,
    kIdKeyFollow,
    kIdVelFollow,
    kIdKeyFollowVca0,
    kIdVelFollowVca0,
    kIdAdder0,
    kIdMallet0,
    kIdNoiseDamper0,
    kIdFork0,
    kIdPickUp0,
    kIdMix,
    kIdEq,
    kIdTremolo,
    kIdTopology,
    kIdEffectA,
    kIdEffectB,
    kIdReverb,
    kIdVolume,
    kIdRecorder,
    kIdLevelLeft,
    kIdLevelRight,
    kIdStereo,
};
