/*
 * Tests the MIDI link name tables, the single-link edit dialog, the list dialog of all links and
 * the menu command helpers, mostly against a DocumentLinks fixture. Links are added to the
 * fixture's link set, a MidiLinksDialog copies them into records, a MidiLinkEditDialog edits one
 * record, finish_edit takes its choices back, and apply writes the records to the link set.
 * Dropping a list dialog without apply leaves the link set as it was. Menu items are built from a
 * menu state read off the link set, so the state must be taken again after the links change.
 */
#include <gtest/gtest.h>

#include <set>

#include "engine/module_parameter.h"
#include "engine/type_repository.h"
#include "instrument/mellora_module_ids.h"
#include "instrument/mellora_type_repository.h"
#include "midi_links_fixture.h"
#include "mpv/midi_link_commands.h"
#include "mpv/midi_link_names.h"
#include "mpv/midi_links_dialog.h"

namespace {
using links_test::DocumentLinks;

TEST(MidiLinkNames, ControllerListHasEveryTextInOrder) {
    const std::vector<std::string>& list = midi_link_controller_entries();
    // Two named sources come first and then control changes 0 to 127, so control change k sits at
    // index k + 2 and the list has 130 entries.
    ASSERT_EQ(list.size(), 130u);
    EXPECT_EQ(list[0], "Pitch Wheel");
    EXPECT_EQ(list[1], "Aftertouch");
    EXPECT_EQ(list[2], "0 - Bank Select (Coarse)");
    EXPECT_EQ(list[3], "1 - Modulation Wheel (Coarse)");
    // The entries are compared as exact text, so any change to the table's wording or punctuation
    // shows up here.
    EXPECT_EQ(list[35 + 2], "35 - ");
    EXPECT_EQ(list[44 + 2], "44 - Effect Control 1 (Fine);");
    EXPECT_EQ(list[66 + 2], "66 - Sustento Pedal (on/off)");
    EXPECT_EQ(list[129], "127 - Poly Operation");
    // The control changes without a name show their bare number.
    std::set<int> bare{3, 9, 14, 15, 41};
    for (int k = 20; k <= 31; ++k)
        bare.insert(k);
    for (int k = 46; k <= 63; ++k)
        bare.insert(k);
    for (int k = 84; k <= 90; ++k)
        bare.insert(k);
    for (int k = 102; k <= 119; ++k)
        bare.insert(k);
    // Each control change in the bare set must show only its number; every other one must begin
    // with its number and " - ".
    for (int k = 0; k < 128; ++k) {
        const std::string& text = list[static_cast<std::size_t>(k) + 2];
        if (bare.count(k))
            EXPECT_EQ(text, std::to_string(k));
        else
            EXPECT_EQ(text.rfind(std::to_string(k) + " - ", 0), 0u) << text;
    }
    // Each of the 130 controller values must survive the trip to a list index and back.
    for (int c = 0; c < 130; ++c)
        EXPECT_EQ(midi_link_controller_at(midi_link_controller_index(c)), c);
    // The two named sources take controller values above the control changes but come first in the
    // list: 129 is index 0 and 128 is index 1.
    EXPECT_EQ(midi_link_controller_index(129), 0);
    EXPECT_EQ(midi_link_controller_index(128), 1);

    const std::vector<std::string>& channels = midi_link_channel_entries();
    ASSERT_EQ(channels.size(), 17u);
    EXPECT_EQ(channels[0], "Default");
    EXPECT_EQ(channels[16], "16");
    // Channel 17 is the default and shows first, while channels 1 to 16 keep their own number as
    // their index, so 5 maps to 5.
    EXPECT_EQ(midi_link_channel_at(0), 17);
    EXPECT_EQ(midi_link_channel_index(17), 0);
    EXPECT_EQ(midi_link_channel_index(5), 5);
}

TEST(MidiLinkNames, SessionIdentifiersLoseTheirPrefix) {
    // The identifier is 37 characters with underscores at 0, 9, 14, 19 and 24; the display name
    // drops exactly those 37 characters when they match that pattern.
    std::string id(37, 'a');
    for (int at : {0, 9, 14, 19, 24})
        id[static_cast<std::size_t>(at)] = '_';
    EXPECT_EQ(midi_link_display_name(id + "Volume"), "Volume");
    // A string of 36 characters, or one whose underscore at 14 is replaced, does not match and
    // comes back unchanged.
    EXPECT_EQ(midi_link_display_name(id.substr(0, 36)), id.substr(0, 36)); // too short to be one
    std::string other = id + "Volume";
    other[14] = 'x';
    EXPECT_EQ(midi_link_display_name(other), other);
    EXPECT_EQ(midi_link_display_name("fork0"), "fork0");
}

TEST(MidiLinkEditDialog, ValueTextsFollowTheTrackbarsAndOkTakesTheChoices) {
    DocumentLinks d;
    const t_param_entry* volume = module_find_parameter(d.instrument.synth.volume, 1);
    ASSERT_NE(volume, nullptr);
    // Controller 7 appears as selection 9 because of the two entries ahead of the control changes,
    // and channel 17 as selection 0.
    MidiLinkEditDialog dialog(MidiLinkEditDialog::Mode::kEdit, "Volume", 7, 17, 0, 127, volume->param);
    EXPECT_EQ(dialog.title(), "Edit MIDI Link");
    EXPECT_EQ(dialog.controller_selection(), 9);
    EXPECT_EQ(dialog.channel_selection(), 0);
    dialog.move_maximum(64);
    EXPECT_EQ(dialog.maximum_text(), dialog.value_text(64));
    EXPECT_NE(dialog.value_text(0), dialog.value_text(127)); // the parameter's own display
    EXPECT_EQ(static_cast<float>(volume->param->controller()),
              d.instrument.synth.get_parameter(kIdVolume, 1));

    MidiLinkEditDialog bare(MidiLinkEditDialog::Mode::kAdd, "N/A", 1, 17, 0, 127, nullptr);
    EXPECT_EQ(bare.title(), "Add MIDI Link");
    EXPECT_EQ(bare.value_text(33), "33");

    // Selecting index 0 gives controller 129; the minimum of 200 is clamped to 127, and none of
    // these choices reach controller() until ok().
    dialog.select_controller(0); // "Pitch Wheel"
    dialog.select_channel(3);
    dialog.move_minimum(200);          // a trackbar ends at 127
    EXPECT_EQ(dialog.controller(), 7); // nothing until OK
    dialog.ok();
    EXPECT_EQ(dialog.controller(), 129);
    EXPECT_EQ(dialog.channel(), 3);
    // The minimum of 127 is kept above the maximum of 64 as chosen, so ok() does not reorder the
    // two ends.
    EXPECT_EQ(dialog.minimum_position(), 127);
    EXPECT_EQ(dialog.maximum_position(), 64);
}

TEST(MidiLinksDialog, EditingWithoutChangesStillRoundsTheRangeToPositions) {
    DocumentLinks d;
    d.links.add(d.path(d.instrument.synth.volume), 1, 7, 17, 0.2f, 1.0f);
    MidiLinksDialog dialog(d.links, nullptr);
    ASSERT_EQ(dialog.records().size(), 1u);
    EXPECT_FALSE(dialog.edit_dialog().has_value()); // nothing selected
    dialog.select({0});
    std::optional<MidiLinkEditDialog> edit = dialog.edit_dialog();
    ASSERT_TRUE(edit.has_value());
    EXPECT_EQ(edit->parameter_text(), "Volume");
    // With 0.2 * 127 = 25.4, adding 0.4 gives 25.8, which truncates to position 25.
    EXPECT_EQ(edit->minimum_track(), 25); // trunc(0.2 * 127 + 0.4)
    EXPECT_EQ(edit->maximum_track(), 127);
    edit->ok();
    dialog.finish_edit(*edit);
    // Position 25 reads back as 25 / 127, about 0.19685 rather than 0.2, so even an edit that
    // changes nothing marks the record modified.
    EXPECT_TRUE(dialog.records()[0].modified);
    EXPECT_FLOAT_EQ(dialog.records()[0].min, 25.0f / 127.0f);
    dialog.apply();
    const std::vector<MpvMidiLink> links = d.links.links();
    ASSERT_EQ(links.size(), 1u);
    EXPECT_NEAR(links[0].min, 0.19685f, 1e-5);

    // A second edit that keeps every value changes nothing.
    MidiLinksDialog again(d.links, nullptr);
    again.select({0});
    std::optional<MidiLinkEditDialog> same = again.edit_dialog();
    same->ok();
    again.finish_edit(*same);
    EXPECT_FALSE(again.records()[0].modified);
}

TEST(MidiLinksDialog, PitchWheelAndAftertouchAreStoredAndShownByName) {
    DocumentLinks d;
    d.links.add(d.path(d.instrument.synth.volume), 1, 7, 17, 0, 1);
    d.links.add(d.path(d.instrument.synth.tremolo), 9, 11, 2, 0, 1);
    MidiLinksDialog dialog(d.links, nullptr);
    ASSERT_EQ(dialog.records().size(), 2u);
    for (int index : {0, 1}) {
        dialog.select({index});
        std::optional<MidiLinkEditDialog> edit = dialog.edit_dialog();
        // Index 0 maps to controller 129 and index 1 to 128, the values checked after apply.
        edit->select_controller(index); // 0 "Pitch Wheel", 1 "Aftertouch"
        edit->ok();
        dialog.finish_edit(*edit);
    }
    EXPECT_EQ(dialog.texts(dialog.rows()[0])[1], "Pitch Wheel");
    EXPECT_EQ(dialog.texts(dialog.rows()[1])[1], "Aftertouch");
    dialog.apply();
    std::set<int> controllers;
    for (const MpvMidiLink& l : d.links.links())
        controllers.insert(l.controller);
    EXPECT_EQ(controllers, (std::set<int>{128, 129}));
}

TEST(MidiLinksDialog, RowsSortByTextAndButtonsFollowTheSelection) {
    DocumentLinks d;
    const std::vector<std::string> volume = d.path(d.instrument.synth.volume);
    d.links.add(volume, 1, 9, 1, 0, 1);
    d.links.add(volume, 1, 10, 1, 0, 1);
    d.links.add(volume, 1, 128, 17, 0, 1);
    CTypeRepository types;
    mellora_fill_type_repository(types);
    MidiLinksDialog dialog(d.links, &types);
    EXPECT_EQ(dialog.records()[0].type_label.empty(), false);
    EXPECT_FALSE(dialog.remove_enabled());
    EXPECT_FALSE(dialog.edit_enabled());
    dialog.select({0, 2});
    EXPECT_TRUE(dialog.remove_enabled());
    EXPECT_FALSE(dialog.edit_enabled());
    // This saves the record behind the third row before sorting, so the test can check that the
    // selection moves with its record.
    const int selected = dialog.rows()[2];

    dialog.sort_by_column(1);
    std::vector<std::string> shown;
    for (int record : dialog.rows())
        shown.push_back(dialog.texts(record)[1]);
    EXPECT_EQ(shown, (std::vector<std::string>{"10", "9", "Aftertouch"})); // byte order: "10" before "9"
    // The selection stays with its records.
    ASSERT_EQ(dialog.selection().size(), 2u);
    // Selection entries are row positions; rows() maps them to record numbers.
    EXPECT_EQ(dialog.rows()[static_cast<std::size_t>(dialog.selection()[1])], selected);
    EXPECT_EQ(dialog.texts(dialog.rows()[0])[0], "Volume");
    EXPECT_EQ(dialog.texts(dialog.rows()[2])[2], "Default");
}

TEST(MidiLinksDialog, RemoveAllThenCancelKeepsEveryLinkAndThenOkRemovesThem) {
    DocumentLinks d;
    const std::vector<std::string> volume = d.path(d.instrument.synth.volume);
    d.links.add(volume, 1, 7, 17, 0, 1);
    d.links.add(volume, 1, 8, 3, 0, 1);
    d.links.add(d.path(d.instrument.synth.tremolo), 9, 1, 3, 0, 1);
    {
        // The block ends without apply, which acts as Cancel.
        MidiLinksDialog cancelled(d.links, nullptr);
        cancelled.remove_all();
        EXPECT_TRUE(cancelled.rows().empty());
    } // Cancel: the model goes, nothing was applied
    EXPECT_EQ(d.links.links().size(), 3u);

    MidiLinksDialog one(d.links, nullptr);
    one.select({1});
    one.remove_selected();
    EXPECT_EQ(one.rows().size(), 2u);
    EXPECT_TRUE(one.selection().empty());
    one.apply();
    EXPECT_EQ(d.links.links().size(), 2u);

    MidiLinksDialog all(d.links, nullptr);
    all.remove_all();
    all.apply();
    EXPECT_TRUE(d.links.links().empty());
    for (int ch = 0; ch < 16; ++ch)
        EXPECT_EQ(d.instrument.midi->hold_count(ch), ch == 0 ? 1 : 0) << ch; // only the receive channel
}

TEST(MidiLinkCommands, AddWithTheDefaultsBindsTheModulationWheelOnTheDefaultChannel) {
    DocumentLinks d;
    // With no learn target set there is nothing to link, so no dialog is offered.
    EXPECT_FALSE(add_midi_link_dialog(d.links).has_value()); // no target
    d.links.set_learn_target(kIdVolume, 1);
    std::optional<MidiLinkEditDialog> add = add_midi_link_dialog(d.links);
    ASSERT_TRUE(add.has_value());
    EXPECT_EQ(add->title(), "Add MIDI Link");
    // A new link starts on the modulation wheel, which is list index 3.
    EXPECT_EQ(midi_link_controller_entries()[static_cast<std::size_t>(add->controller_selection())],
              "1 - Modulation Wheel (Coarse)");
    add->ok();
    add_midi_link_finish(d.links, *add);
    const std::vector<MpvMidiLink> links = d.links.links();
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].controller, 1);
    // Channel 17 is the default channel, the first entry of the channel list.
    EXPECT_EQ(links[0].channel, 17);
    EXPECT_EQ(links[0].min, 0.0f);
    EXPECT_NEAR(links[0].max, 1.0f, 1e-6);
}

