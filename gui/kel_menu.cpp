/*
 * Builds popup menus and runs them on screen. Item texts are parsed for their label, hint and
 * mnemonic. Menus are assembled with accelerators and string-table lookups, laid out in columns,
 * and placed to fit the screen. The tracker opens one popup window per level: open lays out,
 * places and creates the first level, then grabs the pointer; handle_input finds the deepest level
 * under the pointer and highlights, opens submenus or activates; close tears the levels down and
 * only then tells the chosen callback. Painting happens when paint_pending finds dirty levels.
 */
#include "gui/kel_menu.h"

#include <algorithm>
#include <cctype>

#include "engine/report.h"
#include "gui/kel_gui.h"
#include "gui/kel_keys.h"

namespace kel_gui {

namespace {

// Logical pixels, shared by kel_layout_menu and paint_level: labels start kMarkColumn in from an
// item's left edge in both, so changing one constant moves layout and drawing together.
constexpr int32_t kItemHeight = 20;
constexpr int32_t kSeparatorHeight = 8;
constexpr int32_t kMarkColumn = 22;  // check marks and bullets
constexpr int32_t kArrowColumn = 18; // the submenu arrow
constexpr int32_t kHintGap = 24;
constexpr int32_t kBorder = 3;
constexpr int32_t kColumnBar = 3;
// Context-menu texts are cut to this many characters.
constexpr std::size_t kStringMax = 255;

// The label without "&" marks (the text before a tab), and where its mnemonic sits.
std::string parse_label(const std::string& text, int* mnemonic_at = nullptr) {
    // Only the text before the first tab counts. "&&" yields one "&", and a trailing lone "&"
    // stays as written. Only the first single "&x" records a mnemonic, as an index into the
    // output. Example: "Save &As\tCtrl+A" gives "Save As" with the mnemonic at 5.
    const std::string head = text.substr(0, text.find('\t'));
    std::string out;
    if (mnemonic_at) *mnemonic_at = -1;
    for (std::size_t i = 0; i < head.size(); ++i) {
        if (head[i] == '&' && i + 1 < head.size()) {
            ++i;
            if (head[i] != '&' && mnemonic_at && *mnemonic_at < 0)
                *mnemonic_at = static_cast<int>(out.size());
        }
        out += head[i];
    }
    return out;
}

// Rounds a measured width up to whole pixels by truncation: 40.2 gives 41 and 40.0 stays 40, while
// a fraction under 0.001 is dropped.
int32_t ceil_px(double v) {
    return static_cast<int32_t>(v + 0.999);
}

// Depth-first search in item order, returning the first match. An item with a submenu is only
// searched inside, so its own id never matches, and separators are skipped.
KelMenuItem* find_in(std::vector<KelMenuItem>& items, int id) {
    for (KelMenuItem& item : items) {
        if (item.has_submenu) {
            if (KelMenuItem* found = find_in(item.submenu, id)) return found;
        } else if (!item.separator() && item.id == id) {
            return &item;
        }
    }
    return nullptr;
}

} // namespace

// --- items and menus ---

std::string KelMenuItem::label() const {
    return parse_label(text);
}

// Everything after the first tab, including any further tabs.
std::string KelMenuItem::hint() const {
    const std::size_t tab = text.find('\t');
    return tab == std::string::npos ? std::string() : text.substr(tab + 1);
}

// The index from parse_label points into the stripped label. A mark before a character that is no
// letter or digit (such as "&-") yields 0.
char KelMenuItem::mnemonic() const {
    int at = -1;
    const std::string l = parse_label(text, &at);
    if (at < 0) return 0;
    const unsigned char c = static_cast<unsigned char>(l[static_cast<std::size_t>(at)]);
    return std::isalnum(c) ? static_cast<char>(std::toupper(c)) : 0;
}

// On failure, neither the menu nor the bar changes. The hint keeps the shortcut's case as given,
// while the accelerator stores it upper-cased: 's' shows "\tCtrl+s" and binds 'S' with
// kModControl. A negative position appends, and one past the end is clamped to the end.
bool KelMenu::insert(int position, const std::string& text, int id, char shortcut, KelMenuBar* bar,
                     bool new_column) {
    KelMenuItem item;
    item.text = text;
    item.id = id;
    item.new_column = new_column;
    if (shortcut) {
        if (!bar || !std::isalnum(static_cast<unsigned char>(shortcut))) {
            KEL_ERROR("Menu insertion error.\n");
            return false;
        }
        item.text = text + "\tCtrl+" + shortcut;
        const uint32_t key = static_cast<uint32_t>(std::toupper(static_cast<unsigned char>(shortcut)));
        bar->accelerators.push_back({key, kModControl, id});
    }
    const std::size_t at =
        position < 0 ? items_.size() : std::min(items_.size(), static_cast<std::size_t>(position));
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
    return true;
}

// The submenu's items are copied now, so later changes to `submenu` do not reach this menu. The
// call never fails.
bool KelMenu::insert_submenu(int position, const std::string& text, const KelMenu& submenu) {
    KelMenuItem item;
    item.text = text;
    item.has_submenu = true;
    item.submenu = submenu.items();
    const std::size_t at =
        position < 0 ? items_.size() : std::min(items_.size(), static_cast<std::size_t>(position));
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
    return true;
}

KelMenuItem* KelMenu::find(int id) {
    return find_in(items_, id);
}

// An index out of range, or an item without a submenu, yields an empty menu. The result is a copy.
KelMenu KelMenu::submenu(int position) const {
    KelMenu out;
    if (position >= 0 && position < count() && items_[static_cast<std::size_t>(position)].has_submenu)
        out.items_ = items_[static_cast<std::size_t>(position)].submenu;
    return out;
}

// When both tables hold an id, the context-menu text wins.
const std::string* KelMenuBar::lookup(int id) const {
    if (auto it = context_strings.find(id); it != context_strings.end()) return &it->second;
    if (auto it = accelerator_strings.find(id); it != accelerator_strings.end()) return &it->second;
    return nullptr;
}

// Modifiers must match exactly, and the first matching accelerator in insertion order wins.
int KelMenuBar::accelerator_for(uint32_t key, uint32_t modifiers) const {
    // A letter is its key whatever the case: the host hands Control+O on as "o".
    if (key >= 'a' && key <= 'z') key = key - 'a' + 'A';
    for (const KelAccelerator& a : accelerators)
        if (a.key == key && a.modifiers == modifiers) return a.command;
    return 0;
}

// `out` is reset first and stays partly filled when an unknown id below kFirstAnonymousCommand
// stops the build. An empty id list also answers false. insert without a shortcut cannot fail
// here.
bool KelMenuBar::context_menu(const std::vector<int>& ids, KelMenu& out) const {
    out = KelMenu();
    for (int id : ids) {
        const std::string* text = lookup(id);
        if (!text && id < kFirstAnonymousCommand) return false;
        out.insert(out.count(), text ? text->substr(0, kStringMax) : std::string("N/A"), id);
    }
    return out.count() > 0;
}

// --- layout ---

KelMenuLayout kel_layout_menu(const std::vector<KelMenuItem>& items) {
    // Items are cut into columns at each new_column item; that flag on the first item has no
    // effect, because `end` starts past it. A column's width is the mark column, the widest label,
    // the hint gap with the widest hint (when any item has one) and the arrow column. Example:
    // labels 60 and hints 40 give 22+60+24+40+18 = 164.
    KelMenuLayout layout;
    layout.items.resize(items.size());
    layout.hint_x.resize(items.size());
    int32_t x = kBorder, total_height = 0;
    std::size_t first = 0;
    while (first < items.size()) {
        std::size_t end = first + 1;
        while (end < items.size() && !items[end].new_column)
            ++end;
        int32_t label_w = 0, hint_w = 0, y = kBorder;
        for (std::size_t i = first; i < end; ++i) {
            if (items[i].separator()) continue;
            label_w = std::max(label_w, ceil_px(kel_measure_text(items[i].label()).width));
            const std::string h = items[i].hint();
            if (!h.empty()) hint_w = std::max(hint_w, ceil_px(kel_measure_text(h).width));
        }
        const int32_t width = kMarkColumn + label_w + (hint_w ? kHintGap + hint_w : 0) + kArrowColumn;
        for (std::size_t i = first; i < end; ++i) {
            const int32_t h = items[i].separator() ? kSeparatorHeight : kItemHeight;
            layout.items[i] = {x, y, x + width, y + h};
            layout.hint_x[i] = x + kMarkColumn + label_w + kHintGap;
            y += h;
        }
        // The level is as tall as its tallest column. With two columns of 164 and 100, the width
        // becomes 3+164+3+100+3 = 273.
        total_height = std::max(total_height, y + kBorder);
        x += width;
        first = end;
        if (first < items.size()) x += kColumnBar;
    }
    // An empty item list still yields a level of two borders' height.
    layout.size = {x + kBorder, std::max(total_height, 2 * kBorder)};
    return layout;
}

// Overflowing on the right puts the right edge at flip_x, and overflowing at the bottom puts the
// bottom at flip_bottom. The clamp runs min before max, so on a screen too small the left and top
// edges win. Example: screen right 1024, anchor x 900, width 200, flip_x 700 gives x 500.
KelPoint kel_place_menu(KelSize size, KelPoint anchor, int32_t flip_x, int32_t flip_bottom,
                        const KelRect& screen) {
    int32_t x = anchor.x, y = anchor.y;
    if (x + size.width > screen.right) x = flip_x - size.width;
    if (y + size.height > screen.bottom) y = flip_bottom - size.height;
    x = std::max(screen.left, std::min(x, screen.right - size.width));
    y = std::max(screen.top, std::min(y, screen.bottom - size.height));
    return {x, y};
}

// --- the tracker ---

class KelMenuTracker::LevelSink : public KelEventSink {
  public:
    LevelSink(KelMenuTracker& tracker, Level& level) : tracker_(tracker), level_(level) {}
    void handle_event(const KelEvent& event) override;
    void paint_pending() override;

