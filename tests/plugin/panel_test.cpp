// The instrument panel in the editor, headless, over the real instrument: its bindings,
// the host's view of a drag, undo, dirty marks, padlocks, the top strip's countdowns,
// tooltips, and the editor closed mid-drag.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "analog/pm_polyvkey.h"
#include "engine/synth.h"
#include "framework/dialogs.h"
#include "framework/kel_registry.h"
#include "framework/settings_store.h"
#include "framework/ui_pump.h"
#include "gui/kel_control.h"
#include "gui/kel_keys.h"
#include "gui/kel_knob.h"
#include "gui/kel_lists.h"
#include "gui/kel_menu.h"
#include "gui/kel_text.h"
#include "instrument/mellora_module_ids.h"
#include "instrument/mellora_synth.h"
#include "modules/recorder.h"
#include "mpv/mpv.h"
#include "mpv/mpv_midi_links.h"
#include "prepatched_common/prepatched_document.h"
#include "prepatched_common/ui/midi_link_windows.h"
#include "tests/plugin/editor_host.h"

namespace mellora::test {
namespace {

using kel_gui::KelControl;
using kel_gui::KelHeadlessDisplay;

// An open effect with its editor open and the panel made.
struct PanelRig {
    KelHeadlessDisplay display;
    EditorHost host{display, true};
    std::unique_lock<std::recursive_mutex> gui;
    PanelRig() {
        EXPECT_EQ(host.open(display.add_foreign_window()), 1);
        gui = std::unique_lock<std::recursive_mutex>(kel_gui_lock());
    }
    MelloraPlayer& panel() { return *host.fx().editor().window()->player(); }
    PrepatchedDocument& document() {
        return *dynamic_cast<PrepatchedDocument*>(host.fx().application()->document());
    }
    MpvParameterSet& set() { return *host.fx().application()->parameters(); }
    KelControl& control(const char* name) {
        KelControl* c = panel().control_named(name);
        EXPECT_NE(c, nullptr) << name;
        return *c;
    }
    // The values the panel wrote reach the instrument.
    void settle() { host.fx().application()->settle_host_writes(); }
    // The host's calls of the editor's kind since `from`, as (opcode, index).
    std::vector<std::pair<int32_t, int32_t>> calls(std::size_t from = 0) {
        host.call(vst2::kEffEditIdle); // queued calls go out at the host's next editor call
        std::vector<std::pair<int32_t, int32_t>> out;
        const auto all = EditorHostLog::get().of(host.effect());
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].opcode != vst2::kHostUpdateDisplay) out.emplace_back(all[i].opcode, all[i].index);
        return out;
    }
    std::size_t logged() { return EditorHostLog::get().of(host.effect()).size(); }
    // A vertical drag on a knob: pressed, moved by each step, released.
    void drag(KelControl& knob, std::initializer_list<int32_t> moves) {
        kel_gui::KelPoint p{knob.size().width / 2, knob.size().height - 4};
        knob.left_down(p, 0);
        for (const int32_t dy : moves) {
            p.y += dy;
            knob.mouse_move(p, 0);
        }
        knob.left_up(p, 0);
    }
};

int32_t host_index(MpvParameterSet& set, MpvParameterKey key) {
    auto& vst = dynamic_cast<MpvParameterSetVst&>(set);
    for (int i = 0; i < vst.host_count(); ++i)
        if (*vst.host_key(i) == key) return i;
    return -1;
}

TEST(Panel, EveryRowIsMadeAndBoundBothWaysToAParameterTheInstrumentHas) {
    PanelRig rig;
    ASSERT_NE(rig.host.fx().editor().window()->player(), nullptr);
    Synth* synth = rig.set().synth();
    ASSERT_NE(synth, nullptr);
    int bound = 0;
    for (const PanelControl& row : mellora_panel_layout()) {
        SCOPED_TRACE(row.name);
        KelControl* c = rig.panel().control_named(row.name);
        ASSERT_NE(c, nullptr);
        if (row.module < 0) {
            EXPECT_EQ(rig.panel().key_of(c), nullptr);
            continue;
        }
        ++bound;
        const MpvParameterKey key{row.module, row.param};
        ASSERT_NE(rig.panel().key_of(c), nullptr);
        EXPECT_EQ(*rig.panel().key_of(c), key);
        EXPECT_EQ(rig.panel().control_for(key), c);
        EXPECT_EQ(c->id(), row.param);
        t_module* m = synth->module_by_id(row.module);
        ASSERT_NE(m, nullptr);
        // A parameter of the host's table, or one the module keeps or reports itself.
        const bool reported = row.kind == PanelKind::Meter || row.kind == PanelKind::Led ||
                              row.kind == PanelKind::Text || row.kind == PanelKind::Push;
        EXPECT_TRUE(rig.set().find(key) || module_find_parameter(m, row.param) || reported);
    }
    EXPECT_EQ(rig.panel().bound_count(), static_cast<std::size_t>(bound));
    // Command ids from 33000, a block per list: 31 + 17 + 2 + 13 + 25 + 13 + 25 + 9 + 25.
    EXPECT_EQ(rig.panel().next_command_id(), 33000 + 160);
    // Both pages at the strip's foot; the page switcher shows one at a time.
    EXPECT_EQ(rig.panel().current_page(), 0);
    rig.panel().next_page();
    EXPECT_EQ(rig.panel().current_page(), 1);
    EXPECT_TRUE(rig.control("stiffness").shown());
    EXPECT_FALSE(rig.control("tempo").shown());
}

