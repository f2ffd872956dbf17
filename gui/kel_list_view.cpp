/*
 * Shows rows of string cells in columns under an optional header and keeps a selection on them.
 * rows_ holds each row's cells, datum, selection flag, indent and dimming. focus_ and anchor_ are
 * row indices that add_row, sort_by and clear_rows adjust as rows move. Clicks and keys change the
 * flags through click_row, key_down and select_range, then selection_changed repaints and tells
 * the parent and the callback. The header sorts by a column with kel_cell_less, or sizes a column
 * when pressed near its right edge, holding the capture until the release.
 */
#include "gui/kel_list_view.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "gui/kel_control.h"
#include "gui/kel_keys.h"
#include "gui/kel_row_selection.h"
#include "gui/kel_widgets.h"
#include "gui/kel_window.h"

namespace kel_gui {

namespace {

// Shared empty string, so that accessors can return a reference that stays valid for missing rows
// and cells.
const std::string kEmpty;

bool as_number(const std::string& s, double& v) {
    const char* b = s.data();
    const char* e = s.data() + s.size();
    while (b < e && *b == ' ')
        ++b;
    const auto r = std::from_chars(b, e, v);
    // Leading spaces are skipped, and the rest must all be one number: " 12" gives 12, while "9a",
    // "" and "   " are text.
    return r.ec == std::errc() && b != e && r.ptr == e; // "9a" is text, not 9
}

} // namespace

bool kel_cell_less(const std::string& a, const std::string& b) {
    double x = 0, y = 0;
    // Two numbers that differ compare by value, so "9" sorts before "10". Equal numbers such as
    // "2" and "2.0", and any pair with text, compare as strings.
    if (as_number(a, x) && as_number(b, y) && x != y) return x < y;
    return a < b;
}

bool KelListView::create(KelActiveRect* parent, const KelRectCreate& how, bool multi_select) {
    if (!KelActiveRect::create(parent, how)) return false;
    multi_ = multi_select;
    set_focusable(true);
    set_background(KelBackground::Window);
    update_range();
    return true;
}

void KelListView::set_columns(std::vector<Column> columns) {
    columns_ = std::move(columns);
    invalidate();
}

void KelListView::set_column_width(std::size_t column, int32_t width) {
    if (column >= columns_.size()) return;
    // Negative widths, such as those from a sizing drag past the column's left edge, become 0.
    columns_[column].width = std::max(0, width);
    invalidate();
}

int32_t KelListView::row_height() const {
    return kel_line_height() + 3;
}

int32_t KelListView::header_height() const {
    return header_ ? kel_line_height() + 6 : 0;
}

void KelListView::set_header(bool shown) {
    header_ = shown;
    update_range();
    invalidate();
}

int32_t KelListView::rows_shown() const {
    // At least 1, even when the view is no taller than the header.
    return std::max(1, (visible_size().height - header_height()) / row_height());
}

void KelListView::update_range() {
    // The content height is the header plus every row; each change to the row count or the header
    // recalls this.
    set_scroll_range(KelAxis::Vertical, header_height() + row_count() * row_height());
}

int32_t KelListView::add_row(std::vector<std::string> cells, int32_t datum) {
    Row r{std::move(cells), datum, false, 0, false};
    int32_t at = row_count();
    // The new row goes after all rows with an equal key (upper_bound). This relies on rows_
    // already being in that order, as sort_by and earlier add_row calls leave it. A focus or
    // anchor at or past the slot shifts by one to keep its row.
    if (sort_column_ >= 0) {
        const auto col = static_cast<std::size_t>(sort_column_);
        const auto key = [col](const Row& x) -> const std::string& {
            // Rows with fewer cells sort as an empty key.
            return col < x.cells.size() ? x.cells[col] : kEmpty;
        };
        const auto it = std::upper_bound(rows_.begin(), rows_.end(), r, [&](const Row& a, const Row& b) {
            return ascending_ ? kel_cell_less(key(a), key(b)) : kel_cell_less(key(b), key(a));
        });
        at = static_cast<int32_t>(it - rows_.begin());
        if (focus_ >= at) ++focus_;
        if (anchor_ >= at) ++anchor_;
    }
    rows_.insert(rows_.begin() + at, std::move(r));
    update_range();
    invalidate();
    return at;
}

void KelListView::clear_rows() {
    rows_.clear();
    focus_ = anchor_ = -1;
    update_range();
    scroll_to({0, 0});
    invalidate();
}

const std::string& KelListView::cell(int32_t row, std::size_t column) const {
    if (row < 0 || row >= row_count()) return kEmpty;
    const auto& cells = rows_[static_cast<std::size_t>(row)].cells;
    return column < cells.size() ? cells[column] : kEmpty;
}

int32_t KelListView::datum(int32_t row) const {
    // Out-of-range rows give 0, the same as a real datum of 0.
    return row >= 0 && row < row_count() ? rows_[static_cast<std::size_t>(row)].datum : 0;
}

void KelListView::set_indent(int32_t row, int32_t pixels) {
    if (row < 0 || row >= row_count()) return;
    rows_[static_cast<std::size_t>(row)].indent = std::max(0, pixels);
    invalidate();
}

int32_t KelListView::indent(int32_t row) const {
    return row >= 0 && row < row_count() ? rows_[static_cast<std::size_t>(row)].indent : 0;
}

void KelListView::set_dimmed(int32_t row, bool dimmed) {
    if (row < 0 || row >= row_count()) return;
    rows_[static_cast<std::size_t>(row)].dimmed = dimmed;
    invalidate();
}

bool KelListView::dimmed(int32_t row) const {
    return row >= 0 && row < row_count() && rows_[static_cast<std::size_t>(row)].dimmed;
}

int32_t KelListView::find_datum(int32_t d) const {
    // Linear scan; the first row with the datum wins, and -1 means none.
    for (int32_t i = 0; i < row_count(); ++i)
        if (rows_[static_cast<std::size_t>(i)].datum == d) return i;
    return -1;
}

bool KelListView::selected(int32_t row) const {
    return row >= 0 && row < row_count() && rows_[static_cast<std::size_t>(row)].selected;
}

std::vector<int32_t> KelListView::selection() const {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < row_count(); ++i)
        if (rows_[static_cast<std::size_t>(i)].selected) out.push_back(i);
    return out;
}

