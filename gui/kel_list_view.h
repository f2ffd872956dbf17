#pragma once
// A list view drawn by us in report style: a header of columns (a click on one sorts by
// it, a second click the other way; a column's right edge dragged sets its width), rows of texts with a datum
// each, full-row selection, one row or several (Control toggles a row, Shift takes the run from the anchor),
// keys (arrows, Page Up and Down, Home, End; Shift extends, Control moves the focus alone and Space then
// toggles; Control+A selects all; Enter activates) and double-click. It scrolls with its own bar by whole
// pixels and paints only the rows in view, so a list of thousands scrolls as fast as a short one.
//
// Threads: the interface thread (the one holding the GUI lock) only.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gui/kel_active_rect.h"

namespace kel_gui {

class KelListView : public KelActiveRect {
  public:
    struct Column {
        std::string title;
        int32_t width = 80;
    };
    bool create(KelActiveRect* parent, const KelRectCreate& how, bool multi_select = false);
    void set_columns(std::vector<Column> columns);
    const std::vector<Column>& columns() const { return columns_; }
    void set_column_width(std::size_t column, int32_t width);
    // Whether a header click sorts (true by default). An owner that keeps its own order
    // (a tree shown as an indented list, folders before files) turns it off.
    void set_sortable(bool sortable) { sortable_ = sortable; }
    // Without a header the rows start at the top (a drop-down list).
    void set_header(bool shown);

    // Appends a row (missing cells are empty); answers its index. Sorting is kept: a row
    // added to a sorted list goes to its place.
    int32_t add_row(std::vector<std::string> cells, int32_t datum = 0);
    void clear_rows();
    int32_t row_count() const { return static_cast<int32_t>(rows_.size()); }
    const std::string& cell(int32_t row, std::size_t column) const;
    int32_t datum(int32_t row) const;
    // The first cell drawn that many pixels further right (a tree's depth).
    void set_indent(int32_t row, int32_t pixels);
    int32_t indent(int32_t row) const;
    // Drawn grey: shown but not for choosing (the owner decides what a grey row refuses).
    void set_dimmed(int32_t row, bool dimmed);
    bool dimmed(int32_t row) const;
    // The row of a datum, -1 when none.
    int32_t find_datum(int32_t datum) const;

    bool selected(int32_t row) const;
    std::vector<int32_t> selection() const;
    int32_t focus_row() const { return focus_; }
    // Selects one row alone (-1: none) and puts the focus there, shown.
    void select_only(int32_t row);
    // Adds a row to the selection or takes it out, silently (an owner restoring its own).
    void set_selected(int32_t row, bool selected);
    // Sorts by a column, numbers as numbers; the selection follows its rows.
    void sort_by(int32_t column, bool ascending);
    int32_t sort_column() const { return sort_column_; }
    bool sort_ascending() const { return ascending_; }

    int32_t row_height() const;
    int32_t header_height() const;
    // The first row (partly) in view.
    int32_t top_row() const;
    // The row under a point of the list, -1 when none.
    int32_t row_at(KelPoint p) const;
    void ensure_visible(int32_t row);

    std::function<void()> on_selection_change;
    std::function<void(int32_t)> on_activate; // a double-click or Enter on a row
    // When set, a header click goes here (the column) instead of sorting: for an owner
    // that orders its rows itself.
    std::function<void(int32_t)> on_header_click;

    void paint(KelCanvas& canvas, const KelRect& clip) override;
    bool left_down(KelPoint p, uint32_t modifiers) override;
    bool left_double(KelPoint p, uint32_t modifiers) override;
    bool key_down(uint32_t key, uint32_t modifiers) override;
    bool mouse_move(KelPoint p, uint32_t modifiers) override;
    bool left_up(KelPoint p, uint32_t modifiers) override;
    void capture_lost() override { sizing_ = -1; }
    bool set_cursor(KelPoint p) override;
    void focus_lost() override { invalidate(); }

  private:
    struct Row {
        std::vector<std::string> cells;
        int32_t datum = 0;
        bool selected = false;
        int32_t indent = 0;
        bool dimmed = false;
    };
    int32_t column_at(int32_t x) const;
    // The column whose right edge is within a few pixels of x (in the header), -1 when none.
    int32_t edge_at(KelPoint p) const;
    void click_row(int32_t row, uint32_t modifiers);
    void select_range(int32_t from, int32_t to, bool keep);
    void selection_changed();
    void update_range();
    int32_t rows_shown() const;

    std::vector<Column> columns_;
    std::vector<Row> rows_;
    bool multi_ = false;
    bool sortable_ = true;
    bool header_ = true;
    int32_t focus_ = -1;
    int32_t anchor_ = -1;
    int32_t sort_column_ = -1;
    bool ascending_ = true;
    int32_t sizing_ = -1; // the column whose width a drag sets
    int32_t sizing_from_ = 0;
};

// The order of two cell texts: numbers by value when both are numbers, else by text.
bool kel_cell_less(const std::string& a, const std::string& b);

} // namespace kel_gui