// The tempo's tenths (".0") end before the tap button beside them.
TEST(Panel, TheTempoTenthsEndBeforeTheTapButton) {
    PanelRig rig;
    ASSERT_NE(rig.host.fx().editor().window()->player(), nullptr);
    KelControl* tenths = rig.panel().control_named("tempo tenths");
    KelControl* tap = rig.panel().control_named("tap");
    ASSERT_TRUE(tenths && tap);
    EXPECT_LE(tenths->position().x + tenths->size().width, tap->position().x);
}

TEST(Panel, ADragReachesTheHostAsOneBracketOfAutomationAndOneUndoRecord) {
    PanelRig rig;
    rig.panel().show_page(1);
    KelControl& knob = rig.control("stiffness");
    const MpvParameterKey key = *rig.panel().key_of(&knob);
    const int32_t index = host_index(rig.set(), key);
    ASSERT_GE(index, 0);
    knob.set_value(10);
    KelUndoHandler& undo = *rig.panel().undo_handler();
    undo.clear();
    const std::size_t from = rig.logged();
    rig.drag(knob, {-10, -10, 10}); // up, further up, back down
    const int32_t final_value = knob.value();
    EXPECT_NE(final_value, 10);
    const auto calls = rig.calls(from);
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front(), std::make_pair(int32_t{vst2::kHostBeginEdit}, index));
    EXPECT_EQ(calls.back(), std::make_pair(int32_t{vst2::kHostEndEdit}, index));
    for (std::size_t i = 1; i + 1 < calls.size(); ++i)
        EXPECT_EQ(calls[i], std::make_pair(int32_t{vst2::kHostAutomate}, index)) << i;
    // One record for the whole drag, from where it started to where it ended, named by
    // the parameter.
    ASSERT_EQ(undo.undo_count(), 1u);
    auto* record = dynamic_cast<VarnexCommand*>(undo.newest());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->before(), 10);
    EXPECT_EQ(record->after(), final_value);
    EXPECT_EQ(undo.undo_text(), "Undo Mallet Stiffness Soft/Hard");
    rig.settle();
    EXPECT_EQ(std::lround(rig.set().control_value(key)), final_value);
    EXPECT_TRUE(rig.document().is_preset_dirty());

    // Undo moves the sound back and the knob follows at the next tick, without a new
    // record (no notification came from it).
    ASSERT_TRUE(rig.panel().do_command(PrepatchedPlayer::kCommandUndo));
    rig.panel().tick();
    EXPECT_EQ(knob.value(), 10);
    EXPECT_EQ(undo.undo_count(), 0u);
    EXPECT_EQ(undo.redo_count(), 1u);
    rig.settle();
    EXPECT_EQ(std::lround(rig.set().control_value(key)), 10);
    ASSERT_TRUE(rig.panel().do_command(PrepatchedPlayer::kCommandRedo));
    rig.panel().tick();
    EXPECT_EQ(knob.value(), final_value);
}

TEST(Panel, HostWritesMoveTheControlsSilently) {
    PanelRig rig;
    KelControl& knob = rig.control("reverb time");
    const MpvParameterKey key = *rig.panel().key_of(&knob);
    const int32_t index = host_index(rig.set(), key);
    ASSERT_GE(index, 0);
    KelUndoHandler& undo = *rig.panel().undo_handler();
    undo.clear();
    rig.document().set_preset_dirty(false);
    const std::size_t from = rig.logged();
    // A storm of writes: the panel shows the latest.
    for (int i = 0; i <= 100; ++i)
        rig.host.effect()->set_parameter(rig.host.effect(), index, static_cast<float>(i) / 100.0f);
    rig.panel().tick();
    EXPECT_EQ(knob.value(), 127);
    EXPECT_EQ(undo.undo_count(), 0u);
    // More reports than the queue holds between two ticks: the last are lost, so the
    // panel reads the instrument instead.
    rig.settle();
    for (uint32_t i = 0; i <= KelSplitGuiQueueReader::kCapacity; ++i)
        rig.set().gui_queue().push_int(key.param_id, key.module_id, 3);
    rig.panel().tick();
    EXPECT_EQ(knob.value(), std::lround(rig.set().control_value(key)));
    EXPECT_NE(knob.value(), 3);
    EXPECT_TRUE(rig.calls(from).empty()); // no echo to the host
}

TEST(Panel, AProtectedParameterOrModuleLeavesTheDocumentClean) {
    PanelRig rig;
    KelControl& knob = rig.control("reverb time");
    const MpvParameterKey key = *rig.panel().key_of(&knob);
    t_module* m = rig.set().synth()->module_by_id(key.module_id);
    t_param_entry* entry = module_find_parameter(m, key.param_id);
    ASSERT_NE(entry, nullptr);
    const int32_t flags = entry->flags;
    entry->flags |= kParamProtected;
    rig.document().set_preset_dirty(false);
    knob.set_value(10);
    rig.drag(knob, {-10});
    EXPECT_FALSE(rig.document().is_preset_dirty());
    entry->flags = flags;
    rig.drag(knob, {-10});
    EXPECT_TRUE(rig.document().is_preset_dirty());
}

