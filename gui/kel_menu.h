#pragma once
// Popup menus as data (items, submenus, accelerators, string tables) and the tracker that
// shows them: override-redirect windows drawn by us, one per open level, with the
// pointer grabbed by the first level until the menu closes.
//
// Item texts may hold "&" before a mnemonic letter ("&&" for an ampersand) and, after a
// tab, the hint of the item's shortcut ("Copy\tCtrl+C").
//
// Threads: the interface thread (the one holding the GUI lock) only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gui/kel_canvas.h"
#include "gui/window_system.h"

namespace kel_gui {

class KelGui;
class KelEventSink;

struct KelMenuItem {
    std::string text; // "-" or empty: a separator
    int id = 0;
    bool enabled = true;
    bool checked = false;
    bool radio_style = false; // a checked item shows a bullet rather than a tick
    bool new_column = false;  // starts a new column, with a bar before it
    bool has_submenu = false;
    std::vector<KelMenuItem> submenu;

    bool separator() const { return !has_submenu && (text.empty() || text == "-"); }
    // The text without "&" marks and without the hint.
    std::string label() const;
    // The part after the tab, empty without one.
    std::string hint() const;
    // The upper-case mnemonic letter or digit, 0 without one.
    char mnemonic() const;
};

struct KelAccelerator {
    uint32_t key = 0;       // toolkit key code
    uint32_t modifiers = 0; // bit 0 Control, bit 1 Shift
    int command = 0;
};

class KelMenuBar;

class KelMenu {
  public:
    // Inserts at position (clamped to the end); text "-" or empty makes a separator. A
    // shortcut character shows "<text>\tCtrl+<c>" and adds Control+<c> for the command
    // to the bar's accelerators. False (with "Menu insertion error.\n" reported) when the
    // item cannot be made: a shortcut that is no letter or digit, or one without a bar.
    bool insert(int position, const std::string& text, int id, char shortcut = 0, KelMenuBar* bar = nullptr,
                bool new_column = false);
    bool insert_submenu(int position, const std::string& text, const KelMenu& submenu);
    int count() const { return static_cast<int>(items_.size()); }
    KelMenuItem& item(int i) { return items_[static_cast<std::size_t>(i)]; }
    const KelMenuItem& item(int i) const { return items_[static_cast<std::size_t>(i)]; }
    std::vector<KelMenuItem>& items() { return items_; }
    const std::vector<KelMenuItem>& items() const { return items_; }
    // The item with a command id, searched through submenus; null when none.
    KelMenuItem* find(int id);
    // A submenu of this menu as a menu of its own (a menu resource's part).
    KelMenu submenu(int position) const;

  private:
    std::vector<KelMenuItem> items_;
};

// What a window's menus draw on: the string tables for command ids (the context-menu
// table first, then the accelerator table), the accelerators and named menu resources.
class KelMenuBar {
  public:
    std::map<int, std::string> context_strings;
    std::map<int, std::string> accelerator_strings;
    std::vector<KelAccelerator> accelerators;
    std::map<std::string, KelMenu> menus;

    // The text of a command id; null when neither table holds it.
    const std::string* lookup(int id) const;
    // The command of a key with its modifiers; 0 when none.
    int accelerator_for(uint32_t key, uint32_t modifiers) const;
    // Builds a context menu from a list of command ids: an id without a text cancels the
    // menu (false) below 30000 and shows "N/A" from 30000 on.
    bool context_menu(const std::vector<int>& ids, KelMenu& out) const;
};

constexpr int kFirstAnonymousCommand = 30000;

// Layout of one open level, in logical pixels of the screen.
struct KelMenuLayout {
    KelSize size;
    std::vector<KelRect> items;  // each item's rectangle inside the level
    std::vector<int32_t> hint_x; // where each item's hint starts
};

KelMenuLayout kel_layout_menu(const std::vector<KelMenuItem>& items);
// Where a level of `size` goes: at `anchor` (its top-left) when it fits, else flipped to
// the other side of `flip` (the point itself, or the parent item's left edge), and always
// inside the screen.
KelPoint kel_place_menu(KelSize size, KelPoint anchor, int32_t flip_x, int32_t flip_bottom,
                        const KelRect& screen);

class KelMenuTracker {
  public:
    explicit KelMenuTracker(KelGui& gui);
    ~KelMenuTracker();

    // Opens a menu with its top-left at screen_point (logical pixels). chosen gets the
    // command (0 when the menu was cancelled). owner: whom the menu belongs to, so that
    // its closing can close it silently. False when the menu is empty or no window
    // could be made.
    bool open(const KelMenu& menu, KelPoint screen_point, const void* owner, std::function<void(int)> chosen);
    bool is_open() const { return !levels_.empty(); }
    // Closes every level and releases the grab; chosen hears the command, 0 on cancel.
    void close(int command = 0);
    // Closes without a word to chosen when the menu belongs to owner (its window closes).
    void close_for(const void* owner);
    // Input while open: true when the menu took it (it takes every input event).
    bool handle_input(const KelEvent& event);
    void paint_pending();

    // What is shown, for tests and the benchmark.
    int level_count() const { return static_cast<int>(levels_.size()); }
    const std::vector<KelMenuItem>& level_items(int level) const;
    KelRect level_rect(int level) const; // on the screen, logical pixels
    int highlighted(int level) const;
    KelNativeWindow* level_window(int level) const;
    bool grabbed() const { return grabbed_; }

  private:
    struct Level;
    class LevelSink;
    bool open_level(const std::vector<KelMenuItem>& items, KelPoint anchor, int32_t flip_x,
                    int32_t flip_bottom);
    void open_submenu(int level, int item, bool highlight_first);
    void close_levels_after(int level);
    void highlight(int level, int item);
    void activate(int level, int item);
    void move_highlight(int step);
    bool find_item(KelPoint screen, int& level, int& item) const;
    void paint_level(Level& level);
    KelPoint to_logical(KelPoint p) const;

    KelGui& gui_;
    std::vector<std::unique_ptr<Level>> levels_;
    std::function<void(int)> chosen_;
    const void* owner_ = nullptr;
    bool grabbed_ = false;
    bool armed_ = false; // a release chooses only after the pointer moved or pressed in the menu
    KelPoint open_point_;
};

} // namespace kel_gui
