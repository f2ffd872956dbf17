/*
 * Computes the next row under a movement key by clamping to the list's ends: from row 5 of 20,
 * with 10 rows in view, Page Down gives 15.
 */
#include "gui/kel_row_selection.h"

#include "gui/kel_keys.h"

namespace kel_gui {

int32_t kel_row_for_key(uint32_t key, int32_t from, int32_t count, int32_t page) {
    page = std::max(1, page);
    switch (key) {
    case kKeyUp:
        return std::max(0, from - 1);
    case kKeyDown:
        return std::min(count - 1, from + 1);
    case kKeyPageUp:
        return std::max(0, from - page);
    case kKeyPageDown:
        // With no focused row (-1), Page Down counts from row 0, so it lands on row page.
        return std::min(count - 1, std::max(0, from) + page);
    case kKeyHome:
        return 0;
    case kKeyEnd:
        return count - 1;
    default:
        return -2;
    }
}

} // namespace kel_gui