TEST(MidiLinkCommands, MenusGreyWithoutATargetAndNameIt) {
    DocumentLinks d;
    MidiLinkMenuState none = midi_link_menu_state(d.links, false);
    std::vector<MidiLinkMenuItem> menu = midi_link_plugin_menu(none);
    ASSERT_EQ(menu.size(), 6u);
    EXPECT_EQ(menu[0].text, "Learn &MIDI Link");
    EXPECT_EQ(menu[1].text, "Add MIDI Link...");
    // Without a target the first five items are greyed and only the last, editing every link,
    // stays enabled.
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(menu[static_cast<std::size_t>(i)].enabled) << menu[static_cast<std::size_t>(i)].text;
    EXPECT_TRUE(menu[5].enabled); // "&Edit MIDI Links..." needs only the instrument

    d.links.set_learn_target(kIdVolume, 1);
    menu = midi_link_plugin_menu(midi_link_menu_state(d.links, false));
    EXPECT_EQ(menu[0].text, "Learn MIDI Link for Volume");
    EXPECT_EQ(menu[1].text, "Add MIDI Link to Volume...");
    EXPECT_TRUE(menu[0].enabled && menu[1].enabled);
    EXPECT_FALSE(menu[2].enabled); // nothing to forget yet

    d.links.add(d.path(d.instrument.synth.volume), 1, 7, 17, 0, 1);
    d.settle();
    // The menu state is taken again after the link is added, because a state taken earlier would
    // not show it.
    const std::vector<MidiLinkMenuItem> context =
        midi_link_context_menu(midi_link_menu_state(d.links, false));
    std::vector<int> order;
    for (const MidiLinkMenuItem& item : context) {
        order.push_back(item.command);
        EXPECT_TRUE(item.enabled) << item.text;
    }
    // This fixes the order of the command ids in the context menu.
    EXPECT_EQ(order, (std::vector<int>{50100, 50425, 50110, 50320, 50325, 50115}));
    EXPECT_EQ(context[0].text, "Learn MIDI Link"); // the context menu keeps its texts

    for (const MidiLinkMenuItem& item : midi_link_plugin_menu(midi_link_menu_state(d.links, true)))
        EXPECT_EQ(item.enabled, item.command == kCmdEditMidiLinks) << item.text; // comparing
    // With the third argument false, forgetting a link is disabled while learning stays enabled.
    MidiLinkMenuState builder = midi_link_menu_state(d.links, false, false);
    EXPECT_FALSE(midi_link_command_enabled(kCmdForgetMidiLink, builder));
    EXPECT_TRUE(midi_link_command_enabled(kCmdLearnMidiLink, builder));

    // A link set built from null pointers has no instrument, so even editing the links is
    // disabled.
    MpvMidiLinks nothing(nullptr, nullptr, nullptr);
    EXPECT_FALSE(midi_link_command_enabled(kCmdEditMidiLinks, midi_link_menu_state(nothing, false)));
}

} // namespace