TEST(Panel, TheClockPadlockKeepsTheTempoThroughAPresetLoad) {
    PanelRig rig;
    KelControl& padlock = rig.control("clock padlock");
    KelControl& tempo = rig.control("tempo");
    const MpvParameterKey key = *rig.panel().key_of(&tempo);
    EXPECT_EQ(padlock.value(), 0);
    padlock.left_down({2, 2}, 0);
    padlock.left_up({2, 2}, 0);
    t_module* clock = rig.set().synth()->module_by_id(kIdClock);
    EXPECT_EQ(clock->protected_module, 1);
    EXPECT_TRUE(rig.document().any_section_locked());
    const std::string preset = rig.host.fx().application()->instrument_text();
    rig.set().set_value(key, 150);
    rig.settle();
    const float before = rig.set().control_value(key);
    ASSERT_TRUE(rig.host.fx().application()->load_state_text(preset));
    rig.panel().tick();
    EXPECT_EQ(rig.set().control_value(key), before);
    // Open again: the preset's tempo comes back.
    padlock.left_down({2, 2}, 0);
    padlock.left_up({2, 2}, 0);
    EXPECT_EQ(clock->protected_module, 0);
}

TEST(Panel, TheMidiLedAndTheCompareBlinkRunOnTheTicks) {
    PanelRig rig;
    std::atomic<bool> latch{false};
    rig.panel().set_midi_latch(&latch);
    rig.panel().set_tick_ms(50);
    KelControl& led = rig.control("MIDI LED");
    latch = true;
    rig.panel().tick();
    EXPECT_EQ(led.value(), 1);
    EXPECT_FALSE(latch.load());
    int lit = 1;
    while (led.value() == 1 && lit < 100) {
        rig.panel().tick();
        ++lit;
    }
    EXPECT_EQ(lit, 5); // about 200 ms at 50 ms a tick
    rig.panel().set_tick_ms(10);
    latch = true;
    lit = 0;
    do {
        rig.panel().tick();
        ++lit;
    } while (led.value() == 1 && lit < 100);
    EXPECT_EQ(lit, 21); // the same time at a faster tick

    // A press while comparing blinks the compare button: two ticks on, two off.
    KelControl& knob = rig.control("reverb time");
    rig.drag(knob, {-10});
    ASSERT_TRUE(rig.document().is_preset_dirty());
    rig.document().toggle_compare();
    ASSERT_TRUE(rig.document().is_comparing());
    KelControl& compare = rig.control("compare");
    knob.left_down({5, 5}, 0);
    knob.left_up({5, 5}, 0);
    EXPECT_EQ(rig.panel().compare_blink(), PrepatchedPlayer::kCompareBlinkTicks);
    std::string shown;
    for (int i = 0; i < PrepatchedPlayer::kCompareBlinkTicks; ++i) {
        rig.panel().tick();
        shown += compare.value() != 0 ? '1' : '0';
    }
    EXPECT_EQ(shown, "11001100110011001111"); // the last tick shows the document's state: comparing
}

TEST(Panel, TheStripShowsAndSetsThePolyphonyAndTheChannel) {
    PanelRig rig;
    Mpv& app = *rig.host.fx().application();
    auto& polyphony = dynamic_cast<kel_gui::KelBmpDropDownList&>(rig.control("polyphony"));
    auto& channel = dynamic_cast<kel_gui::KelBmpDropDownList&>(rig.control("MIDI channel"));
    EXPECT_EQ(polyphony.item(polyphony.value()), std::to_string(rig.document().polyphony()));
    // A host's polyphony of 1 shows the first item.
    app.set_polyphony(1);
    rig.panel().read_all();
    EXPECT_EQ(polyphony.value(), 0);
    EXPECT_EQ(polyphony.item(0), "2");
    // Choosing "8" rebuilds the instrument with 8 voices; the panel stays bound to it.
    ASSERT_TRUE(polyphony.do_command(polyphony.first_id() + 6));
    EXPECT_EQ(rig.document().polyphony(), 8);
    KelControl& knob = rig.control("reverb time");
    rig.drag(knob, {-10});
    rig.settle();
    EXPECT_EQ(std::lround(rig.set().control_value(*rig.panel().key_of(&knob))), knob.value());
    // Channel: index 0 is omni, index k channel k.
    ASSERT_TRUE(channel.do_command(channel.first_id() + 3));
    EXPECT_FALSE(app.omni());
    EXPECT_EQ(app.midi_channel(), 3);
    ASSERT_TRUE(channel.do_command(channel.first_id()));
    EXPECT_TRUE(app.omni());
}

