/*
 * The plug-in's command handler builds its menu and shortcut table, answers status queries for
 * each command, and routes each command to its owner or runs it itself. The owners are the
 * browser, the document UI, MIDI link handling, the MIDI link dialog hook and the panel. menu()
 * copies the static menu and fills each item through query_command_status, which blocks re-entry
 * with answering_ and otherwise falls back to the base handler. do_command asks answer_status
 * first and runs the command only when its item would be enabled, guarded by running_. Hooks
 * supply the browser, panel, dialogs and view toggles; when a hook is missing, its items are
 * greyed.
 */
#include "plugin/mpv_plugin_commands.h"

#include <sys/stat.h>

#include <algorithm>

#include "framework/desktop_open.h"
#include "framework/folders.h"
#include "framework/kel_registry.h"
#include "framework/product.h"
#include "gui/kel_dialog.h"
#include "gui/kel_keys.h"
#include "library/mpv_factory_library.h"
#include "mpv/midi_link_commands.h"
#include "mpv/mpv.h"
#include "mpv/mpv_program_bank.h"
#include "plugin/mpv_about_box.h"
#include "prepatched_common/prepatched_document.h"
#include "prepatched_common/prepatched_document_ui.h"
#include "prepatched_common/ui/prepatched_preferences.h"

using kel_gui::KelAccelerator;
using kel_gui::KelMenu;
using kel_gui::KelMenuItem;
using Cmd = MpvPluginCommands;