  private:
    KelMenuTracker& tracker_;
    Level& level_;
};

// rect is in logical screen pixels; picture holds the device-scale pixels last drawn. The Level
// sits behind a unique_ptr, so the sink's reference stays valid as levels_ grows.
struct KelMenuTracker::Level {
    std::vector<KelMenuItem> items;
    KelMenuLayout layout;
    KelRect rect; // on the screen
    std::unique_ptr<KelNativeWindow> native;
    KelNativeId id = 0;
    std::vector<uint32_t> picture;
    int highlighted = -1;
    bool dirty = true;
    std::unique_ptr<LevelSink> sink;
};

void KelMenuTracker::LevelSink::handle_event(const KelEvent& event) {
    if (event.type == KelEventType::Expose) level_.dirty = true;
    if (event.type == KelEventType::Destroyed) tracker_.close(0);
}

void KelMenuTracker::LevelSink::paint_pending() {
    tracker_.paint_level(level_);
}

KelMenuTracker::KelMenuTracker(KelGui& gui) : gui_(gui) {}

// Clearing chosen_ first means that closing during destruction calls no one.
KelMenuTracker::~KelMenuTracker() {
    chosen_ = nullptr;
    close(0);
}

// Divides by the scale (1 or 2), rounding toward negative infinity so that points left of or above
// the origin map consistently: at scale 2, 5 gives 2, -1 gives -1 and -3 gives -2.
KelPoint KelMenuTracker::to_logical(KelPoint p) const {
    const int32_t s = std::clamp(gui_.system().scale(), 1, 2);
    return {p.x >= 0 ? p.x / s : -((-p.x + s - 1) / s), p.y >= 0 ? p.y / s : -((-p.y + s - 1) / s)};
}

bool KelMenuTracker::open(const KelMenu& menu, KelPoint screen_point, const void* owner,
                          std::function<void(int)> chosen) {
    // A menu already open is closed as cancelled, so its callback hears 0.
    if (is_open()) close(0);
    if (menu.items().empty()) return false;
    // The point is both the anchor and the flip point, so a menu that overflows ends at the point
    // instead.
    if (!open_level(menu.items(), screen_point, screen_point.x, screen_point.y)) return false;
    chosen_ = std::move(chosen);
    owner_ = owner;
    // Unarmed, the release of the press that opened the menu will not choose an item.
    armed_ = false;
    open_point_ = screen_point;
    // A failed grab is only recorded in grabbed_; the menu still opens.
    grabbed_ = levels_[0]->native->grab_pointer();
    return true;
}

bool KelMenuTracker::open_level(const std::vector<KelMenuItem>& items, KelPoint anchor, int32_t flip_x,
                                int32_t flip_bottom) {
    auto level = std::make_unique<Level>();
    level->items = items;
    level->layout = kel_layout_menu(items);
    // The screen rectangle is brought to logical pixels for placement, and the window's rectangle
    // is scaled back to device pixels.
    const int32_t s = std::clamp(gui_.system().scale(), 1, 2);
    const KelRect sr = gui_.system().screen_rect();
    const KelRect screen{sr.left / s, sr.top / s, sr.right / s, sr.bottom / s};
    const KelPoint at = kel_place_menu(level->layout.size, anchor, flip_x, flip_bottom, screen);
    level->rect = {at.x, at.y, at.x + level->layout.size.width, at.y + level->layout.size.height};
    level->native = gui_.system().create_window(
        KelWindowKind::Popup, 0,
        {level->rect.left * s, level->rect.top * s, level->rect.right * s, level->rect.bottom * s});
    // On failure nothing is pushed or registered, so levels_ is unchanged.
    if (!level->native) return false;
    level->id = level->native->id();
    level->sink = std::make_unique<LevelSink>(*this, *level);
    gui_.add_sink(level->id, level->sink.get());
    level->native->show(true);
    levels_.push_back(std::move(level));
    return true;
}

// Keeps levels 0 through `level`; -1 removes them all. Each sink is removed from the GUI before
// its level, window and sink are destroyed.
void KelMenuTracker::close_levels_after(int level) {
    while (static_cast<int>(levels_.size()) > level + 1) {
        Level& l = *levels_.back();
        gui_.remove_sink(l.id);
        levels_.pop_back();
    }
}

// Does nothing when no level is open.
void KelMenuTracker::close(int command) {
    if (levels_.empty()) return;
    // A level the server already destroyed holds no grab and takes no more calls.
    if (grabbed_ && levels_[0]->native->alive()) levels_[0]->native->release_pointer();
    grabbed_ = false;
    close_levels_after(-1);
    owner_ = nullptr;
    // The callback is moved out and chosen_ cleared before the call, so a callback that opens a
    // new menu keeps that menu's callback.
    std::function<void(int)> told = std::move(chosen_);
    chosen_ = nullptr;
    if (told) told(command); // after the grab is gone: the command may open a dialog
}

// Clearing chosen_ makes the close silent; a menu with another owner is left open.
void KelMenuTracker::close_for(const void* owner) {
    if (!is_open() || owner_ != owner) return;
    chosen_ = nullptr;
    close(0);
}

// Searches from the deepest level down, since a submenu may overlap its parent. Any point inside a
// level answers true, with item -1 on its border or column gaps. Item rectangles are relative to
// the level.
bool KelMenuTracker::find_item(KelPoint screen, int& level, int& item) const {
    for (int l = static_cast<int>(levels_.size()) - 1; l >= 0; --l) {
        const Level& lv = *levels_[static_cast<std::size_t>(l)];
        if (!kel_contains(lv.rect, screen)) continue;
        level = l;
        item = -1;
        const KelPoint in{screen.x - lv.rect.left, screen.y - lv.rect.top};
        for (std::size_t i = 0; i < lv.layout.items.size(); ++i)
            if (kel_contains(lv.layout.items[i], in)) item = static_cast<int>(i);
        return true;
    }
    return false;
}

// Marks the level for repaint only on a real change.
void KelMenuTracker::highlight(int level, int item) {
    Level& l = *levels_[static_cast<std::size_t>(level)];
    if (l.highlighted == item) return;
    l.highlighted = item;
    l.dirty = true;
}

void KelMenuTracker::open_submenu(int level, int item, bool highlight_first) {
    // Deeper levels close even when the item turns out to have no submenu.
    close_levels_after(level);
    const Level& parent = *levels_[static_cast<std::size_t>(level)];
    const KelMenuItem& it = parent.items[static_cast<std::size_t>(item)];
    if (!it.has_submenu || !it.enabled || it.submenu.empty()) return;
    const KelRect r =
        kel_offset(parent.layout.items[static_cast<std::size_t>(item)], parent.rect.left, parent.rect.top);
    // The submenu goes to the parent's right, overlapping by a border, with its first item level
    // with this one. When it does not fit, it flips so that its right edge overlaps the parent's
    // left and its bottom meets the item's bottom.
    if (!open_level(it.submenu, {parent.rect.right - kBorder, r.top - kBorder}, parent.rect.left + kBorder,
                    r.bottom + kBorder))
        return;
    // Used for the keyboard: from no highlight, move_highlight(1) on the new deepest level lands
    // on its first item that is not a separator.
    if (highlight_first) {
        highlight(level + 1, -1);
        move_highlight(1);
    }
}

// Separators and disabled items do nothing. A submenu item opens its submenu with the first item
// highlighted; any other item closes the menu with its id.
void KelMenuTracker::activate(int level, int item) {
    const KelMenuItem& it = levels_[static_cast<std::size_t>(level)]->items[static_cast<std::size_t>(item)];
    if (it.separator() || !it.enabled) return;
    if (it.has_submenu) {
        open_submenu(level, item, true);
        return;
    }
    close(it.id);
}

// Acts on the deepest level only and wraps around: with 5 items, a step of 1 from item 4 lands on
// 0. From no highlight, down picks the first and up the last. Disabled items can be highlighted,
// and a level of only separators keeps its highlight.
void KelMenuTracker::move_highlight(int step) {
    Level& l = *levels_.back();
    const int n = static_cast<int>(l.items.size());
    int i = l.highlighted;
    for (int tries = 0; tries < n; ++tries) {
        i = i < 0 ? (step > 0 ? 0 : n - 1) : (i + step + n) % n;
        if (!l.items[static_cast<std::size_t>(i)].separator()) {
            highlight(static_cast<int>(levels_.size()) - 1, i);
            return;
        }
    }
}

// While open, every event is taken. Event positions are root points, brought to logical pixels
// before the search.
bool KelMenuTracker::handle_input(const KelEvent& event) {
    if (levels_.empty()) return false;
    const KelPoint p = to_logical(event.root_point);
    int level = -1, item = -1;
    switch (event.type) {
    case KelEventType::Motion:
        // Any movement away from the opening point arms the release.
        if (p.x != open_point_.x || p.y != open_point_.y) armed_ = true;
        if (find_item(p, level, item)) {
            highlight(level, item);
            if (item >= 0) {
                const KelMenuItem& it =
                    levels_[static_cast<std::size_t>(level)]->items[static_cast<std::size_t>(item)];
                // Hovering a plain item closes deeper levels, whereas the border (item -1) only
                // clears the highlight and leaves submenus open. Outside every level, nothing
                // changes.
                if (it.has_submenu)
                    open_submenu(level, item, false);
                else
                    close_levels_after(level);
            }
        }
        break;
    case KelEventType::ButtonDown:
        if (!find_item(p, level, item)) {
            close(0); // a press outside every level cancels, and goes nowhere else
            break;
        }
        armed_ = true;
        if (item >= 0 &&
            levels_[static_cast<std::size_t>(level)]->items[static_cast<std::size_t>(item)].has_submenu)
            open_submenu(level, item, false);
        break;
    // Releasing over a submenu item chooses nothing; activate still refuses disabled items.
    case KelEventType::ButtonUp:
        // The release of the press that opened the menu chooses nothing.
        if (!armed_) break;
        if (find_item(p, level, item) && item >= 0) {
            const KelMenuItem& it =
                levels_[static_cast<std::size_t>(level)]->items[static_cast<std::size_t>(item)];
            if (!it.has_submenu) activate(level, item);
        }
        break;
    case KelEventType::KeyDown: {
        // Keys act on the deepest level only.
        const int last = static_cast<int>(levels_.size()) - 1;
        Level& l = *levels_.back();
        switch (event.key) {
        case kKeyUp:
            move_highlight(-1);
            break;
        case kKeyDown:
            move_highlight(1);
            break;
        case kKeyRight:
            if (l.highlighted >= 0 && l.items[static_cast<std::size_t>(l.highlighted)].has_submenu)
                open_submenu(last, l.highlighted, true);
            break;
        // At the top level, Left does nothing and Escape cancels the whole menu.
        case kKeyLeft:
            if (last > 0) close_levels_after(last - 1);
            break;
        case kKeyEscape:
            if (last > 0)
                close_levels_after(last - 1);
            else
                close(0);
            break;
        case kKeyEnter:
        case kKeySpace:
            if (l.highlighted >= 0) activate(last, l.highlighted);
            break;
        default:
            // Only digits and upper-case letters are compared with the upper-case mnemonic, and
            // the first match wins. The loop stops at once because activate may have closed every
            // level, freeing `l`.
            if ((event.key >= '0' && event.key <= '9') || (event.key >= 'A' && event.key <= 'Z')) {
                for (std::size_t i = 0; i < l.items.size(); ++i)
                    if (static_cast<uint32_t>(static_cast<unsigned char>(l.items[i].mnemonic())) ==
                        event.key) {
                        highlight(last, static_cast<int>(i));
                        activate(last, static_cast<int>(i));
                        break;
                    }
            }
            break;
        }
        break;
    }
    default:
        break;
    }
    return true;
}

void KelMenuTracker::paint_pending() {
    for (auto& l : levels_)
        paint_level(*l);
}

// Cleared before drawing, so an Expose during drawing asks for another paint. The canvas draws in
// logical coordinates at scale s into w×h device pixels of four bytes each, and the whole level is
// presented every time.
void KelMenuTracker::paint_level(Level& l) {
    if (!l.dirty || !l.native) return;
    l.dirty = false;
    const int32_t s = std::clamp(gui_.system().scale(), 1, 2);
    const int32_t w = l.rect.width() * s, h = l.rect.height() * s;
    l.picture.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0u);
    {
        KelCanvas c(l.picture.data(), w, h, w * 4, s);
        const KelRect all{0, 0, l.rect.width(), l.rect.height()};
        c.fill_rect(all, kel_colors::kButtonFace);
        c.frame_rect(all, kel_colors::kDarkShadow);
        c.frame_rect({1, 1, all.right - 1, all.bottom - 1}, kel_colors::kLight);
        for (std::size_t i = 0; i < l.items.size(); ++i) {
            const KelMenuItem& it = l.items[i];
            const KelRect r = l.layout.items[i];
            // The column bar is drawn in the kColumnBar gap to the left of the column's first
            // item.
            if (it.new_column && i > 0)
                c.line(r.left - 1.5, kBorder, r.left - 1.5, all.bottom - kBorder, kel_colors::kShadow);
            if (it.separator()) {
                // A separator is a shadow line above a light line at the item's middle.
                const double y = (r.top + r.bottom) / 2;
                c.line(r.left + 2, y - 0.5, r.right - 2, y - 0.5, kel_colors::kShadow);
                c.line(r.left + 2, y + 0.5, r.right - 2, y + 0.5, kel_colors::kLight);
                continue;
            }
            const bool hl = static_cast<int>(i) == l.highlighted;
            if (hl) c.fill_rect(r, kel_colors::kHighlight);
            const KelColor ink = !it.enabled ? kel_colors::kGrayText
                                 : hl        ? kel_colors::kHighlightText
                                             : kel_colors::kWindowText;
            int mn = -1;
            const std::string label = parse_label(it.text, &mn);
            const KelTextExtent e = c.measure(label);
            // Centres the text vertically: height 20, ascent 13 and descent 3 put the baseline at
            // top + 15.
            const double base = r.top + (r.height() + e.ascent - e.descent) / 2;
            const double x = r.left + kMarkColumn;
            c.text(x, base, label, ink);
            if (mn >= 0) {
                // The underline spans the mnemonic character alone, from the label's width before
                // it to the width including it, 1.5 pixels below the baseline.
                const double from = x + c.measure(label.substr(0, static_cast<std::size_t>(mn))).width;
                const double to = x + c.measure(label.substr(0, static_cast<std::size_t>(mn) + 1)).width;
                c.line(from, base + 1.5, to, base + 1.5, ink);
            }
            const std::string hint = it.hint();
            if (!hint.empty()) c.text(l.layout.hint_x[i], base, hint, ink);
            const double cy = (r.top + r.bottom) / 2.0;
            // Checks and bullets sit in the mark column, centred near x + 11.
            if (it.checked) {
                if (it.radio_style) {
                    c.fill_circle(r.left + 11, cy, 3.0, ink);
                } else {
                    c.line(r.left + 7, cy, r.left + 10, cy + 3, ink, 2.0);
                    c.line(r.left + 10, cy + 3, r.left + 15, cy - 3, ink, 2.0);
                }
            }
            if (it.has_submenu) {
                const int32_t ax = r.right - 10, ay = (r.top + r.bottom) / 2;
                const KelPoint arrow[3] = {{ax - 2, ay - 4}, {ax - 2, ay + 4}, {ax + 2, ay}};
                c.fill_polygon(arrow, 3, ink);
            }
        }
    }
    l.native->present({l.picture.data(), w, h, w * 4}, {{0, 0, w, h}});
}

// These accessors do not check `level`, which must be below level_count().
const std::vector<KelMenuItem>& KelMenuTracker::level_items(int level) const {
    return levels_[static_cast<std::size_t>(level)]->items;
}

KelRect KelMenuTracker::level_rect(int level) const {
    return levels_[static_cast<std::size_t>(level)]->rect;
}

int KelMenuTracker::highlighted(int level) const {
    return levels_[static_cast<std::size_t>(level)]->highlighted;
}

KelNativeWindow* KelMenuTracker::level_window(int level) const {
    return levels_[static_cast<std::size_t>(level)]->native.get();
}

} // namespace kel_gui