TEST(Panel, MidiFromTheHostLightsTheLed) {
    PanelRig rig;
    KelControl& led = rig.control("MIDI LED");
    rig.panel().tick();
    EXPECT_EQ(led.value(), 0);
    vst2::MidiEvent note{};
    note.type = vst2::kEventMidi;
    note.byte_size = sizeof note;
    note.midi_data[0] = 0x90;
    note.midi_data[1] = 60;
    note.midi_data[2] = 100;
    vst2::Events list{};
    list.num_events = 1;
    list.events[0] = reinterpret_cast<vst2::Event*>(&note);
    rig.host.call(vst2::kEffProcessEvents, 0, 0, &list);
    rig.panel().tick();
    EXPECT_EQ(led.value(), 1);
    // The note sounds: the meters follow the level modules' reports.
    std::vector<float> left(256), right(256);
    float* out[2] = {left.data(), right.data()};
    for (int b = 0; b < 40; ++b)
        rig.host.effect()->process_replacing(rig.host.effect(), nullptr, out, 256);
    rig.panel().tick();
    EXPECT_GT(rig.control("left meter").value(), 0);
    EXPECT_GT(rig.control("right meter").value(), 0);
}

TEST(Panel, ARightClickOnAValueControlOffersTheSixLinkCommandsForIt) {
    PanelRig rig;
    const auto at = [&](KelControl& c) {
        return kel_gui::KelActiveRect::convert_point(c, rig.panel(),
                                                     {c.size().width / 2, c.size().height - 3});
    };
    KelControl& knob = rig.control("reverb time");
    std::vector<int> ids;
    ASSERT_TRUE(rig.panel().has_context_menu(at(knob)));
    ASSERT_TRUE(rig.panel().fill_context_menu(at(knob), ids));
    EXPECT_EQ(ids, (std::vector<int>{50100, 50425, 50110, 50320, 50325, 50115}));
    EXPECT_TRUE(knob.has_focus());
    MpvMidiLinks links = rig.document().midi_links();
    EXPECT_EQ(links.target_module()->id, kIdReverb);
    EXPECT_EQ(links.target_param_id(), 4);
    // All six show their own texts (none "N/A").
    kel_gui::KelMenu menu;
    ASSERT_TRUE(rig.host.fx().editor().window()->window().menu_bar().context_menu(ids, menu));
    const char* texts[] = {"Learn MIDI Link",
                           "Add MIDI Link...",
                           "Forget MIDI Link",
                           "Set MIDI Link Minimum Value",
                           "Set MIDI Link Maximum Value",
                           "&Edit MIDI Links..."};
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(*rig.host.fx().editor().window()->window().menu_bar().lookup(ids[i]), texts[i]);
    // Learn acts on the control pressed last.
    EXPECT_TRUE(rig.panel().do_command(50100));
    // No menu over a meter, an LED, a text or the page switcher's items.
    for (const char* name : {"left meter", "effect A label", "Scala description", "page selector"})
        EXPECT_FALSE(rig.panel().has_context_menu(at(rig.control(name)))) << name;
    EXPECT_FALSE(rig.panel().has_context_menu({2, 2})); // the bare strip
}

TEST(Panel, AProgramChangeMidDragEndsTheEditAndTheControlsShowTheNewProgram) {
    PanelRig rig;
    KelControl& knob = rig.control("reverb time");
    const MpvParameterKey key = *rig.panel().key_of(&knob);
    const int32_t index = host_index(rig.set(), key);
    // Program 2 keeps a value of its own.
    rig.host.call(vst2::kEffSetProgram, 0, 2);
    rig.set().set_value(key, 100);
    rig.settle();
    rig.host.call(vst2::kEffSetProgram, 0, 0);
    rig.panel().tick();
    const int32_t first = knob.value();
    ASSERT_NE(first, 100);
    const std::size_t from = rig.logged();
    knob.left_down({5, 20}, 0);
    knob.mouse_move({5, 10}, 0);
    rig.host.call(vst2::kEffSetProgram, 0, 2);
    rig.panel().tick();
    EXPECT_FALSE(rig.panel().in_gesture());
    knob.left_up({5, 10}, 0);
    // Every begin has its end before the next begin (what the drag does after the change
    // reaches the host as single steps), and none is left open.
    int open = 0, begins = 0;
    for (const auto& [opcode, i] : rig.calls(from)) {
        if (i != index) continue;
        if (opcode == vst2::kHostBeginEdit) {
            EXPECT_EQ(open++, 0);
            ++begins;
        }
        if (opcode == vst2::kHostEndEdit) {
            EXPECT_EQ(open--, 1);
        }
    }
    EXPECT_GE(begins, 1);
    EXPECT_EQ(open, 0);
    rig.panel().tick();
    rig.settle();
    EXPECT_EQ(knob.value(), std::lround(rig.set().control_value(key)));
}