void KelListView::selection_changed() {
    invalidate();
    notify_parent({this, kNotifyComboSelection, focus_, 0});
    if (on_selection_change) on_selection_change();
}

void KelListView::select_only(int32_t row) {
    // Does not call selection_changed; the caller notifies.
    for (Row& r : rows_)
        r.selected = false;
    if (row >= 0 && row < row_count()) {
        rows_[static_cast<std::size_t>(row)].selected = true;
        focus_ = anchor_ = row;
        ensure_visible(row);
    } else {
        focus_ = anchor_ = -1;
    }
    invalidate();
}

void KelListView::set_selected(int32_t row, bool selected) {
    // Changes only the flag: focus, anchor and notification are left to the caller.
    if (row < 0 || row >= row_count()) return;
    rows_[static_cast<std::size_t>(row)].selected = selected;
    invalidate();
}

void KelListView::select_range(int32_t from, int32_t to, bool keep) {
    kel_mark_row_range(row_count(), from, to, keep,
                       [this](int32_t i, bool on) { rows_[static_cast<std::size_t>(i)].selected = on; });
}

void KelListView::sort_by(int32_t column, bool ascending) {
    // Out-of-range columns leave both the order and the sort state untouched.
    if (column < 0 || static_cast<std::size_t>(column) >= columns_.size()) return;
    sort_column_ = column;
    ascending_ = ascending;
    const int32_t focus_datum_index = focus_;
    // Pointers to the focus and anchor rows are taken before anything moves, so that their new
    // indices can be found by identity.
    const Row* focus_row = focus_datum_index >= 0 ? &rows_[static_cast<std::size_t>(focus_)] : nullptr;
    const Row* anchor_row =
        anchor_ >= 0 && anchor_ < row_count() ? &rows_[static_cast<std::size_t>(anchor_)] : nullptr;
    // Sort an order of indices, then move the rows: the focus and the anchor follow theirs.
    std::vector<std::size_t> order(rows_.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    const auto col = static_cast<std::size_t>(column);
    const auto key = [&](std::size_t i) -> const std::string& {
        return col < rows_[i].cells.size() ? rows_[i].cells[col] : kEmpty;
    };
    // The stable sort keeps equal keys in their current order. Descending swaps the arguments
    // rather than negating the result, so equal keys stay stable there too.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return ascending ? kel_cell_less(key(a), key(b)) : kel_cell_less(key(b), key(a));
    });
    std::vector<Row> sorted;
    sorted.reserve(rows_.size());
    int32_t new_focus = -1, new_anchor = -1;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (&rows_[order[i]] == focus_row) new_focus = static_cast<int32_t>(i);
        if (&rows_[order[i]] == anchor_row) new_anchor = static_cast<int32_t>(i);
        // Each row is moved once. rows_ is replaced only after the loop, so the pointer
        // comparisons still see the old vector.
        sorted.push_back(std::move(rows_[order[i]]));
    }
    rows_ = std::move(sorted);
    focus_ = new_focus;
    anchor_ = new_anchor;
    // Repaints only, with no selection notice and no scrolling.
    invalidate();
}

