// The instrument's fill of the type repository: one category "L" with the types the
// instrument builds, their descriptions in order, and their labels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/type_repository.h"
#include "instrument/mellora_module_types.h"
#include "instrument/mellora_type_repository.h"

namespace {

// Fills a fresh repository on construction, so each test reads its own fill.
struct Filled {
    CTypeRepository repository;
    Filled() { mellora_fill_type_repository(repository); }
};

} // namespace

// Through the use interface there must be exactly one category, "L", and category(1) must give
// null. Each module type must be known to mellora_module_type, carry that entry's label and belong
// to category 0.
TEST(MelloraTypeRepository, HoldsOneCategoryOfTheTypesTheInstrumentBuilds) {
    Filled f;
    const KELTypeRepositoryUse& use = f.repository;
    ASSERT_EQ(use.category_count(), 1);
    EXPECT_EQ(use.category(0)->name(), "L");
    EXPECT_EQ(use.category(1), nullptr);
    std::vector<std::string> types;
    for (int i = 0; i < use.module_type_count(); ++i) {
        const KELModuleTypeUse* t = use.module_type(i);
        types.push_back(t->type_name());
        const MelloraModuleType* known = mellora_module_type(t->type_name());
        ASSERT_NE(known, nullptr) << t->type_name();
        EXPECT_EQ(t->label(), known->label);
        EXPECT_EQ(t->category(), use.category(0));
    }
    // lfo, vbandpass2, selector2 and delay are not types of this instrument.
    EXPECT_EQ(types, (std::vector<std::string>{"mallet", "noise_damper", "fork", "volume", "lin_gain",
                                               "tremolo", "pick_up", "phaser"}));
    // Names the fill does not add must give null rather than a type.
    for (const char* absent : {"lfo", "delay", "eq_3band"})
        EXPECT_EQ(use.find_module_type(absent), nullptr) << absent;
}

// Settings are looked up by parameter id. Fork has 9 messages, among them 37, but none with id 6.
TEST(MelloraTypeRepository, DescribesEachSettingByItsParameterId) {
    Filled f;
    const KELModuleTypeUse* fork = f.repository.find_module_type("fork");
    ASSERT_NE(fork, nullptr);
    ASSERT_NE(fork->message_by_id(37), nullptr);
    EXPECT_EQ(fork->message_by_id(37)->name(), "Release Time");
    EXPECT_EQ(fork->message_by_id(37)->description(), "Set the release time");
    EXPECT_EQ(fork->message_by_id(6), nullptr);
    EXPECT_EQ(fork->message_count(), 9);

    const KELModuleTypeUse* tremolo = f.repository.find_module_type("tremolo");
    ASSERT_NE(tremolo, nullptr);
    std::vector<int> ids;
    for (int i = 0; i < tremolo->message_count(); ++i)
        ids.push_back(tremolo->message(i)->id());
    // These ids are compared in fill order, which is not sorted; 0xffff is the On/Off message.
    EXPECT_EQ(ids, (std::vector<int>{9, 2, 3, 0xffff, 5, 10}));
    EXPECT_EQ(tremolo->message_by_id(0xffff)->name(), "On/Off");
    EXPECT_EQ(f.repository.find_module_type("pick_up")->message_by_id(20)->description(),
              "Select between Mellora 1 and Mellora 2 pick up model");
}