TEST(Panel, TooltipsAreTheInstrumentsTextsVerbatim) {
    PanelRig rig;
    const struct {
        const char* control;
        const char* text;
    } cases[] = {
        {"polyphony", "Polyphony"},
        {"MIDI channel", "Midi Channel"},
        {"MIDI LED", "MIDI Led"},
        {"compare", "Compare preset with original"},
        {"release",
         "Controls the length of the decay  time after a note is released.\nHigher values give a longer "
         "extinction  time."},
        {"tine balance",
         "Controls the relative amplitude of the low and high partials of sound produced by the tine "
         "bar.\nTurned to the left, the lower harmonics will be favored.\nTurned to the right, the "
         "higher harmonics will be favored.\n"},
        {"clock source",
         "Selects the clock source.\nThe external clock speed is determined by the current tempo in "
         "the host application."},
        {"tempo tenths",
         "Changes the master clock tempo when the source is set to Internal.\nThis tempo can be used "
         "to control the speed of the tremolo and effects"},
        {"effect B on", "Switches the effect on or off."},
        {"tremolo on", "Switches the effect on or off."},
        {"damper amplitude", "Sets the amplitude of the dampers noise present in the final sound"},
        // None where the instrument gives none.
        {"effect A knob 1", ""},
        {"left meter", ""},
        {"file name", ""},
        {"page selector", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rig.control(c.control).tooltip(), c.text) << c.control;
}

TEST(Panel, TooltipsSwitchedOffShowNone) {
    // Settings of the test's own when the process has none.
    std::unique_ptr<KelRegistry> settings;
    if (!KelRegistry::instance())
        settings =
            std::make_unique<KelRegistry>(KelRegistry::Product{"Mellora", "Mellora", "3.0", ".mx3", "x"},
                                          std::make_unique<KelMemorySettingsStore>());
    MpvRegistry::setEnableTooltips(false);
    {
        PanelRig rig;
        EXPECT_EQ(rig.control("release").tooltip(), "");
        EXPECT_EQ(rig.control("polyphony").tooltip(), "");
    }
    MpvRegistry::setEnableTooltips(true);
}

TEST(Panel, ClosingTheEditorMidDragEndsTheHostsEdit) {
    PanelRig rig;
    KelControl& knob = rig.control("reverb time");
    const int32_t index = host_index(rig.set(), *rig.panel().key_of(&knob));
    const std::size_t from = rig.logged();
    knob.left_down({5, 20}, 0);
    knob.mouse_move({5, 5}, 0);
    EXPECT_TRUE(rig.panel().in_gesture());
    rig.gui.unlock();
    rig.host.call(vst2::kEffEditClose);
    const auto calls = rig.calls(from);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), std::make_pair(int32_t{vst2::kHostBeginEdit}, index));
    EXPECT_EQ(calls.back(), std::make_pair(int32_t{vst2::kHostEndEdit}, index));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), std::make_pair(int32_t{vst2::kHostEndEdit}, index)), 1);
}

// --- the MIDI-link dialogs ---

// The document's links, read as the dialogs read them.
std::vector<MpvMidiLink> links_of(PanelRig& rig) {
    std::vector<MpvMidiLink> out;
    rig.host.fx().application()->run_document_operation([&] { out = rig.document().midi_links().links(); });
    return out;
}

void add_link(PanelRig& rig, int32_t module, int32_t param, int32_t controller, int32_t channel, float min,
              float max) {
    rig.host.fx().application()->run_document_operation([&] {
        MpvMidiLinks links = rig.document().midi_links();
        links.add(MpvMidiLinks::path_of(links.synth()->module_by_id(module)), param, controller, channel, min,
                  max);
    });
}

// A click on a row of the list (its centre's left edge).
void click_row(kel_gui::KelListView& list, int32_t row, uint32_t modifiers = 0) {
    list.left_down({4, list.header_height() + row * list.row_height() + list.row_height() / 2}, modifiers);
    list.left_up({4, list.header_height() + row * list.row_height() + list.row_height() / 2}, modifiers);
}

// The instrument's default links go: the tests' own are all there is.
void clear_links(PanelRig& rig) {
    Mpv& app = *rig.host.fx().application();
    app.run_document_operation(
        [&] { app.run_reconfiguration([&] { EXPECT_TRUE(rig.document().load_midi_links_text("")); }); });
}

MidiLinksWindow* links_window(PanelRig& rig) {
    return dynamic_cast<MidiLinksWindow*>(rig.panel().link_dialog());
}

