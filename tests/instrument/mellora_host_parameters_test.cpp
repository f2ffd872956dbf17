// The host's parameter table and the type repository against the modules themselves:
// every id they name must be one the module under that id, or of that type, answers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/message.h"
#include "engine/modular.h"
#include "engine/type_repository.h"
#include "instrument/mellora_host_parameters.h"
#include "instrument/mellora_module_ids.h"
#include "instrument/mellora_type_repository.h"
#include "instrument/ui/mellora_player.h"
#include "modules/level.h"
#include "modules/phaser.h"
#include "modules/recorder.h"
#include "modules/transport.h"
#include "mpv/mpv_parameter_set.h"
#include "tests/instrument/instrument_fixture.h"

namespace {

// A module knows a parameter when it registered one under the id or reports the id.
bool knows(t_module* m, int32_t id) {
    // A registered parameter settles the question without asking the module to report anything.
    if (module_find_parameter(m, id)) return true;
    t_message out{};
    // Starting at -1 means a module that returns 0 without writing the message fails the match,
    // unless the id asked for is itself -1.
    out.param_id = -1;
    // A module with no get_message, or one that returns nonzero for the id, does not know it.
    if (!m->get_message || m->get_message(m, id, &out) != 0) return false;
    const bool same = out.param_id == id;
    // The reported string is freed whenever the message owns it, match or not, so the result is
    // kept in same before the free.
    if (out.owns_string) delete out.value.s;
    return same;
}

// Commands the module takes by message and never reports back.
bool message_only(const MpvParameterKey& k) {
    // Both table tests skip these three keys, since knows would find nothing to report for them.
    return (k.module_id == kIdRecorder &&
            (k.param_id == kRecorderStart || k.param_id == kRecorderChooseFile)) ||
           (k.module_id == kIdClock && k.param_id == kTransportParamTap);
}

} // namespace

TEST(MelloraHostParameters, EveryRowNamesAParameterItsModuleHas) {
    mellora::test::Instrument instrument;
    ASSERT_TRUE(instrument.ok);
    const std::vector<MpvParameterKey> keys = mellora_host_parameter_keys();
    // The host list must hold exactly twelve rows beyond kMelloraHostParameterCount; adding or
    // removing a row without changing the count fails here.
    ASSERT_EQ(keys.size(), static_cast<std::size_t>(kMelloraHostParameterCount + 12));
    for (const MpvParameterKey& k : keys) {
        t_module* m = instrument.synth.module_by_id(k.module_id);
        ASSERT_NE(m, nullptr) << "module " << k.module_id;
        // A message-only row still needs its module to exist; only the parameter check is skipped.
        if (message_only(k)) continue;
        EXPECT_TRUE(knows(m, k.param_id))
            << m->type_name << " " << m->name << " has no parameter " << k.param_id;
    }
}

// The panel's controls likewise, the meters following their level module's reports.
TEST(MelloraPanelLayout, EveryBoundControlNamesAParameterItsModuleHas) {
    mellora::test::Instrument instrument;
    ASSERT_TRUE(instrument.ok);
    for (const PanelControl& c : mellora_panel_layout()) {
        // A negative module marks a control bound to no module, so there is nothing to check.
        if (c.module < 0) continue;
        SCOPED_TRACE(c.name);
        t_module* m = instrument.synth.module_by_id(c.module);
        ASSERT_NE(m, nullptr) << "module " << c.module;
        const MpvParameterKey key{c.module, c.param};
        // Only kLevelReportLevel on the two level modules is exempt; any other parameter bound to
        // a level module is still checked.
        const bool meter =
            (c.module == kIdLevelLeft || c.module == kIdLevelRight) && c.param == kLevelReportLevel;
        if (message_only(key) || meter) continue;
        EXPECT_TRUE(knows(m, c.param)) << m->type_name << " " << m->name << " has no parameter " << c.param;
    }
}

TEST(MelloraTypeRepository, EveryDescriptionNamesAParameterOfItsType) {
    mellora::test::Instrument instrument;
    ASSERT_TRUE(instrument.ok);
    CTypeRepository repository;
    mellora_fill_type_repository(repository);
    // The phaser comes from its own creation line rather than from the instrument, and module_free
    // releases it when the test ends, even after a failed ASSERT.
    std::unique_ptr<t_module, void (*)(t_module*)> phaser(
        phaser_create("44100 512 550. 0.5 0. 0. Phaser_Left_A"), module_free);
    ASSERT_NE(phaser, nullptr);
    struct Example {
        const char* type;
        t_module* module;
    };
    const Example examples[] = {
        {"mallet", instrument.synth.module_by_id(kIdMallet0)},
        {"noise_damper", instrument.synth.module_by_id(kIdNoiseDamper0)},
        {"fork", instrument.synth.module_by_id(kIdFork0)},
        {"volume", instrument.synth.module_by_id(kIdVolume)},
        {"lin_gain", instrument.synth.module_by_id(kIdKeyFollow)},
        {"tremolo", instrument.synth.module_by_id(kIdTremolo)},
        {"pick_up", instrument.synth.module_by_id(kIdPickUp0)},
        {"phaser", phaser.get()},
    };
    // The repository must describe exactly as many types as there are examples, so a type added to
    // the repository fails here until it gets an example module.
    ASSERT_EQ(repository.module_type_count(), static_cast<int>(std::size(examples)));
    for (const Example& e : examples) {
        const KELModuleTypeUse* type = repository.find_module_type(e.type);
        ASSERT_NE(type, nullptr) << e.type;
        ASSERT_NE(e.module, nullptr) << e.type;
        // The module picked must be of the type it stands for, so the ids are checked against that
        // type's code.
        EXPECT_EQ(e.module->type_name, e.type);
        for (int i = 0; i < type->message_count(); ++i) {
            // Every message description of the type is checked in turn, by the id it declares.
            const int32_t id = type->message(i)->id();
            // The catalogue's model switch of the pickup keeps the id it was published under.
            if (std::string(e.type) == "pick_up" && id == 20) continue;
            EXPECT_TRUE(knows(e.module, id)) << e.type << " has no parameter " << id;
        }
    }
}