int32_t KelListView::top_row() const {
    return scroll_offset().y / row_height();
}

void KelListView::ensure_visible(int32_t row) {
    if (row < 0) return;
    const int32_t h = row_height();
    const int32_t view = visible_size().height - header_height();
    const int32_t top = row * h;
    int32_t y = scroll_offset().y;
    // Scrolls as little as needed. With row height 16, 80 pixels below the header, offset 0 and
    // row 10, y becomes 160+16-80 = 96.
    if (top < y) y = top;
    if (top + h > y + view) y = top + h - view;
    scroll_to({scroll_offset().x, y});
}

int32_t KelListView::row_at(KelPoint p) const {
    if (p.y < header_height() || p.y >= visible_size().height) return -1;
    // p is in view coordinates: with header 22, row height 16, scroll 40 and p.y 30, the row is
    // (30-22+40)/16 = 3.
    const int32_t row = (p.y - header_height() + scroll_offset().y) / row_height();
    return row < row_count() ? row : -1;
}

int32_t KelListView::column_at(int32_t x) const {
    int32_t left = 0;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        // x is in content coordinates; the caller adds the horizontal scroll.
        if (x >= left && x < left + columns_[i].width) return static_cast<int32_t>(i);
        left += columns_[i].width;
    }
    return -1;
}

void KelListView::click_row(int32_t row, uint32_t modifiers) {
    // Modifiers count only in multi-select lists.
    const bool control = (modifiers & kModControl) && multi_;
    const bool shift = (modifiers & kModShift) && multi_;
    // Shift extends from the anchor, keeping other selected rows only with Control, and moves the
    // focus but not the anchor. Without an anchor, Shift falls through to the cases below.
    if (shift && anchor_ >= 0) {
        select_range(anchor_, row, control);
        focus_ = row;
    } else if (control) {
        rows_[static_cast<std::size_t>(row)].selected = !rows_[static_cast<std::size_t>(row)].selected;
        focus_ = anchor_ = row;
    } else {
        select_only(row);
    }
    ensure_visible(row);
    selection_changed();
}

int32_t KelListView::edge_at(KelPoint p) const {
    if (p.y < 0 || p.y >= header_height()) return -1;
    int32_t right = -scroll_offset().x;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        right += columns_[i].width;
        // Only the header counts, within 3 pixels of a column's right edge in view coordinates;
        // the earliest column wins where edges lie close.
        if (std::abs(p.x - right) <= 3) return static_cast<int32_t>(i);
    }
    return -1;
}