TEST(Panel, TheMidiLinksDialogShowsTheLinksAndOnlyItsOkChangesThem) {
    PanelRig rig;
    clear_links(rig);
    add_link(rig, kIdReverb, 4, 7, 17, 0.2f, 1.0f);
    add_link(rig, kIdReverb, 3, 10, 1, 0.0f, 1.0f);
    ASSERT_EQ(links_of(rig).size(), 2u);

    ASSERT_TRUE(rig.panel().do_command(50115));
    MidiLinksWindow* w = links_window(rig);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(rig.host.fx().editor().window()->window().blocked());
    kel_gui::KelListView& list = w->list();
    ASSERT_EQ(list.columns().size(), 3u);
    EXPECT_EQ(list.columns()[0].title, "Parameter Name");
    EXPECT_EQ(list.columns()[0].width, 230);
    EXPECT_EQ(list.columns()[1].width, 90);
    EXPECT_EQ(list.columns()[2].width, 90);
    ASSERT_EQ(list.row_count(), 2);
    // Header clicks order by text: controller "10" before "7".
    w->list().on_header_click(1);
    EXPECT_EQ(list.cell(0, 1), "10");
    EXPECT_EQ(list.cell(0, 2), "1");
    EXPECT_EQ(list.cell(1, 1), "7");
    EXPECT_EQ(list.cell(1, 2), "Default");
    EXPECT_FALSE(w->edit_button().enabled());
    EXPECT_FALSE(w->remove_button().enabled());

    // Edit the link of minimum 0.2: its trackbar shows 25 (0.2 x 127 + 0.4, cut).
    click_row(list, 1);
    EXPECT_TRUE(w->edit_button().enabled());
    w->edit_button().click();
    MidiLinkEditWindow* edit = w->editing();
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(w->blocked());
    EXPECT_EQ(edit->minimum().value(), 25);
    EXPECT_EQ(edit->maximum().value(), 127);
    EXPECT_EQ(edit->minimum().maximum(), 127);
    EXPECT_EQ(edit->controller().selected(), 9); // control change 7
    EXPECT_EQ(edit->controller().item_text(9), "7 - Volume (Coarse)");
    EXPECT_EQ(edit->channel().selected(), 0); // "Default"
    EXPECT_EQ(edit->parameter_text(), list.cell(1, 0));
    EXPECT_NE(edit->parameter_text(), "N/A");
    EXPECT_FALSE(edit->minimum_text().empty());
    // Moving a trackbar refreshes its value text.
    const std::string at25 = edit->minimum_text();
    edit->minimum().key_down(kel_gui::kKeyEnd, 0);
    EXPECT_EQ(edit->model().minimum_track(), 127);
    EXPECT_EQ(edit->minimum_text(), edit->maximum_text());
    edit->minimum().key_down(kel_gui::kKeyHome, 0);
    EXPECT_NE(edit->minimum_text(), at25);
    edit->minimum().set_value(25);
    edit->model().move_minimum(25);
    edit->default_button()->click(); // OK, nothing touched: the record takes 25/127
    EXPECT_EQ(w->editing(), nullptr);
    EXPECT_FALSE(w->blocked());
    const MidiLinkInfo& record = w->model().records()[static_cast<std::size_t>(list.datum(1))];
    EXPECT_TRUE(record.modified);
    EXPECT_FLOAT_EQ(record.min, 25.0f / 127.0f);

    // Remove All, then Cancel: every link stays as it was.
    w->remove_all_button().click();
    EXPECT_EQ(list.row_count(), 0);
    w->key_down(kel_gui::kKeyEscape, 0);
    EXPECT_EQ(rig.panel().link_dialog(), nullptr);
    EXPECT_FALSE(rig.host.fx().editor().window()->window().blocked());
    std::vector<MpvMidiLink> now = links_of(rig);
    ASSERT_EQ(now.size(), 2u);
    for (const MpvMidiLink& l : now) {
        if (l.controller == 7) {
            EXPECT_FLOAT_EQ(l.min, 0.2f);
        }
    }

    // The edit again, then OK: the engine takes 25/127.
    ASSERT_TRUE(rig.panel().open_midi_links());
    w = links_window(rig);
    ASSERT_NE(w, nullptr);
    const int32_t row = w->list().cell(0, 1) == "7" ? 0 : 1;
    click_row(w->list(), row);
    w->edit_button().click();
    ASSERT_NE(w->editing(), nullptr);
    w->editing()->key_down(kel_gui::kKeyEnter, 0);
    w->key_down(kel_gui::kKeyEnter, 0);
    EXPECT_EQ(rig.panel().link_dialog(), nullptr);
    now = links_of(rig);
    ASSERT_EQ(now.size(), 2u);
    for (const MpvMidiLink& l : now) {
        if (l.controller == 7) {
            EXPECT_NEAR(l.min, 0.19685f, 1e-5);
        }
    }
    EXPECT_TRUE(rig.document().is_midi_links_dirty());

    // Remove All, then OK: none is left.
    ASSERT_TRUE(rig.panel().open_midi_links());
    links_window(rig)->remove_all_button().click();
    links_window(rig)->default_button()->click();
    EXPECT_TRUE(links_of(rig).empty());
}

