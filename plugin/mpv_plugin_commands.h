#pragma once
// The plug-in window's menu, its keys and where each command goes, as data.
//
// The menu is the plug-in's one popup of five submenus ("&File", "&Edit", "&MIDI",
// "&Programs", "&Help"); the accelerator table is the window's. Every command is routed
// by one table to its owner: the library browser (greyed while there is none), the
// document's commands (which ask first, holding no lock, and act afterwards), the MIDI
// links, the instrument panel's undo, the factory restore, the program list, or this
// object's own handlers (About, the manual, All Notes Off, the preferences, the browser's
// pane and the panel's view).
//
// It is the last link of the window's command chain: a focused control answers first,
// then its parents, then this object. It knows the window's parts only through the hooks
// below, so the window may lay them out as it likes.
//
// A status query asked while another is being answered is not answered (the item greys),
// and a command passed back to it while it runs is not run again.
//
// Threads: the interface thread (the one holding the GUI lock) only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/dialogs.h"
#include "framework/kel_command.h"
#include "gui/kel_menu.h"

class Mpv;
class PrepatchedDocument;
class PrepatchedDocumentUi;
namespace kel_gui {
class KelDialogs;
}

class MpvPluginCommands : public KelCommandHandler {
  public:
    enum Command : int {
        kNewFolder = 50140,
        kOpenPreset = 50005,
        kDelete = 50025,
        kAbout = 50035,
        kUndo = 50040,
        kRedo = 50045,
        kCut = 50050,
        kCopy = 50055,
        kPaste = 50060,
        kImport = 50130,
        kExport = 50135,
        kInfo = 50255,
        kBrowserRename = 50485,
        kPreferences = 50270,
        kManual = 50275,
        kShowBrowser = 50200,
        kLocateProgram = 50205,
        kAllNotesOff = 50430,
        kRestoreFactory = 50460,
        // The panel's view switch has no number of its own in the menu resources.
        kSwitchView = 50495,
        kFirstProgram = 32601, // program 1; 32728 is program 128
        kLastProgram = 32728,
    };

    struct Hooks {
        // The library browser's command handler; null while there is none.
        std::function<KelCommandHandler*()> browser;
        // The instrument panel (undo and redo); null without one.
        std::function<KelCommandHandler*()> panel;
        // The browser's pane: shown or not, and the toggle. Unset: 50200 greys.
        std::function<bool()> browser_shown;
        std::function<void()> toggle_browser;
        // The panel's page: 0 Panel A, 1 Panel B, -1 not an instrument panel; the switch.
        std::function<int()> panel_page;
        std::function<void()> switch_view;
        // The editor's dialogs; null while none can be shown.
        std::function<kel_gui::KelDialogs*()> dialogs;
        // The MIDI link dialogs (Add 50420, Edit 50115). Unset: both grey.
        std::function<void(int command)> midi_link_dialog;
        // What confirmed preferences change at once, and what follows a rebuild.
        std::function<void(bool on)> apply_tooltips;
        std::function<void(int period_ms)> apply_period;
        std::function<void()> instrument_rebuilt;
    };

    // application: whose document, bank and MIDI input the commands act on; document_ui:
    // the window's interface to that document (the toolbar's boxes use it too, so one
    // guard keeps its questions one at a time), not owned. Either null gives a menu of
    // greyed document items.
    MpvPluginCommands(Mpv* application, PrepatchedDocumentUi* document_ui, Hooks hooks);
    ~MpvPluginCommands() override;
    MpvPluginCommands(const MpvPluginCommands&) = delete;
    MpvPluginCommands& operator=(const MpvPluginCommands&) = delete;

    // The plug-in's menu with every item's text, enabled and checked state as this
    // object answers them now.
    kel_gui::KelMenu menu();
    // The menu as the resource gives it (no states applied).
    static const kel_gui::KelMenu& plugin_menu();
    static const std::vector<kel_gui::KelAccelerator>& accelerators();

    bool do_command(int id, std::string_view text1 = {}, std::string_view text2 = {},
                    std::string_view text3 = {}) override;
    bool query_command_status(int id, KelCommandStatus& status) override;

    // The manual's file when it exists: "Manual.pdf" in the installation folder, else
    // beside the plug-in's file. False when there is none.
    static bool manual_file(std::string& out);

  private:
    bool answer_status(int id, KelCommandStatus& status);
    bool run(int id);
    PrepatchedDocument* document() const;
    void ask_preferences();
    void rebuild_instrument();

    Mpv* application_;
    Hooks hooks_;
    PrepatchedDocumentUi* document_ui_;
    bool answering_ = false;
    bool running_ = false;
    // Answers that come after this object has gone are dropped.
    std::shared_ptr<const char> alive_ = std::make_shared<const char>(0);
};
