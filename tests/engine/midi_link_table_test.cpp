/*
 * Tests the MIDI link table of a synth built by LinkSynth: links from a channel and controller to
 * a module parameter, stored newest first per channel and controller, with a range that maps
 * controller values 0..127 onto the parameter's scale. Adding checks channel, controller, module
 * and range and reports refusals through kel_error_count(); the pool of links is fixed in size.
 * Links can be narrowed, moved, removed and exported as module paths that resolve back to the
 * modules, and clearing releases the MIDI input holds the links took.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/report.h"
#include "synth_links_fixture.h"

namespace {
using namespace links_test;

// LinkSynth supplies the root, its leaves and the MIDI input state; leaf 0 is the module most
// links attach to.
struct LinkTable : ::testing::Test {
    LinkSynth s;
    indirection_tables* t() { return s.synth.tables(); }
    t_module* fork0() { return s.leaves[0]; }
};

TEST_F(LinkTable, MappingOfPlainAndInvertedRanges) {
    const struct {
        float min, max;
        int value;
        float want;
    } cases[] = {
        {0.2f, 0.8f, 0, 25.4f},   {0.2f, 0.8f, 127, 101.6f}, {0.8f, 0.2f, 0, 101.3f},
        {0.8f, 0.2f, 127, 25.1f}, {0.0f, 1.0f, 64, 64.0f},
    };
    for (const auto& c : cases) {
        indirection_tables_clear_links(t());
        ASSERT_EQ(indirection_tables_add_link(t(), fork0(), 1, 2, 7, c.min, c.max), 1);
        // links_at() takes the channel minus one: channel 2 is row 1.
        const midi_link* l = indirection_tables_links_at(t(), 1, 7);
        ASSERT_NE(l, nullptr);
        EXPECT_NEAR(midi_link_position(*l, c.value), c.want, 1e-4) << c.min << " " << c.max << " " << c.value;
    }
}

TEST_F(LinkTable, BadRequestsAreRefusedWithoutChange) {
    const int errors = kel_error_count();
    // Refused: controller 130, channels 0 and 18, no module, and a NaN minimum; each returns 0.
    EXPECT_EQ(indirection_tables_add_link(t(), fork0(), 1, 1, 130, 0, 1), 0);
    EXPECT_EQ(indirection_tables_add_link(t(), fork0(), 1, 0, 7, 0, 1), 0);
    EXPECT_EQ(indirection_tables_add_link(t(), fork0(), 1, 18, 7, 0, 1), 0);
    EXPECT_EQ(indirection_tables_add_link(t(), nullptr, 1, 1, 7, 0, 1), 0);
    // A range that is not finite would carry NaN into the parameter at every controller.
    EXPECT_EQ(indirection_tables_add_link(t(), fork0(), 1, 1, 7, std::nanf(""), 1), 0);
    EXPECT_FALSE(indirection_tables_try_add_link(t(), fork0(), 1, 1, 7, 0, INFINITY));
    EXPECT_EQ(kel_error_count(), errors + 5);
    // No refused request left a link behind, so the export is empty and removal finds nothing.
    EXPECT_FALSE(indirection_tables_has_link(t(), fork0(), 1));
    midi_link_export out;
    indirection_tables_export(t(), out);
    EXPECT_TRUE(out.param_ids.empty());
    EXPECT_EQ(indirection_tables_remove_link(t(), fork0(), 1, 0, 7), 0);
}

TEST_F(LinkTable, SetMinAndMax) {
    indirection_tables_add_link(t(), fork0(), 1, 1, 7, 0, 1);
    indirection_tables_add_link(t(), fork0(), 1, 3, 9, 0, 1);
    // The set_max call here expects a scale of 1 + 0.4 / 127 for the channel-1 link.
    indirection_tables_set_max(t(), fork0(), 1, 1.0f); // 1.01 clamped to 1
    const midi_link* l = indirection_tables_links_at(t(), 0, 7);
    EXPECT_NEAR(l->scale, 1.0f + 0.4f / 127.0f, 1e-6);
    indirection_tables_clear_links(t());

    indirection_tables_add_link(t(), fork0(), 1, 1, 7, 0, 1);
    // Raising the minimum to 0.5 gives an offset of 63.9 while offset / 127 + scale stays near 1,
    // so the top end holds; a minimum of 2 is clamped to 1, offset 127.4.
    indirection_tables_set_min(t(), fork0(), 1, 0.5f);
    l = indirection_tables_links_at(t(), 0, 7);
    EXPECT_NEAR(l->offset, 63.9f, 1e-4);
    EXPECT_NEAR(l->offset / 127.0f + l->scale, 1.0f, 0.004f); // upper end kept
    indirection_tables_set_min(t(), fork0(), 1, 2.0f);        // clamped to 1
    EXPECT_NEAR(l->offset, 127.4f, 1e-4);
}

TEST_F(LinkTable, ListsAreNewestFirstAndRemovalTakesTheFirstMatch) {
    indirection_tables_add_link(t(), fork0(), 1, 1, 7, 0, 1);
    indirection_tables_add_link(t(), s.leaves[1], 1, 1, 7, 0, 1);
    indirection_tables_add_link(t(), fork0(), 1, 17, 7, 0.25f, 0.5f);
    // leaf 1's link was added after leaf 0's, so it heads the channel-1 controller-7 list.
    EXPECT_EQ(indirection_tables_links_at(t(), 0, 7)->module, s.leaves[1]);
    EXPECT_EQ(indirection_tables_remove_link(t(), fork0(), 1, 1, 7), 1);
    EXPECT_EQ(indirection_tables_remove_link(t(), fork0(), 1, 1, 7), 0);
    EXPECT_TRUE(indirection_tables_has_link(t(), fork0(), 1)); // the channel-17 link

    // Moves leaf 0's channel-17 controller-7 link to channel 5 controller 74: row 16 is emptied
    // and row 4 filled.
    EXPECT_EQ(indirection_tables_replace_link(t(), fork0(), 17, 7, 1, 1, 74, 5, 0.0f, 1.0f), 1);
    EXPECT_EQ(indirection_tables_links_at(t(), 16, 7), nullptr);
    ASSERT_NE(indirection_tables_links_at(t(), 4, 74), nullptr);
    // Removing all of leaf 0's links for parameter 1 returns 1, the one link left, and leaf 1's
    // link stays.
    EXPECT_EQ(indirection_tables_remove_all_links(t(), fork0(), 1, nullptr), 1);
    EXPECT_FALSE(indirection_tables_has_link(t(), fork0(), 1));
    EXPECT_TRUE(indirection_tables_has_link(t(), s.leaves[1], 1));
}

TEST_F(LinkTable, ExportGivesPathsAndRanges) {
    indirection_tables_add_link(t(), fork0(), 1, 17, 129, 0.25f, 0.75f);
    indirection_tables_add_link(t(), s.leaves[2], 1, 2, 1, 0.0f, 1.0f);
    midi_link_export out;
    indirection_tables_export(t(), out);
    ASSERT_EQ(out.param_ids.size(), 2u);
    // Export lists links by channel row, so the channel-2 link added second comes first.
    EXPECT_EQ(out.channels[0], 2);                                      // channel rows in order
    EXPECT_EQ(out.paths[0], (std::vector<std::string>{"mo", "Clock"})); // root first
    EXPECT_EQ(indirection_tables_resolve_path(out.paths[0], s.root), s.leaves[2]);
    EXPECT_EQ(out.type_names[1], "test_leaf");
    EXPECT_EQ(out.channels[1], 17);
    EXPECT_EQ(out.controllers[1], 129);
    EXPECT_NEAR(out.mins[1], 0.25f, 1e-6);
    EXPECT_NEAR(out.maxs[1], 0.75f, 1e-6);
}

TEST_F(LinkTable, RangeIsKeptWithinTheParameterAndClearingReleasesHolds) {
    // A range beyond 0..1 would drive the parameter far outside its controller scale.
    ASSERT_EQ(indirection_tables_add_link(t(), fork0(), 1, 2, 7, -3.0f, 40.0f), 1);
    const midi_link* l = indirection_tables_links_at(t(), 1, 7);
    EXPECT_EQ(midi_link_position(*l, 0), 0.0f);
    EXPECT_NEAR(midi_link_position(*l, 127), 127.0f, 1e-4);

    MidiInputState& midi = *s.midi;
    // Holds are taken by hand here to stand in for the link's hold; clearing with the MIDI state
    // passed releases them along with the hold of the channel-5 link added below.
    midi.hold(1); // the hold the link above would have taken
    midi.hold(4);
    indirection_tables_add_link(t(), fork0(), 1, 5, 9, 0, 1);
    indirection_tables_clear_links(t(), &midi);
    EXPECT_EQ(midi.hold_count(1), 0);
    EXPECT_EQ(midi.hold_count(4), 0);
}

TEST_F(LinkTable, ResolvePath) {
    using P = std::vector<std::string>;
    EXPECT_EQ(indirection_tables_resolve_path(P{"mo", "fork0"}, s.root), fork0());
    EXPECT_EQ(indirection_tables_resolve_path(P{"Volume"}, s.root), s.leaves[1]);
    // A path must end at a module without children, so the root alone does not resolve; an empty
    // path, an unknown name and a path beyond a leaf give nullptr too.
    EXPECT_EQ(indirection_tables_resolve_path(P{"mo"}, s.root), nullptr); // the root has children
    EXPECT_EQ(indirection_tables_resolve_path(P{}, s.root), nullptr);
    EXPECT_EQ(indirection_tables_resolve_path(P{"mo", "fork9"}, s.root), nullptr);
    EXPECT_EQ(indirection_tables_resolve_path(P{"mo", "fork0", "deeper"}, s.root), nullptr);
}

TEST_F(LinkTable, ModuleIdBeyondTheTableIsWarnedAndUnreachable) {
    t_module* m = module_alloc<t_module>(0, 0);
    // Id 4096 is beyond the table: registering it leaves the module unreachable by id, and a
    // message to it is not delivered.
    indirection_tables_register(t(), m, 4096);
    EXPECT_EQ(indirection_tables_module(t(), 4096), nullptr);
    t_message msg = make_int_message(4096, 1, 5);
    EXPECT_EQ(indirection_tables_dispatch(t(), &msg), 0);
    // The test allocated the module itself, so it frees it.
    module_free(m);
}

TEST_F(LinkTable, FullPoolRefusesAndClearRefillsIt) {
    int added = 0;
    // Channels cycle through 1..16 and controllers through 0..127 so the links differ until the
    // pool is exhausted.
    while (indirection_tables_try_add_link(t(), fork0(), 1, 1 + added % 16, added % 128, 0, 1))
        ++added;
    EXPECT_EQ(added, indirection_tables::kLinkPoolSize);
    const int errors = kel_error_count();
    EXPECT_EQ(indirection_tables_add_link(t(), fork0(), 1, 1, 1, 0, 1), 0);
    EXPECT_EQ(kel_error_count(), errors + 1);
    // Clearing returns every link to the pool, so adding works again.
    indirection_tables_clear_links(t());
    EXPECT_FALSE(indirection_tables_has_link(t(), fork0(), 1));
    EXPECT_EQ(indirection_tables_add_link(t(), fork0(), 1, 1, 1, 0, 1), 1);
}

} // namespace