TEST(Panel, AddMidiLinkBindsTheControlPressedLastAndCancelAddsNothing) {
    PanelRig rig;
    KelControl& knob = rig.control("reverb time");
    const kel_gui::KelPoint at = kel_gui::KelActiveRect::convert_point(
        knob, rig.panel(), {knob.size().width / 2, knob.size().height - 3});
    std::vector<int> ids;
    ASSERT_TRUE(rig.panel().fill_context_menu(at, ids));
    const std::size_t before = links_of(rig).size();

    ASSERT_TRUE(rig.panel().do_command(50425));
    auto* edit = dynamic_cast<MidiLinkEditWindow*>(rig.panel().link_dialog());
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->model().title(), "Add MIDI Link");
    EXPECT_EQ(edit->controller().item_count(), 130);
    EXPECT_EQ(edit->controller().selected(), 3); // "1 - Modulation Wheel (Coarse)"
    EXPECT_EQ(edit->channel().item_count(), 17);
    EXPECT_EQ(edit->channel().selected(), 0);
    EXPECT_EQ(edit->minimum().value(), 0);
    EXPECT_EQ(edit->maximum().value(), 127);
    EXPECT_NE(edit->parameter_text(), "N/A");
    // A second request while one is up opens nothing more.
    EXPECT_FALSE(rig.panel().open_midi_links());
    edit->key_down(kel_gui::kKeyEscape, 0);
    EXPECT_EQ(links_of(rig).size(), before);

    ASSERT_TRUE(rig.panel().open_add_midi_link());
    edit = dynamic_cast<MidiLinkEditWindow*>(rig.panel().link_dialog());
    ASSERT_NE(edit, nullptr);
    edit->controller().choose(0); // "Pitch Wheel"
    edit->channel().choose(5);
    edit->default_button()->click();
    const std::vector<MpvMidiLink> now = links_of(rig);
    ASSERT_EQ(now.size(), before + 1);
    const auto added =
        std::find_if(now.begin(), now.end(), [](const MpvMidiLink& l) { return l.controller == 129; });
    ASSERT_NE(added, now.end());
    EXPECT_EQ(added->param_id, 4);
    EXPECT_EQ(added->channel, 5);
    EXPECT_FLOAT_EQ(added->min, 0.0f);
    EXPECT_FLOAT_EQ(added->max, 1.0f);
}

TEST(Panel, AProgramChangeWhileALinkDialogIsUpNeverAppliesItToTheNewInstrument) {
    PanelRig rig;
    add_link(rig, kIdReverb, 4, 7, 17, 0.2f, 1.0f);
    // OK after the change, before any tick: nothing is applied.
    ASSERT_TRUE(rig.panel().open_midi_links());
    links_window(rig)->remove_all_button().click();
    rig.host.call(vst2::kEffSetProgram, 0, 2);
    const std::vector<MpvMidiLink> after_change = links_of(rig);
    links_window(rig)->default_button()->click();
    EXPECT_EQ(links_of(rig).size(), after_change.size());
    EXPECT_EQ(rig.panel().link_dialog(), nullptr);

    // The next tick closes a dialog that is up, and an edit open over it, as Cancel.
    add_link(rig, kIdReverb, 3, 11, 17, 0.0f, 1.0f);
    const std::vector<MpvMidiLink> before = links_of(rig);
    ASSERT_TRUE(rig.panel().open_midi_links());
    MidiLinksWindow* w = links_window(rig);
    click_row(w->list(), 0);
    w->edit_button().click();
    MidiLinkEditWindow* open_edit = w->editing();
    ASSERT_NE(open_edit, nullptr);
    w->remove_all_button().click(); // refused while the edit is up
    EXPECT_EQ(w->list().row_count(), static_cast<int32_t>(before.size()));
    open_edit->minimum().key_down(kel_gui::kKeyEnd, 0);
    rig.host.call(vst2::kEffSetProgram, 0, 0);
    rig.panel().tick();
    EXPECT_EQ(rig.panel().link_dialog(), nullptr);
    EXPECT_FALSE(open_edit->created());
    EXPECT_FALSE(rig.host.fx().editor().window()->window().blocked());
    const std::vector<MpvMidiLink> after = links_of(rig);
    add_link(rig, kIdReverb, 3, 12, 17, 0.0f, 1.0f); // the links still take edits
    EXPECT_EQ(links_of(rig).size(), after.size() + 1);

    // A new polyphony rebuilds the instrument under an open list and edit: both read only
    // what they copied, and OK applies by path to the instrument there is now.
    ASSERT_TRUE(rig.panel().open_midi_links());
    w = links_window(rig);
    const int32_t rows = w->list().row_count();
    ASSERT_GT(rows, 0);
    click_row(w->list(), 0);
    w->edit_button().click();
    ASSERT_NE(w->editing(), nullptr);
    const int voices = rig.document().polyphony() == 8 ? 9 : 8;
    rig.host.fx().application()->set_polyphony(voices);
    // Rebuilt with the new voices (the new synth may take the old one's place in memory).
    ASSERT_NE(dynamic_cast<const MelloraSynth*>(rig.set().synth()), nullptr);
    EXPECT_EQ(static_cast<const MelloraSynth*>(rig.set().synth())->polyphony(), voices);
    w->editing()->maximum().key_down(kel_gui::kKeyHome, 0); // value texts from the copy
    EXPECT_FALSE(w->editing()->maximum_text().empty());
    w->editing()->default_button()->click();
    w->remove_button().click();
    EXPECT_EQ(w->list().row_count(), rows - 1);
    const std::size_t rebuilt_links = links_of(rig).size();
    w->default_button()->click();
    EXPECT_EQ(rig.panel().link_dialog(), nullptr);
    EXPECT_EQ(links_of(rig).size(), rebuilt_links - 1);

    // An Add dialog the same way.
    KelControl& knob = rig.control("reverb time");
    std::vector<int> ids;
    ASSERT_TRUE(
        rig.panel().fill_context_menu(kel_gui::KelActiveRect::convert_point(
                                          knob, rig.panel(), {knob.size().width / 2, knob.size().height - 3}),
                                      ids));
    ASSERT_TRUE(rig.panel().open_add_midi_link());
    auto* edit = dynamic_cast<MidiLinkEditWindow*>(rig.panel().link_dialog());
    ASSERT_NE(edit, nullptr);
    rig.host.call(vst2::kEffSetProgram, 0, 2);
    const std::size_t there = links_of(rig).size();
    edit->default_button()->click();
    EXPECT_EQ(links_of(rig).size(), there);
}

