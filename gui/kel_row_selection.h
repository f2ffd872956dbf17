#pragma once
// What the list view and the tree view share about rows shown one under another: where a
// movement key takes the focus, and marking a run of rows selected. Each view keeps its
// own marks; these only do the arithmetic, so the two views move and extend alike.
#include <algorithm>
#include <cstdint>

namespace kel_gui {

// The row a movement key (Up, Down, Page Up, Page Down, Home, End) moves the focus to
// from row `from` (-1: none yet) among `count` rows with `page` rows in view; -2 for any
// other key. With no rows the answer may be -1.
int32_t kel_row_for_key(uint32_t key, int32_t from, int32_t count, int32_t page);

// Marks the rows from `from` to `to` (either order, clamped to [0, count)) selected,
// after unmarking every row unless `keep`. mark(row, selected) sets one row's mark.
template <class Mark>
void kel_mark_row_range(int32_t count, int32_t from, int32_t to, bool keep, Mark&& mark) {
    if (!keep)
        for (int32_t i = 0; i < count; ++i)
            mark(i, false);
    const int32_t lo = std::max(0, std::min(from, to));
    const int32_t hi = std::min(count - 1, std::max(from, to));
    for (int32_t i = lo; i <= hi; ++i)
        mark(i, true);
}

} // namespace kel_gui