namespace {

// Only id and text are set here; enabled, checked and radio style keep their defaults until menu()
// fills them from a status query.
KelMenuItem item(int id, const char* text) {
    KelMenuItem i;
    i.id = id;
    i.text = text;
    return i;
}

// menu() skips separators, so they never reach a status query.
KelMenuItem separator() {
    return item(0, "-");
}

// A submenu item has no id; menu() recurses into its items instead of querying it.
KelMenuItem popup(const char* text, std::vector<KelMenuItem> items) {
    KelMenuItem i;
    i.text = text;
    i.has_submenu = true;
    i.submenu = std::move(items);
    return i;
}

// Who answers a command.
enum class Owner { Browser, Document, MidiLink, MidiLinkDialog, Panel, Window };

// Any id not listed here falls to Window, including unknown ids; answer_status then decides in its
// second switch and returns false for ids it does not know, which sends them to the base handler.
Owner owner_of(int id) {
    switch (id) {
    case Cmd::kOpenPreset:
    case Cmd::kDelete:
    case Cmd::kCut:
    case Cmd::kCopy:
    case Cmd::kPaste:
    case Cmd::kImport:
    case Cmd::kExport:
    case Cmd::kNewFolder:
    case Cmd::kInfo:
    case Cmd::kBrowserRename:
    case Cmd::kLocateProgram: // reveals the preset in the browser, which decides
        return Owner::Browser;
    case PrepatchedDocumentUi::kSavePreset:
    case PrepatchedDocumentUi::kSavePresetAs:
    case PrepatchedDocumentUi::kSaveMidiLinks:
    case PrepatchedDocumentUi::kSaveMidiLinksAs:
    case PrepatchedDocumentUi::kRenameCurrentProgram:
    case PrepatchedDocumentUi::kSwitchToProgram:
    case PrepatchedDocumentUi::kSaveAllPrograms:
    case PrepatchedDocumentUi::kCompare:
        return Owner::Document;
    case kCmdLearnMidiLink:
    case kCmdForgetMidiLink:
    case kCmdSetMidiLinkMinimum:
    case kCmdSetMidiLinkMaximum:
        return Owner::MidiLink;
    case kCmdAddMidiLink:
    case kCmdEditMidiLinks:
        return Owner::MidiLinkDialog;
    case Cmd::kUndo:
    case Cmd::kRedo:
        return Owner::Panel;
    default:
        return Owner::Window;
    }
}

// The range is inclusive; for example kFirstProgram + 3 means program 3, counted from zero, both
// in run and in answer_status.
bool is_program(int id) {
    return id >= Cmd::kFirstProgram && id <= Cmd::kLastProgram;
}

// Only a regular file counts: a failed stat, or a directory with that name, gives false.
bool file_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

// The lambda runs once, on the first call; menu() works on a copy, so this shared menu never
// carries any state.
const KelMenu& MpvPluginCommands::plugin_menu() {
    // The plug-in's menu: the stand-alone menu bar without "&Audio", "E&xit",
    // "&MIDI Settings...", the maker's web pages and the shortcut hints. The browser's
    // pane and the panel's view are in "&Edit", above the preferences.
    static const KelMenu menu = [] {
        KelMenu m;
        m.items() = {
            popup("&File", {item(kNewFolder, "New &Folder..."), item(kOpenPreset, "&Open Preset"),
                            separator(), item(PrepatchedDocumentUi::kSavePreset, "Save &Preset"),
                            item(PrepatchedDocumentUi::kSavePresetAs, "Save Prese&t As..."),
                            item(PrepatchedDocumentUi::kSaveMidiLinks, "Save &MIDI Links"),
                            item(PrepatchedDocumentUi::kSaveMidiLinksAs, "Save MIDI Lin&ks As..."),
                            separator(), item(kImport, "&Import..."), item(kExport, "&Export..."),
                            separator(), item(kRestoreFactory, "Restore Fa&ctory Library...")}),
            popup("&Edit",
                  {item(kUndo, "Can't &Undo"), item(kRedo, "Can't &Redo"), separator(), item(kCopy, "&Copy"),
                   item(kPaste, "&Paste"), item(kDelete, "&Delete"), separator(), item(kInfo, "&Info..."),
                   separator(), item(kShowBrowser, "Hide Browser"), item(kSwitchView, "Switch View"),
                   separator(), item(kPreferences, "Pre&ferences...")}),
            popup("&MIDI",
                  {item(kCmdLearnMidiLink, "Learn &MIDI Link"), item(kCmdAddMidiLink, "Add MIDI Link..."),
                   item(kCmdForgetMidiLink, "For&get MIDI Link"),
                   item(kCmdSetMidiLinkMinimum, "Set MIDI Link Minimum Value"),
                   item(kCmdSetMidiLinkMaximum, "Set MIDI Link Maximum Value"),
                   item(kCmdEditMidiLinks, "&Edit MIDI Links..."), separator(),
                   item(kAllNotesOff, "All Notes Off")}),
            popup("&Programs",
                  {item(kLocateProgram, "&Locate Program in Browser"),
                   item(PrepatchedDocumentUi::kRenameCurrentProgram, "&Rename Current Program..."),
                   item(PrepatchedDocumentUi::kSwitchToProgram, "Switch to &Program..."), separator(),
                   item(PrepatchedDocumentUi::kSaveAllPrograms, "&Save All Programs")}),
            popup("&Help", {item(kAbout, "&About Mellora..."), item(kManual, "User &Manual")}),
        };
        return m;
    }();
    return menu;
}

// The two Ctrl+S entries differ only in their modifiers; kCut is listed here although the menu has
// no Cut item, so only the key reaches it.
const std::vector<KelAccelerator>& MpvPluginCommands::accelerators() {
    using namespace kel_gui;
    static const std::vector<KelAccelerator> table = {
        {'O', kModControl, kOpenPreset},
        {'Z', kModControl, kUndo},
        {'Y', kModControl, kRedo},
        {'X', kModControl, kCut},
        {'C', kModControl, kCopy},
        {'V', kModControl, kPaste},
        {'S', kModControl, PrepatchedDocumentUi::kSavePreset},
        {'N', kModControl | kModShift, kNewFolder},
        {'S', kModControl | kModShift, PrepatchedDocumentUi::kSaveMidiLinks},
        {kKeyDelete, 0, kDelete},
        {'I', kModControl, kInfo},
        {kKeyF1, 0, kManual},
        {'R', kModControl, PrepatchedDocumentUi::kRenameCurrentProgram},
        {'P', kModControl, PrepatchedDocumentUi::kSwitchToProgram},
        {'L', kModControl, kLocateProgram},
    };
    return table;
}

// Most methods test application_ and document_ui_ for null before using them.
MpvPluginCommands::MpvPluginCommands(Mpv* application, PrepatchedDocumentUi* document_ui, Hooks hooks)
    : application_(application), hooks_(std::move(hooks)), document_ui_(document_ui) {}

MpvPluginCommands::~MpvPluginCommands() = default;

// The dynamic_cast gives null when the application's document is not a PrepatchedDocument; callers
// then treat that as having no document.
PrepatchedDocument* MpvPluginCommands::document() const {
    return application_ ? dynamic_cast<PrepatchedDocument*>(application_->document()) : nullptr;
}

// Building a fresh copy on each call lets the texts and states follow the current situation; the
// std::function is needed so that the lambda can call itself for submenus.
KelMenu MpvPluginCommands::menu() {
    KelMenu shown = plugin_menu();
    const std::function<void(std::vector<KelMenuItem>&)> fill = [&](std::vector<KelMenuItem>& items) {
        for (KelMenuItem& i : items) {
            if (i.has_submenu) {
                fill(i.submenu);
                continue;
            }
            if (i.separator()) continue;
            KelCommandStatus status;
            // An id that nobody knows is shown disabled, unchecked and not radio; its text changes
            // only when the answer brings a non-empty one.
            const bool known = query_command_status(i.id, status);
            i.enabled = known && status.enabled;
            i.checked = known && status.checked;
            i.radio_style = known && status.radio;
            if (known && !status.text.empty()) i.text = status.text;
        }
    };
    fill(shown.items());
    return shown;
}

bool MpvPluginCommands::query_command_status(int id, KelCommandStatus& status) {
    // A query from inside another (a handler asking back through the chain) is not
    // answered: the item greys rather than the answers going round in circles.
    if (answering_) {
        status.enabled = false;
        return false;
    }
    answering_ = true;
    // The flag is cleared before the base handler is asked, so only queries made during
    // answer_status are refused.
    const bool known = answer_status(id, status);
    answering_ = false;
    return known || KelCommandHandler::query_command_status(id, status);
}

bool MpvPluginCommands::answer_status(int id, KelCommandStatus& status) {
    PrepatchedDocument* doc = document();
    // Program items are radio items; with the bank's current program at 2, only kFirstProgram + 2
    // is checked. Without a bank, every program item is greyed.
    if (is_program(id)) {
        MpvProgramBank* bank = application_ ? application_->program_bank() : nullptr;
        status.enabled = bank != nullptr;
        status.radio = true;
        status.checked = bank && id - kFirstProgram == bank->current();
        return true;
    }
    switch (owner_of(id)) {
    // Returning true even without a browser keeps a browser command here, greyed, instead of
    // passing it down the chain.
    case Owner::Browser: {
        KelCommandHandler* browser = hooks_.browser ? hooks_.browser() : nullptr;
        if (browser && browser->query_command_status(id, status)) return true;
        status.enabled = false; // no browser yet: the item keeps its text, greyed
        return true;
    }
    case Owner::Document:
        // Enabled only when a document UI exists, is not busy and allows this id.
        status.enabled = document_ui_ && !document_ui_->busy() && document_ui_->enabled(id);
        if (id == PrepatchedDocumentUi::kCompare) {
            status.text = "C&ompare";
            status.checked = status.radio = doc && doc->is_comparing();
        }
        return true;
    case Owner::MidiLink:
    case Owner::MidiLinkDialog: {
        if (!doc) {
            status.enabled = false;
            return true;
        }
        // The text and enabled state come from the link menu for the current links and compare
        // state. An id missing from that list still returns true, with the status left untouched.
        const MidiLinkMenuState state = midi_link_menu_state(doc->midi_links(), doc->is_comparing());
        for (const MidiLinkMenuItem& m : midi_link_plugin_menu(state))
            if (m.command == id) {
                // Greyed while comparing, the learn and add items still name their target.
                status.text = m.text;
                // Link commands also need an idle document UI; dialog commands need the dialog
                // hook to be set.
                status.enabled = m.enabled && (owner_of(id) == Owner::MidiLink
                                                   ? document_ui_ && !document_ui_->busy()
                                                   : static_cast<bool>(hooks_.midi_link_dialog));
            }
        return true;
    }
    case Owner::Panel: {
        KelCommandHandler* panel = hooks_.panel ? hooks_.panel() : nullptr;
        if (panel && panel->query_command_status(id, status)) return true;
        status.enabled = false;
        return true;
    }
    case Owner::Window:
        break;
    }
    // The window's own commands; an id not listed returns false.
    switch (id) {
    case kAbout:
        status.text = std::string("&About ") + kProductName + "...";
        // About and Preferences need a dialogs hook that returns a usable value; run relies on
        // this when it dereferences that value.
        status.enabled = hooks_.dialogs && hooks_.dialogs();
        return true;
    case kManual:
    case kAllNotesOff:
        status.enabled = true;
        return true;
    case kPreferences:
        status.enabled = hooks_.dialogs && hooks_.dialogs();
        return true;
    case kRestoreFactory:
        status.text = MpvRestoreFactoryMenuText();
        status.enabled = true;
        return true;
    case kShowBrowser: {
        const bool can = hooks_.browser_shown && hooks_.toggle_browser;
        status.enabled = can;
        // Without either hook the item is greyed and reads "Show Browser".
        status.text = can && hooks_.browser_shown() ? "Hide Browser" : "Show Browser";
        return true;
    }
    case kSwitchView: {
        // The page is -1 without the hook. Page 0 offers Panel B, page 1 offers Panel A, and any
        // other page from 0 up keeps the generic text but is still enabled.
        const int page = hooks_.panel_page ? hooks_.panel_page() : -1;
        status.enabled = static_cast<bool>(hooks_.switch_view) && page >= 0;
        status.text = page == 0 ? "Show Panel B" : page == 1 ? "Show Panel A" : "Switch View";
        return true;
    }
    default:
        return false;
    }
}

bool MpvPluginCommands::do_command(int id, std::string_view text1, std::string_view text2,
                                   std::string_view text3) {
    // A command its owner passed back up the chain (the browser is the window's child)
    // ends here rather than going round again.
    if (running_) return false;
    KelCommandStatus status;
    // While a status query is in progress nothing is answered here and the base handler gets the
    // command. A known but disabled command still returns true, so it is swallowed rather than
    // passed on.
    if (!answering_ && answer_status(id, status)) {
        // A command runs only when its item would be enabled (a stale menu, a key).
        running_ = true;
        if (status.enabled) run(id);
        running_ = false;
        return true;
    }
    return KelCommandHandler::do_command(id, text1, text2, text3);
}

// This runs only after answer_status has enabled the id, so hooks such as dialogs, toggle_browser
// and switch_view are set whenever their command reaches here.
bool MpvPluginCommands::run(int id) {
    if (is_program(id)) {
        Mpv* a = application_;
        // midi_channel() is one-based, so the program change uses the channel minus one; the host
        // is refreshed only when program_change reports a change.
        a->run_document_operation([a, id] {
            if (a->program_change(a->midi_channel() - 1, id - kFirstProgram)) a->refresh_host();
        });
        return true;
    }
    switch (owner_of(id)) {
    case Owner::Browser:
        // do_command ignores this result: it has already answered true for a known command.
        return hooks_.browser && hooks_.browser() && hooks_.browser()->do_command(id);
    case Owner::Document:
    case Owner::MidiLink:
        return document_ui_ && document_ui_->handle(id);
    case Owner::MidiLinkDialog:
        hooks_.midi_link_dialog(id);
        return true;
    case Owner::Panel:
        return hooks_.panel && hooks_.panel() && hooks_.panel()->do_command(id);
    case Owner::Window:
        break;
    }
    switch (id) {
    case kAbout:
        mpv_show_about_box(*hooks_.dialogs());
        return true;
    case kManual: {
        // Without the manual nothing happens, and a failing opener is not reported.
        std::string manual;
        if (manual_file(manual)) kel_desktop_open(manual);
        return true;
    }
    case kAllNotesOff:
        // The same request as the panel's MIDI LED: the next block takes it.
        if (application_) application_->request_all_notes_off();
        return true;
    case kPreferences:
        ask_preferences();
        return true;
    case kRestoreFactory:
        MpvRestoreFactoryCommand();
        return true;
    case kShowBrowser:
        hooks_.toggle_browser();
        return true;
    case kSwitchView:
        hooks_.switch_view();
        return true;
    default:
        return false;
    }
}

void MpvPluginCommands::ask_preferences() {
    PrepatchedPreferencesHooks effects;
    effects.apply_tooltips = hooks_.apply_tooltips;
    effects.apply_period = hooks_.apply_period;
    // The weak copy lets a callback that arrives after this handler is gone do nothing.
    const std::weak_ptr<const char> alive = alive_;
    effects.rebuild_instrument = [this, alive] {
        if (!alive.expired()) rebuild_instrument();
    };
    prepatched_ask_preferences(*hooks_.dialogs(), true, std::move(effects), alive_);
}

void MpvPluginCommands::rebuild_instrument() {
    PrepatchedDocument* doc = document();
    if (!doc || !application_) return;
    // The keyboard takes the pitch-bend range when it is built; the sound and the links
    // are kept, the dirty marks too. Under the control lock and the gate, as a polyphony
    // change: a document operation would hold the old synth's settings latch across it.
    application_->run_reconfiguration([doc] { doc->rebuild_instrument(); });
    // The hook runs after run_reconfiguration returns.
    if (hooks_.instrument_rebuilt) hooks_.instrument_rebuilt();
}

// The registry path is tried first, then Manual.pdf beside the module; for example
// "/x/y/plugin.so" leads to "/x/y/Manual.pdf". Only '/' is taken as a separator, so a module path
// without one gives false.
bool MpvPluginCommands::manual_file(std::string& out) {
    std::string path;
    if (MpvRegistry::manualPath(path) && file_exists(path)) {
        out = path;
        return true;
    }
    // An installation that is the plug-in's file alone may keep the manual beside it.
    std::string module;
    if (!kel_module_path(module)) return false;
    const std::size_t slash = module.rfind('/');
    if (slash == std::string::npos) return false;
    path = module.substr(0, slash + 1) + "Manual.pdf";
    if (!file_exists(path)) return false;
    out = path;
    return true;
}