// --- buttons and texts ---

// Answers every file question at once with one path.
class ChosenFile : public KelFileDialogService {
  public:
    explicit ChosenFile(std::string path) : path_(std::move(path)) {}
    KelFileDialogAnswer open_file(const KelFileDialogRequest&) override { return {true, path_, 0}; }
    KelFileDialogAnswer save_file(const KelFileDialogRequest&) override { return {true, path_, 0}; }

  private:
    std::string path_;
};

void press(KelControl& button) {
    button.left_down({2, 2}, 0);
    button.left_up({2, 2}, 0);
}

TEST(Panel, TheSelectFileAndScalaButtonsRunTheirChoicesAndTheNamesShowOnThePanel) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("mellora_panel_files_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    { std::ofstream(dir / "fifths.scl") << "! fifths.scl\nFifths of a test\n2\n701.955\n2/1\n"; }
    {
        PanelRig rig;
        KelFileDialogService& before = kel_file_dialog_service();
        // The names lie over their buttons and let the clicks through to them.
        for (const auto& [name, button] :
             {std::pair{"file name", "select file"}, std::pair{"Scala description", "load Scala file"}}) {
            KelControl& text = rig.control(name);
            const kel_gui::KelPoint p = kel_gui::KelActiveRect::convert_point(text, rig.panel(), {1, 1});
            EXPECT_EQ(rig.panel().hit_test(p), &rig.control(button)) << name;
        }

        ChosenFile wav((dir / "take.wav").string());
        kel_set_file_dialog_service(&wav);
        press(rig.control("select file"));
        rig.panel().tick();
        EXPECT_EQ(static_cast<kel_gui::KelText&>(rig.control("file name")).text(), "take.wav");

        ChosenFile scale((dir / "fifths.scl").string());
        kel_set_file_dialog_service(&scale);
        press(rig.control("load Scala file"));
        rig.panel().tick();
        rig.settle();
        rig.panel().tick();
        // The tuning is described by its file's name.
        EXPECT_EQ(static_cast<kel_gui::KelText&>(rig.control("Scala description")).text(), "fifths.scl");
        EXPECT_EQ(std::lround(rig.set().control_value({kIdKeyboard, kKeyTuningType})), 1);
        kel_set_file_dialog_service(&before);

        // Record and stop act at every press, not only the first.
        const MpvParameterKey recording{kIdRecorder, kRecorderParamRecording};
        for (int round = 0; round < 2; ++round) {
            press(rig.control("record"));
            rig.settle();
            EXPECT_EQ(std::lround(rig.set().control_value(recording)), 1) << round;
            press(rig.control("stop"));
            rig.settle();
            EXPECT_EQ(std::lround(rig.set().control_value(recording)), 0) << round;
            rig.panel().tick();
        }
        // Another program: the texts are read again from the modules, on this thread (the
        // recorder keeps its file through programs).
        static_cast<kel_gui::KelText&>(rig.control("file name")).set_text("");
        rig.host.call(vst2::kEffSetProgram, 0, 2);
        rig.panel().tick();
        EXPECT_EQ(static_cast<kel_gui::KelText&>(rig.control("file name")).text(), "take.wav");
    }
    std::filesystem::remove_all(dir);
}

// Labels and work reach the panel through the queue, each taken on the tick, once.
TEST(Panel, LabelsAndWorkFromTheQueueAreTakenOnTheTick) {
    PanelRig rig;
    KelControl& text = rig.control("file name");
    KelControl& knob = rig.control("reverb time");
    const MpvParameterKey text_key = *rig.panel().key_of(&text);
    const MpvParameterKey knob_key = *rig.panel().key_of(&knob);
    struct Seen {
        int calls = 0;
        void* window = nullptr;
    } seen;
    const KelGuiWork work{[](void* datum, void* window) {
                              auto* s = static_cast<Seen*>(datum);
                              ++s->calls;
                              s->window = window;
                          },
                          &seen};
    rig.set().gui_queue().push_label(text_key.param_id, text_key.module_id, "label.wav");
    rig.set().gui_queue().push_label(knob_key.param_id, knob_key.module_id, "Time");
    rig.set().gui_queue().push_label(999, 999, "nobody's"); // a pair without a control
    rig.set().gui_queue().push_work(work);
    EXPECT_EQ(seen.calls, 0); // nothing runs on the pushing thread
    rig.panel().tick();
    EXPECT_EQ(static_cast<kel_gui::KelText&>(text).text(), "label.wav");
    EXPECT_EQ(knob.label(), "Time");
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.window, rig.panel().window());
    rig.panel().tick();
    EXPECT_EQ(seen.calls, 1);
}

} // namespace
} // namespace mellora::test