bool KelListView::set_cursor(KelPoint p) {
    if (sizing_ < 0 && edge_at(p) < 0) return false;
    return window() && window()->set_window_cursor(kCursorSplitColumns);
}

bool KelListView::mouse_move(KelPoint p, uint32_t) {
    if (sizing_ < 0) return false;
    // The width is the pointer's distance from the column's left edge as measured at the press.
    set_column_width(static_cast<std::size_t>(sizing_), p.x - sizing_from_);
    return true;
}

bool KelListView::left_up(KelPoint, uint32_t) {
    if (sizing_ < 0) return false;
    sizing_ = -1;
    release_capture();
    return true;
}

bool KelListView::left_down(KelPoint p, uint32_t modifiers) {
    take_focus();
    // Edges are checked first, so a press near a boundary sizes the column rather than sorting.
    if (const int32_t edge = edge_at(p); edge >= 0) {
        sizing_ = edge;
        int32_t left = -scroll_offset().x;
        for (int32_t i = 0; i < edge; ++i)
            left += columns_[static_cast<std::size_t>(i)].width;
        sizing_from_ = left;
        take_capture();
        return true;
    }
    if (p.y < header_height()) {
        const int32_t c = column_at(p.x + scroll_offset().x);
        // A header callback replaces the built-in sorting. Otherwise a sortable list toggles the
        // direction on the current sort column and starts ascending on any other.
        if (c >= 0 && on_header_click)
            on_header_click(c);
        else if (c >= 0 && sortable_)
            sort_by(c, c == sort_column_ ? !ascending_ : true);
        return true;
    }
    const int32_t row = row_at(p);
    if (row >= 0) click_row(row, modifiers);
    return true;
}

bool KelListView::left_double(KelPoint p, uint32_t modifiers) {
    const int32_t row = row_at(p);
    // Off any row, a double-click acts as a single press, so header and edge presses still work.
    if (row < 0) return left_down(p, modifiers);
    // An unselected row is first selected alone, as a plain click, before activation.
    if (!selected(row)) click_row(row, 0);
    if (on_activate) on_activate(row);
    return true;
}

bool KelListView::key_down(uint32_t key, uint32_t modifiers) {
    const bool control = (modifiers & kModControl) != 0;
    const bool shift = (modifiers & kModShift) && multi_;
    const int32_t from = focus_ < 0 ? -1 : focus_;
    // -2 marks a key that does not navigate; such keys reach the base class only after the special
    // cases below.
    const int32_t to = kel_row_for_key(key, from, row_count(), rows_shown());
    switch (key) {
    case kKeySpace:
        // Control+Space toggles the focused row and makes it the anchor.
        if (control && multi_ && focus_ >= 0) {
            rows_[static_cast<std::size_t>(focus_)].selected =
                !rows_[static_cast<std::size_t>(focus_)].selected;
            anchor_ = focus_;
            selection_changed();
            return true;
        }
        break;
    case 'A':
        if (control && !shift && multi_) {
            select_range(0, row_count() - 1, false);
            selection_changed();
            return true;
        }
        break;
    case kKeyEnter:
        // With a modifier held, or with no focus or no callback, Enter falls through to
        // navigation.
        if (modifiers == 0 && focus_ >= 0 && on_activate) {
            on_activate(focus_);
            return true;
        }
        break;
    default:
        break;
    }
    if (to == -2) return KelActiveRect::key_down(key, modifiers);
    // Navigation keys on an empty list are taken but do nothing.
    if (row_count() == 0) return true;
    if (shift) {
        // Shift with no anchor starts from the focus, or from row 0 when there is no focus.
        if (anchor_ < 0) anchor_ = std::max(0, from);
        select_range(anchor_, to, false);
        focus_ = to;
    } else if (control && multi_) {
        focus_ = to; // the focus moves alone; Space then toggles
        invalidate();
    } else {
        select_only(to);
    }
    ensure_visible(to);
    selection_changed();
    return true;
}

