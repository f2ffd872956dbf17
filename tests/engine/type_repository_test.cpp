// The type repository's fill and read interfaces: order, ownership of the strings,
// lookups, and null for whatever is out of range or unknown.
#include <gtest/gtest.h>

#include <string>

#include "engine/type_repository.h"

// One CTypeRepository is filled through its KELTypeRepositoryFill base and read back through its
// KELTypeRepositoryUse base. Categories nest and record their parent. Each category lists its own
// module types. The repository also keeps one flat list of types in the order they were added
// across all categories: mallet, fork, wah.
TEST(TypeRepository, KeepsCategoriesTypesAndMessagesInTheOrderFilled) {
    CTypeRepository repository;
    KELTypeRepositoryFill& fill = repository;
    std::string name = "Keys";
    // The name is passed as a variable so that changing it afterwards can show that the repository
    // copied the string.
    KELCategoryFill* keys = fill.add_category(name);
    KELCategoryFill* effects = fill.add_category("Effects");
    KELCategoryFill* filters = effects->add_category("Filters");
    KELModuleTypeFill* mallet = keys->add_module_type("mallet");
    KELModuleTypeFill* fork = keys->add_module_type("fork");
    KELModuleTypeFill* wah = filters->add_module_type("wah");
    ASSERT_TRUE(mallet && fork && wah);
    std::string text = "Release Time";
    fork->add_message(37, text, "Set the release time");
    fork->add_message(1, "Tone Volume", "Set the tone volume");
    fork->set_label("Fork");
    wah->add_parameter("cutoff", 1, 2, 3, 4);
    // Every string is the repository's own copy.
    name = "changed";
    text = "changed";

    // From here on, everything is read only through the use interface, the same view a consumer of
    // the repository gets.
    const KELTypeRepositoryUse& use = repository;
    ASSERT_EQ(use.category_count(), 2);
    EXPECT_EQ(use.category(0)->name(), "Keys");
    EXPECT_EQ(use.category(0)->parent(), nullptr);
    ASSERT_EQ(use.category(1)->category_count(), 1);
    const KELCategoryUse* sub = use.category(1)->category(0);
    EXPECT_EQ(sub->name(), "Filters");
    EXPECT_EQ(sub->parent(), use.category(1));
    ASSERT_EQ(use.category(0)->module_type_count(), 2);
    EXPECT_EQ(use.category(0)->module_type(1)->type_name(), "fork");

    // The flat list has all three types, including wah from the nested Filters category.
    ASSERT_EQ(use.module_type_count(), 3);
    EXPECT_EQ(use.module_type(0)->type_name(), "mallet");
    EXPECT_EQ(use.module_type(2)->type_name(), "wah");
    const KELModuleTypeUse* f = use.find_module_type("fork");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->category(), use.category(0));
    EXPECT_EQ(f->label(), "Fork");
    EXPECT_EQ(use.find_module_type("mallet")->label(), "");
    ASSERT_EQ(f->message_count(), 2);
    // Messages keep the order they were added in, not id order: id 37 comes before id 1.
    // message_by_id finds a message by its id instead of its index.
    EXPECT_EQ(f->message(0)->id(), 37);
    EXPECT_EQ(f->message(0)->name(), "Release Time");
    EXPECT_EQ(f->message_by_id(1)->description(), "Set the tone volume");
    const KELParameter* p = use.find_module_type("wah")->parameter(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->name(), "cutoff");
    // The four numbers given to add_parameter are read back by index, so value(0) plus value(3) is
    // 1 plus 4.
    EXPECT_EQ(p->value(0) + p->value(3), 5);
}

// Indices outside a list and names never added both give nullptr instead of failing.
TEST(TypeRepository, AnswersNullOutOfRangeAndForUnknownOrRepeatedTypes) {
    CTypeRepository repository;
    KELCategoryFill* c = repository.add_category("L");
    KELModuleTypeFill* fork = c->add_module_type("fork");
    ASSERT_NE(fork, nullptr);
    fork->add_message(37, "Release Time", "Set the release time");
    // A type name belongs to one type in the whole repository.
    EXPECT_EQ(c->add_module_type("fork"), nullptr);
    // A second "fork" is refused even in a different category, and the refused type is not
    // counted, so the count below stays 1.
    EXPECT_EQ(repository.add_category("M")->add_module_type("fork"), nullptr);

    const KELTypeRepositoryUse& use = repository;
    EXPECT_EQ(use.module_type_count(), 1);
    // Categories L and M exist, so index 2 is one past the end, and -1 is before the start.
    for (int index : {-1, 2})
        EXPECT_EQ(use.category(index), nullptr) << index;
    EXPECT_EQ(use.module_type(1), nullptr);
    EXPECT_EQ(use.find_module_type("eq_3band"), nullptr);
    const KELModuleTypeUse* f = use.find_module_type("fork");
    EXPECT_EQ(use.category(0)->module_type(1), nullptr);
    EXPECT_EQ(use.category(0)->category(0), nullptr);
    // fork has a single message, so index 1 is past its end. No parameter was ever added to it, so
    // parameter(0) is null as well.
    EXPECT_EQ(f->message(1), nullptr);
    EXPECT_EQ(f->message(-1), nullptr);
    EXPECT_EQ(f->message_by_id(6), nullptr);
    EXPECT_EQ(f->parameter(0), nullptr);
}
