// X key symbols to the toolkit's key codes, and the scale read from a display's resources.
#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon-keysyms.h>

#include "gui/x11/x11_keys.h"
#include "gui/x11/x11_window_system.h"

namespace {

using namespace kel_gui;

// Letters of either case give the uppercase character, keypad digits give plain digits, and keypad
// Enter and Subtract share the main keys' codes; F5, an accented letter and keysym 0 give 0.
TEST(X11Keys, NamedKeysLettersAndDigitsTakeTheWindowsCodes) {
    struct Case {
        uint32_t keysym;
        uint32_t code;
    };
    const Case cases[] = {
        {XKB_KEY_a, 'A'},
        {XKB_KEY_Z, 'Z'},
        {XKB_KEY_7, '7'},
        {XKB_KEY_KP_3, '3'},
        {XKB_KEY_BackSpace, 0x3E0000},
        {XKB_KEY_Tab, 0x400000},
        {XKB_KEY_Return, 0x380000},
        {XKB_KEY_KP_Enter, 0x380000},
        {XKB_KEY_Escape, 0x3D0000},
        {XKB_KEY_Down, 0x280000},
        {XKB_KEY_KP_Add, 0x470000},
        {XKB_KEY_minus, 0x420000},
        {XKB_KEY_KP_Subtract, 0x420000},
        {XKB_KEY_apostrophe, 0x370000},
        {XKB_KEY_grave, 0x320000},
        {XKB_KEY_F5, 0},
        {XKB_KEY_eacute, 0},
        {0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kel_x11_key_code(c.keysym), c.code) << std::hex << c.keysym;
}

// Scale is 2 only once Xft.dpi reaches 144, so 143.9 stays 1; null and empty give 1, the line may
// sit after others and use a tab or a space, and a prefixed Emacs.Xft.dpi is not read.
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
