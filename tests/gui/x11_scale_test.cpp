// The scale read from a display's resources.
#include <gtest/gtest.h>

#include "gui/x11/x11_window_system.h"

namespace {

using namespace kel_gui;

// Scale is 1 below 144 dpi, 143.9 included, and for null or empty resources; 144 and 192 give 2
// wherever the line sits; a prefixed Emacs.Xft.dpi is not read.
TEST(X11Scale, TwoFromAHundredAndFortyFourDotsAnInch) {
    struct Case {
        const char* resources;
        int32_t scale;
    };
    const Case cases[] = {
        {nullptr, 1},
        {"", 1},
        {"Xft.dpi:\t96\n", 1},
        {"Xft.dpi:\t143.9\n", 1},
        {"Xft.antialias:\t1\nXft.dpi:\t144\n", 2},
        {"Xft.dpi: 192\nXft.hinting:\t1\n", 2},
        {"Emacs.Xft.dpi:\t192\n", 1}, // another program's setting
    };
    for (const Case& c : cases)
        EXPECT_EQ(kel_x11_scale_from_resources(c.resources), c.scale) << (c.resources ? c.resources : "null");
}

} // namespace