void KelListView::paint(KelCanvas& canvas, const KelRect& clip) {
    const KelSize v = visible_size();
    canvas.fill_rect(kel_intersect(clip, {0, 0, v.width, v.height}), kel_colors::kWindow);
    const int32_t hh = header_height(), rh = row_height();
    const double ascent = canvas.measure("Ag").ascent;
    const int32_t sx = scroll_offset().x, sy = scroll_offset().y;
    const bool focused = has_focus();
    // Rows in view only.
    canvas.push({0, 0}, kel_intersect(clip, {0, hh, v.width, v.height}));
    // The first row that touches the clip below the header: with header 22, row height 16, scroll
    // 40 and clip top 0, it is (22-22+40)/16 = 2.
    const int32_t first = std::max(0, (std::max(clip.top, hh) - hh + sy) / rh);
    for (int32_t i = first; i < row_count(); ++i) {
        const int32_t top = hh + i * rh - sy;
        if (top >= std::min(clip.bottom, v.height)) break;
        const Row& r = rows_[static_cast<std::size_t>(i)];
        KelColor ink = r.dimmed ? kel_colors::kGrayText : kel_colors::kWindowText;
        // The highlight is used only while focused, and a face colour otherwise; dimmed rows keep
        // their gray ink even when highlighted.
        if (r.selected) {
            canvas.fill_rect({0, top, v.width, top + rh},
                             focused ? kel_colors::kHighlight : kel_colors::kButtonFace);
            if (focused && !r.dimmed) ink = kel_colors::kHighlightText;
        }
        int32_t left = -sx;
        for (std::size_t c = 0; c < columns_.size(); ++c) {
            const int32_t w = columns_[c].width;
            // Only cells in view that have text are drawn, clipped 4 pixels before the column's
            // right edge; the first column is also shifted by the row's indent.
            if (left + w > 0 && left < v.width && c < r.cells.size() && !r.cells[c].empty()) {
                canvas.push({0, 0}, {left, top, left + w - 4, top + rh});
                canvas.text(left + 4 + (c == 0 ? r.indent : 0), top + 1 + ascent, r.cells[c], ink);
                canvas.pop();
            }
            left += w;
        }
        if (focused && i == focus_) canvas.frame_rect({0, top, v.width, top + rh}, kel_colors::kShadow);
    }
    canvas.pop();
    // The header over it.
    if (header_ && clip.top < hh) {
        canvas.fill_rect({0, 0, v.width, hh}, kel_colors::kButtonFace);
        int32_t left = -sx;
        for (std::size_t c = 0; c < columns_.size(); ++c) {
            const int32_t w = columns_[c].width;
            canvas.push({0, 0}, {left, 0, left + w - 1, hh});
            canvas.text(left + 4, 3 + ascent, columns_[c].title, kel_colors::kWindowText);
            if (static_cast<int32_t>(c) == sort_column_) {
                // The sort arrow sits 12 pixels in from the column's right edge and points up for
                // ascending.
                const int32_t ax = left + w - 12, ay = hh / 2;
                const KelPoint up[3] = {{ax, ay + 2}, {ax + 7, ay + 2}, {ax + 3, ay - 2}};
                const KelPoint down[3] = {{ax, ay - 2}, {ax + 7, ay - 2}, {ax + 3, ay + 2}};
                canvas.fill_polygon(ascending_ ? up : down, 3, kel_colors::kShadow);
            }
            canvas.pop();
            canvas.fill_rect({left + w - 1, 2, left + w, hh - 2}, kel_colors::kShadow);
            left += w;
        }
        canvas.fill_rect({0, hh - 1, v.width, hh}, kel_colors::kShadow);
    }
}

} // namespace kel_gui
