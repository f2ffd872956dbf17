#pragma once
// The application's main window as the toolkit sees it: a toolbar band across the top and,
// below it, the library browser's pane and the synth pane side by side with a bar between
// them that the user drags. It keeps the window's width and the browser's width
// consistent (a drag grows or shrinks the window with the bar, so the instrument panel
// keeps its place and is never cut), stores the browser's width in the settings when a
// drag ends or the browser is hidden, routes the toolbar's and the menus' commands to the
// current document's interface or to its own handlers, and runs one periodic tick at the
// user's "Responsiveness" for everything that follows other threads (the panel first,
// with its parameter queue, then the toolbar and the other readers).
//
// The synth pane starts right after the bar: a shown browser of width p puts the bar at
// p - 3 and the synth pane at p + 3; a hidden one leaves the bar at the left edge, where
// it can be dragged out again, and the synth pane at 6. The panel sits at the synth
// pane's left edge; what the pane has beyond the panel shows the window's background.
//
// Threads: the interface thread (the GUI lock's holder) only, as every toolkit window.
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "gui/kel_panes.h"
#include "gui/kel_window.h"

class MpvBrowser;

class MpvWindow : public kel_gui::KelWindow {
  public:
    static constexpr int32_t kToolbarHeight = 29;
    static constexpr int32_t kBarWidth = 6;
    static constexpr int32_t kBrowserMinimum = 80;
    static constexpr int32_t kSynthMinimum = 200;
    enum Command : int { kShowHideBrowser = 50200, kLocateInBrowser = 50205 };

    // Where the synth pane starts beside a browser of this width (0 or less: hidden).
    static int32_t synth_left(int32_t browser_width);
    // The window's width at open: `base`, widened so that a panel of `panel_width` fits
    // beside a browser as wide as `stored_browser` (negative: hidden).
    static int32_t opening_width(int32_t stored_browser, int32_t panel_width, int32_t base);
    // The tick period of a window opened now: the stored responsiveness's.
    static int32_t stored_period_ms();

    explicit MpvWindow(kel_gui::KelGui& gui);
    ~MpvWindow() override;

    // Makes the native window and the frame below the toolbar: the browser's pane as wide
    // as the stored setting, the bar and the synth pane, which must hold a panel of
    // `panel`. False when the native window cannot be made.
    bool create_frame(const kel_gui::KelWindowCreate& how, kel_gui::KelSize panel);
    // The toolbar, a child of this window made by the flavour: placed at the top, as wide
    // as the window.
    void set_toolbar(kel_gui::KelActiveRect* toolbar);
    // Where the browser goes; empty until the browser exists.
    kel_gui::KelActiveRect* browser_pane() const { return browser_; }
    // The library browser, a child of browser_pane() that fills it; null: none.
    void set_browser(MpvBrowser* browser);
    MpvBrowser* browser() const { return library_; }
    // The current preset's tree node (0: none), for Locate in Browser.
    std::function<int()> current_preset_node;
    // Opens a library node in the document (the browser's Open); unset: nothing opens.
    std::function<void(int node)> open_node;
    // The parent of the instrument panel, placed at its (0, 0).
    kel_gui::KelActiveRect* synth_pane() const { return synth_; }
    kel_gui::KelSplitter* splitter() const { return splitter_; }
    bool browser_shown() const { return splitter_ && splitter_->first_shown(); }
    // 0 while hidden.
    int32_t browser_width() const { return browser_shown() ? splitter_->split() : 0; }

    // Takes a size back that the host would not give the frame: the bar gives way so that
    // the panel keeps its width when it can.
    void restore_size(kel_gui::KelSize size);

    // Hides the browser (its width is kept in the settings, negated) or shows it again
    // at the kept width; the window keeps its size.
    void toggle_browser();

    // The current document's user interface: the commands it answers for go to it.
    void set_document_handler(KelCommandHandler* handler) { document_ = handler; }
    // The toolbar's menu button: the plug-in's menu at p (this window's coordinates).
    virtual void open_plugin_menu(kel_gui::KelPoint p);
    std::function<void(kel_gui::KelPoint)> plugin_menu;
    // The user's drag changed the window's size: the host's frame should follow.
    std::function<void(kel_gui::KelSize)> on_user_resize;

    // Work for every tick, run in the order added, after the panel's own (the panel
    // registers with the window's timer before these).
    void add_tick(std::function<void()> work) { ticks_.push_back(std::move(work)); }
    // Starts the window's tick; from then on `ticks` run at the window's period.
    void start_ticks();
    // One tick's work now (tests, benchmarks).
    void run_ticks();

    bool do_command(int id, std::string_view text1 = {}, std::string_view text2 = {},
                    std::string_view text3 = {}) override;
    bool query_command_status(int id, KelCommandStatus& status) override;
    bool do_custom_command(KelCustomCommand& command) override;
    bool notify(const kel_gui::KelNotification& record) override;
    void layout() override;
    void timer_call(KelTimerCallback& timer) override;

  private:
    struct Drag {
        bool active = false;
        int32_t split_at_press = 0;
        int32_t synth_width = 0; // the synth pane's width, kept through the drag
        int32_t moved = 0;
    };
    void drag_begin();
    void drag_moved(int32_t dx);
    void drag_ended(int32_t total);
    // The split a drag moved to, as the bar will take it (the window follows, so the
    // far end never limits it).
    int32_t dragged_split(int32_t total) const;
    void store_browser_width(int32_t split, int32_t before);

    kel_gui::KelActiveRect* toolbar_ = nullptr;
    kel_gui::KelActiveRect* panel_area_ = nullptr; // the "Window Panel"
    kel_gui::KelActiveRect* browser_ = nullptr;
    MpvBrowser* library_ = nullptr;
    kel_gui::KelActiveRect* synth_ = nullptr;
    kel_gui::KelSplitter* splitter_ = nullptr;
    std::vector<std::unique_ptr<kel_gui::KelActiveRect>> owned_;
    kel_gui::KelSize panel_;
    KelCommandHandler* document_ = nullptr;
    std::vector<std::function<void()>> ticks_;
    Drag drag_;
    bool answering_ = false; // a status query is being answered
};
