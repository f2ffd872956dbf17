#pragma once
// The plug-in's window inside the host's editor frame: the application window (MpvWindow:
// toolbar, browser's pane, bar and synth pane) on a connection of its own that joins the
// interface's one pump. The toolbar is the plug-in's (its menu button opens the plug-in's
// menu through MpvWindow::plugin_menu), the synth pane holds the instrument panel
// (MelloraPlayer: the top strip and both pages with every control bound to the
// application's document), all drawn from the process's sprite set. Without an open
// application the panel is the plain picture of the top strip and Panel A; without the set
// (it could not be made) there is no toolbar and the panel is the plain background. The
// keys the editor translates reach the window's tree through key_down and key_up.
//
// The browser's pane holds the library browser (MpvBrowser) over the instrument's library;
// its Open goes to the document's interface, Locate in Browser shows the current preset.
//
// Size: 837 x 462 with the browser at its default width; a wider stored browser widens the
// window by the difference, so the panel is never cut at open. Dragging the bar grows or
// shrinks the window with it (on_user_resize tells the editor, which asks the host).
//
// Threads: the GUI lock's holder (framework/ui_pump.h).
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "gui/kel_canvas.h"
#include "gui/kel_gui.h"
#include "gui/kel_window.h"
#include "gui/window_system.h"
#include "instrument/ui/mellora_player.h"
#include "instrument/ui/mellora_process_art.h"
#include "mpv/ui/mpv_browser.h"
#include "mpv/ui/mpv_window.h"
#include "plugin/mpv_editor_dialogs.h"
#include "plugin/mpv_plugin_commands.h"
#include "prepatched_common/ui/prepatched_document_commands.h"
#include "prepatched_common/ui/prepatched_toolbar.h"

class Mpv;
class PrepatchedDocument;

class MpvWindowVst {
  public:
    // The toolbar band over the browser's pane and the panel side by side: the panel's
    // width and 250 more, which holds the default browser (240), the bar and some spare.
    static constexpr int32_t kToolbarHeight = MpvWindow::kToolbarHeight;
    static constexpr int32_t kPanelWidth = 587;
    static constexpr int32_t kPanelHeight = 433;
    static constexpr int32_t kWidth = kPanelWidth + 250;
    static constexpr int32_t kHeight = kToolbarHeight + kPanelHeight;
    // The window's own background (under the art, and all there is without it), and the
    // browser's pane until the browser fills it.
    static constexpr kel_gui::KelColor kBackground = kel_gui::kel_colors::kButtonFace;
    static constexpr kel_gui::KelColor kBrowserBackground = kel_gui::kel_colors::kWindow;
    // Sprite rows: the top strip, Panel A, the toolbar band.
    static constexpr int32_t kTopStripRow = 0;
    static constexpr int32_t kPanelARow = 1;
    static constexpr int32_t kToolbarBandRow = 47;
    static constexpr int32_t kTopStripHeight = 73;
    static constexpr int32_t kBrowserIconsRow = 40;

    // application: whose document the panel shows (null: the panel is the plain picture).
    explicit MpvWindowVst(std::unique_ptr<kel_gui::KelWindowSystem> system, Mpv* application = nullptr);
    ~MpvWindowVst();
    MpvWindowVst(const MpvWindowVst&) = delete;
    MpvWindowVst& operator=(const MpvWindowVst&) = delete;

    // Makes the window a child of the host's parent at (0, 0), shows it, presents the
    // first frame and joins the pump; false when the parent does not exist or the window
    // cannot be made.
    bool create(kel_gui::KelNativeId parent);
    bool alive() const;
    kel_gui::KelNativeId native_id() const;
    // Whether the window used the key (the window code and modifier word of vst_keys.h).
    bool key_down(uint32_t code, uint32_t modifiers);
    bool key_up(uint32_t code, uint32_t modifiers);

    // The size a window opened now takes (logical pixels): wider than the default when
    // the stored browser needs it. Reads the settings: the GUI lock's holder.
    static kel_gui::KelSize opening_size();
    kel_gui::KelSize size() const { return window_->size(); }
    // Takes a size back without asking the host (the host refused the new one).
    void restore_size(kel_gui::KelSize size) { window_->restore_size(size); }

    kel_gui::KelGui& gui() { return *gui_; }
    MpvWindow& window() { return *window_; }
    // The toolbar; null without art.
    PrepatchedPluginToolbar* toolbar() { return toolbar_; }
    // The current document's commands; null without our instrument's document.
    PrepatchedDocumentCommands* document_commands() { return document_commands_.get(); }
    // The process's pictures this window draws from; null when there are none.
    const MelloraProcessArt* art() const { return art_.get(); }
    // The instrument panel; null without art or without our instrument.
    MelloraPlayer* player() { return player_; }
    // The dialogs shown over the window once it is made; null before.
    MpvEditorDialogs* dialogs() { return dialogs_.get(); }
    // The library browser; null without our instrument's library.
    MpvBrowser* browser() { return browser_; }

    // --- the plug-in's menu and commands ---
    // Opens the plug-in's menu with its top-left at `at` (the window's coordinates);
    // false when nothing opened.
    bool open_plugin_menu(kel_gui::KelPoint at);
    // The end of the window's command chain; null before create().
    MpvPluginCommands* commands() { return commands_.get(); }

  private:
    // The instrument's control lock, tried around the window's pumps and ticks: the
    // browser shares the instrument's library connection, which the host's calls use
    // under that lock (framework/ui_timer_loop.h).
    class ControlGuard;
    void join_commands();
    bool create_browser(PrepatchedDocument* document);

    std::unique_ptr<kel_gui::KelWindowSystem> system_;
    std::unique_ptr<kel_gui::KelGui> gui_;
    std::unique_ptr<MpvWindow> window_;
    std::shared_ptr<const MelloraProcessArt> art_;
    // The window's parts, children of window_ (they leave it first).
    std::vector<std::unique_ptr<kel_gui::KelActiveRect>> parts_;
    Mpv* application_ = nullptr;
    std::unique_ptr<ControlGuard> guard_;
    MelloraPlayer* player_ = nullptr;
    MpvBrowser* browser_ = nullptr;
    PrepatchedPluginToolbar* toolbar_ = nullptr;
    std::unique_ptr<PrepatchedDocumentCommands> document_commands_;
    // Goes before the window: its dialogs are answered while the editor is still there.
    std::unique_ptr<MpvEditorDialogs> dialogs_;
    // The window's chain ends in it: the destructor lets the window go first.
    std::unique_ptr<MpvPluginCommands> commands_;
};
