// The plug-in's menu and keys as data, and its commands in an open editor: what each item
// says, when it greys, where it goes.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "engine/synth.h"
#include "framework/kel_registry.h"
#include "framework/ui_pump.h"
#include "gui/kel_fonts.h"
#include "gui/kel_keys.h"
#include "gui/kel_menu.h"
#include "instrument/mellora_synth.h"
#include "mpv/midi_link_commands.h"
#include "mpv/mpv.h"
#include "plugin/mpv_about_box.h"
#include "plugin/mpv_plugin_commands.h"
#include "plugin/vst2_abi.h"
#include "plugin/vst_keys.h"
#include "prepatched_common/prepatched_document.h"
#include "prepatched_common/prepatched_document_ui.h"
#include "prepatched_common/prepatched_registry.h"
#include "prepatched_common/ui/prepatched_preferences.h"
#include "tests/plugin/editor_host.h"
#include "tests/plugin/scratch_settings.h"

namespace mellora::test {
namespace {

using kel_gui::KelMenuItem;

// "popup|id|text" for every item, separators as "popup|-".
std::vector<std::string> rows_of(const std::vector<KelMenuItem>& items, const std::string& popup = {}) {
    std::vector<std::string> out;
    for (const KelMenuItem& i : items) {
        if (i.has_submenu) {
            for (std::string& r : rows_of(i.submenu, i.text))
                out.push_back(std::move(r));
            continue;
        }
        out.push_back(i.separator() ? popup + "|-" : popup + "|" + std::to_string(i.id) + "|" + i.text);
    }
    return out;
}

const KelMenuItem* find(const std::vector<KelMenuItem>& items, int id) {
    for (const KelMenuItem& i : items) {
        if (i.has_submenu) {
            if (const KelMenuItem* found = find(i.submenu, id)) return found;
        } else if (!i.separator() && i.id == id) {
            return &i;
        }
    }
    return nullptr;
}

TEST(PluginMenu, EveryItemSaysWhatTheResourceSaysWithoutTheStandAloneItemsAndHints) {
    const std::vector<std::string> expected = {
        "&File|50140|New &Folder...",
        "&File|50005|&Open Preset",
        "&File|-",
        "&File|50065|Save &Preset",
        "&File|50070|Save Prese&t As...",
        "&File|50155|Save &MIDI Links",
        "&File|50160|Save MIDI Lin&ks As...",
        "&File|-",
        "&File|50130|&Import...",
        "&File|50135|&Export...",
        "&File|-",
        "&File|50460|Restore Fa&ctory Library...",
        "&Edit|50040|Can't &Undo",
        "&Edit|50045|Can't &Redo",
        "&Edit|-",
        "&Edit|50055|&Copy",
        "&Edit|50060|&Paste",
        "&Edit|50025|&Delete",
        "&Edit|-",
        "&Edit|50255|&Info...",
        "&Edit|-",
        "&Edit|50200|Hide Browser",
        "&Edit|50495|Switch View",
        "&Edit|-",
        "&Edit|50270|Pre&ferences...",
        "&MIDI|50095|Learn &MIDI Link",
        "&MIDI|50420|Add MIDI Link...",
        "&MIDI|50105|For&get MIDI Link",
        "&MIDI|50320|Set MIDI Link Minimum Value",
        "&MIDI|50325|Set MIDI Link Maximum Value",
        "&MIDI|50115|&Edit MIDI Links...",
        "&MIDI|-",
        "&MIDI|50430|All Notes Off",
        "&Programs|50205|&Locate Program in Browser",
        "&Programs|50470|&Rename Current Program...",
        "&Programs|50475|Switch to &Program...",
        "&Programs|-",
        "&Programs|50480|&Save All Programs",
        "&Help|50035|&About Mellora...",
        "&Help|50275|User &Manual",
    };
    EXPECT_EQ(rows_of(MpvPluginCommands::plugin_menu().items()), expected);
    std::vector<std::string> popups;
    for (const KelMenuItem& i : MpvPluginCommands::plugin_menu().items())
        popups.push_back(i.text);
    EXPECT_EQ(popups, (std::vector<std::string>{"&File", "&Edit", "&MIDI", "&Programs", "&Help"}));
}

TEST(PluginMenu, TheAcceleratorsAreTheWindowsTableAndALetterMatchesInEitherCase) {
    using namespace kel_gui;
    struct Row {
        uint32_t key, modifiers;
        int command;
    };
    const Row table[] = {
        {'O', kModControl, 50005},
        {'Z', kModControl, 50040},
        {'Y', kModControl, 50045},
        {'X', kModControl, 50050},
        {'C', kModControl, 50055},
        {'V', kModControl, 50060},
        {'S', kModControl, 50065},
        {'N', kModControl | kModShift, 50140},
        {'S', kModControl | kModShift, 50155},
        {kKeyDelete, 0, 50025},
        {'I', kModControl, 50255},
        {kKeyF1, 0, 50275},
        {'R', kModControl, 50470},
        {'P', kModControl, 50475},
        {'L', kModControl, 50205},
    };
    const auto& accelerators = MpvPluginCommands::accelerators();
    ASSERT_EQ(accelerators.size(), std::size(table));
    KelMenuBar bar;
    bar.accelerators = accelerators;
    for (std::size_t i = 0; i < std::size(table); ++i) {
        SCOPED_TRACE(table[i].command);
        EXPECT_EQ(accelerators[i].key, table[i].key);
        EXPECT_EQ(accelerators[i].modifiers, table[i].modifiers);
        EXPECT_EQ(accelerators[i].command, table[i].command);
    }
    // The host hands Control+O on as the character "o" with the modifier word 1.
    const VstWindowKey o = vst_key_to_window_key('o', 0, vst2::kModifierControl);
    EXPECT_EQ(bar.accelerator_for(o.code, o.modifiers), 50005);
    EXPECT_EQ(bar.accelerator_for('o', 0), 0);
    // F1 from the host, as from the X server, is the manual's key.
    const VstWindowKey f1 = vst_key_to_window_key(0, vst2::kKeyF1, 0);
    EXPECT_EQ(f1.code, kKeyF1);
    EXPECT_EQ(bar.accelerator_for(f1.code, f1.modifiers), 50275);
    EXPECT_EQ(kel_key_from_keysym(0xffbe), kKeyF1);
}

// An open effect with its editor open (the panel made) and the window's commands.
struct CommandsRig {
    kel_gui::KelHeadlessDisplay display;
    EditorHost host{display, true};
    std::unique_lock<std::recursive_mutex> gui;
    CommandsRig() {
        EXPECT_EQ(host.open(display.add_foreign_window()), 1);
        gui = std::unique_lock<std::recursive_mutex>(kel_gui_lock());
    }
    MpvWindowVst& window() { return *host.fx().editor().window(); }
    MpvPluginCommands& commands() { return *window().commands(); }
    MelloraPlayer& panel() { return *window().player(); }
    PrepatchedDocument& document() {
        return *dynamic_cast<PrepatchedDocument*>(host.fx().application()->document());
    }
    // The item as the menu shows it now: "text" or "(text)" when greyed.
    std::string shown(int id) {
        const kel_gui::KelMenu menu = commands().menu();
        const KelMenuItem* i = find(menu.items(), id);
        if (!i) return "<none>";
        return i->enabled ? i->text : "(" + i->text + ")";
    }
    // A drag on a knob: one undo record, the preset dirty, the knob the learn target.
    void drag(const char* name) {
        kel_gui::KelControl* knob = panel().control_named(name);
        ASSERT_NE(knob, nullptr);
        kel_gui::KelPoint p{knob->size().width / 2, knob->size().height - 4};
        knob->left_down(p, 0);
        p.y -= 20;
        knob->mouse_move(p, 0);
        knob->left_up(p, 0);
        host.fx().application()->settle_host_writes();
    }
};

TEST(PluginCommands, ItemsGreyWhereTheirOwnerIsMissingOrComparingAndKeepTheirTexts) {
    CommandsRig rig;
    ASSERT_NE(rig.window().player(), nullptr);
    rig.panel().undo_handler()->clear();
    // Nothing to learn yet; nothing selected in the browser: Open greys with its text.
    EXPECT_EQ(rig.shown(kCmdLearnMidiLink), "(Learn &MIDI Link)");
    EXPECT_EQ(rig.shown(MpvPluginCommands::kOpenPreset), "(&Open Preset)");
    // The program's preset is in the library: the browser can show it.
    EXPECT_EQ(rig.shown(MpvPluginCommands::kLocateProgram), "&Locate Program in Browser");
    // The browser is shown: the toggle hides it.
    EXPECT_EQ(rig.shown(MpvPluginCommands::kShowBrowser), "Hide Browser");
    // The panel's history gives the item its text.
    EXPECT_EQ(rig.shown(MpvPluginCommands::kUndo), "(Can't Undo)");
    EXPECT_EQ(rig.shown(MpvPluginCommands::kAbout), "&About Mellora...");
    EXPECT_EQ(rig.shown(MpvPluginCommands::kRestoreFactory), "Restore Fa&ctory Library...");
    EXPECT_EQ(rig.shown(MpvPluginCommands::kAllNotesOff), "All Notes Off");
    EXPECT_EQ(rig.shown(MpvPluginCommands::kManual), "User &Manual");
    EXPECT_EQ(rig.shown(MpvPluginCommands::kPreferences), "Pre&ferences...");
    EXPECT_EQ(rig.shown(PrepatchedDocumentUi::kSaveAllPrograms), "&Save All Programs");

    rig.drag("stiffness");
    ASSERT_TRUE(rig.document().is_preset_dirty());
    const std::string target = "Mallet Stiffness Soft/Hard";
    EXPECT_EQ(rig.shown(kCmdLearnMidiLink), "Learn MIDI Link for " + target);
    // The Add dialog names its target.
    EXPECT_EQ(rig.shown(kCmdAddMidiLink), "Add MIDI Link to " + target + "...");
    EXPECT_EQ(rig.shown(MpvPluginCommands::kUndo), "Undo " + target);
    EXPECT_EQ(rig.shown(PrepatchedDocumentUi::kSavePresetAs), "Save Prese&t As...");

    rig.document().toggle_compare();
    ASSERT_TRUE(rig.document().is_comparing());
    EXPECT_EQ(rig.shown(kCmdLearnMidiLink), "(Learn MIDI Link for " + target + ")");
    EXPECT_EQ(rig.shown(MpvPluginCommands::kUndo), "(Undo " + target + ")");
    EXPECT_EQ(rig.shown(PrepatchedDocumentUi::kSavePresetAs), "(Save Prese&t As...)");
    // A greyed command does nothing when it comes all the same (a key, a stale menu).
    rig.commands().do_command(MpvPluginCommands::kUndo);
    EXPECT_EQ(rig.panel().undo_handler()->undo_count(), 1u);

    rig.document().toggle_compare();
    ASSERT_FALSE(rig.document().is_comparing());
    // Undo from the menu reaches the panel's history whoever holds the focus.
    EXPECT_TRUE(rig.commands().do_command(MpvPluginCommands::kUndo));
    EXPECT_EQ(rig.panel().undo_handler()->undo_count(), 0u);
    EXPECT_EQ(rig.shown(MpvPluginCommands::kRedo), "Redo " + target);
}

TEST(PluginCommands, TheHostsKeysReachTheAcceleratorsBeforeTheFocusedControl) {
    CommandsRig rig;
    ASSERT_NE(rig.window().player(), nullptr);
    rig.panel().undo_handler()->clear();
    rig.drag("stiffness"); // the knob keeps the focus
    ASSERT_EQ(rig.panel().undo_handler()->undo_count(), 1u);
    const float control = static_cast<float>(vst2::kModifierControl);
    EXPECT_EQ(rig.host.call(vst2::kEffEditKeyDown, 'z', 0, nullptr, control), 1);
    EXPECT_EQ(rig.panel().undo_handler()->undo_count(), 0u);
    rig.host.call(vst2::kEffEditKeyUp, 'z', 0, nullptr, control);
    EXPECT_EQ(rig.host.call(vst2::kEffEditKeyDown, 'y', 0, nullptr, control), 1);
    EXPECT_EQ(rig.panel().undo_handler()->undo_count(), 1u);
}

TEST(PluginCommands, AnotherPitchBendRangeRebuildsTheInstrumentAfterThePreferencesKeepingTheSound) {
    CommandsRig rig;
    ASSERT_NE(rig.window().player(), nullptr);
    // Settings of its own, as the plug-in has: without any the range stays the default.
    ScratchSettings settings;
    if (!settings.open()) GTEST_SKIP() << "the process's own settings are registered";
    const int stored = PrepatchedRegistry::getPitchBendRange();
    rig.drag("stiffness");
    const std::string sound = rig.document().write_state();
    const Synth* before = rig.document().synth();
    EXPECT_TRUE(rig.commands().do_command(MpvPluginCommands::kPreferences));
    auto* up = dynamic_cast<PrepatchedPreferencesDialog*>(rig.window().dialogs()->dialogs().current());
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(rig.document().synth(), before); // nothing is rebuilt while the dialog is up
    const int range = stored == 7 ? 6 : 7;
    up->pitch_bend_range().choose(range);
    up->default_button()->click();
    EXPECT_EQ(rig.window().dialogs()->dialogs().current(), nullptr);
    // A new synth (it may take the old one's place in memory) built with the new range.
    ASSERT_NE(dynamic_cast<const MelloraSynth*>(rig.document().synth()), nullptr);
    EXPECT_EQ(static_cast<const MelloraSynth*>(rig.document().synth())->pitch_wheel_range(), range);
    EXPECT_EQ(rig.document().write_state(), sound);
    EXPECT_TRUE(rig.document().is_preset_dirty());
    // The process's settings as they were, for the tests after this one.
    PrepatchedRegistry::setPitchBendRange(stored);
    MpvRegistry::setExitDirty(true);
    MpvRegistry::flushSettings();
}

TEST(PluginCommands, TheViewSwitchNamesThePageItShowsAndTheProgramListMarksTheCurrentOne) {
    CommandsRig rig;
    ASSERT_NE(rig.window().player(), nullptr);
    EXPECT_EQ(rig.shown(MpvPluginCommands::kSwitchView), "Show Panel B");
    EXPECT_TRUE(rig.commands().do_command(MpvPluginCommands::kSwitchView));
    EXPECT_EQ(rig.panel().current_page(), 1);
    EXPECT_EQ(rig.shown(MpvPluginCommands::kSwitchView), "Show Panel A");

    KelCommandStatus first, third;
    ASSERT_TRUE(rig.commands().query_command_status(MpvPluginCommands::kFirstProgram, first));
    EXPECT_TRUE(first.enabled && first.radio && first.checked);
    EXPECT_TRUE(rig.commands().do_command(MpvPluginCommands::kFirstProgram + 2));
    EXPECT_EQ(rig.host.fx().application()->program_bank()->current(), 2);
    ASSERT_TRUE(rig.commands().query_command_status(MpvPluginCommands::kFirstProgram + 2, third));
    EXPECT_TRUE(third.checked);
}

TEST(PluginCommands, AboutShowsTheFullVersionTheMakerAndTheFontsLicences) {
    EXPECT_EQ(MpvAboutBox::title(), "About Mellora");
    EXPECT_EQ(MpvAboutBox::heading().rfind("Mellora\nVersion 3.1.4\nKestrune\n", 0), 0u)
        << MpvAboutBox::heading();
    const std::string licences = MpvAboutBox::licences();
    const std::string parts[] = {
        "DejaVu Sans and DejaVu Sans Bold", "Liberation Mono Bold",
        std::string(kel_gui::kel_font_licence(kel_gui::KelFont::Sans)).substr(0, 40),
        std::string(kel_gui::kel_font_licence(kel_gui::KelFont::MonoBold)).substr(0, 40)};
    for (const std::string& part : parts)
        EXPECT_NE(licences.find(part), std::string::npos) << part;
    CommandsRig rig;
    EXPECT_TRUE(rig.commands().do_command(MpvPluginCommands::kAbout));
    auto* up = dynamic_cast<MpvAboutBox*>(rig.window().dialogs()->dialogs().current());
    ASSERT_NE(up, nullptr);
    EXPECT_GT(up->licence_text().text_height(), up->licence_text().size().height); // it scrolls
    up->key_down(kel_gui::kKeyEnter, 0);
    EXPECT_EQ(rig.window().dialogs()->dialogs().current(), nullptr);
}

// A panel or browser that asks the window back while it answers, and passes a command
// it does not take up the chain, which ends in the window's commands.
struct AskingBack : KelCommandHandler {
    MpvPluginCommands* commands = nullptr;
    bool inner_known = true;
    int runs = 0;
    bool passed_back = true;
    bool query_command_status(int id, KelCommandStatus& status) override {
        KelCommandStatus inner;
        inner_known = commands->query_command_status(id, inner);
        status.enabled = true;
        return true;
    }
    bool do_command(int id, std::string_view, std::string_view, std::string_view) override {
        ++runs;
        passed_back = commands->do_command(id);
        return passed_back;
    }
};

// The menu and the toolbar's boxes share the window's one document interface: while a
// question the toolbar's "Save As..." put up waits, the menu's document items grey.
TEST(PluginCommands, TheMenuAndTheToolbarShareOneDocumentInterface) {
    CommandsRig rig;
    ASSERT_NE(rig.window().document_commands(), nullptr);
    rig.drag("stiffness");
    EXPECT_EQ(rig.shown(PrepatchedDocumentUi::kRenameCurrentProgram), "&Rename Current Program...");
    std::unique_lock<std::recursive_mutex> gui(kel_gui_lock());
    EXPECT_TRUE(rig.window().document_commands()->do_command(PrepatchedDocumentUi::kSavePresetAs));
    EXPECT_TRUE(rig.window().document_commands()->ui().busy());
    gui.unlock();
    EXPECT_EQ(rig.shown(PrepatchedDocumentUi::kRenameCurrentProgram), "(&Rename Current Program...)");
    gui.lock();
    kel_ui_pump_locked(); // the window puts the question up
    auto* up = rig.window().dialogs()->dialogs().current();
    ASSERT_NE(up, nullptr);
    up->key_down(kel_gui::kKeyEscape, 0); // cancelled: nothing saved, the guard let go
    EXPECT_FALSE(rig.window().document_commands()->ui().busy());
    gui.unlock();
    EXPECT_EQ(rig.shown(PrepatchedDocumentUi::kRenameCurrentProgram), "&Rename Current Program...");
}

TEST(PluginCommands, AQueryOrACommandComingBackWhileOneIsAnsweredIsNotAnsweredAgain) {
    AskingBack owner;
    MpvPluginCommands::Hooks hooks;
    hooks.panel = [&owner]() -> KelCommandHandler* { return &owner; };
    hooks.browser = [&owner]() -> KelCommandHandler* { return &owner; };
    MpvPluginCommands commands(nullptr, nullptr, hooks);
    owner.commands = &commands;
    KelCommandStatus status;
    EXPECT_TRUE(commands.query_command_status(MpvPluginCommands::kUndo, status));
    EXPECT_TRUE(status.enabled);
    EXPECT_FALSE(owner.inner_known);
    EXPECT_TRUE(commands.do_command(MpvPluginCommands::kCopy));
    EXPECT_EQ(owner.runs, 1);
    EXPECT_FALSE(owner.passed_back);
}

} // namespace
} // namespace mellora::test
