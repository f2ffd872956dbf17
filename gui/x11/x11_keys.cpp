/*
 * Turns an X key symbol into the toolkit's key code by plain arithmetic for digits and letters and
 * by a table lookup for the named keys. Digits and upper-case letters pass through as they are.
 * Lower-case letters and keypad digits are folded onto those same codes. A named key gets its
 * table code shifted left by 16 bits, and any other symbol gives 0.
 */
#include "gui/x11/x11_keys.h"

#include <xkbcommon/xkbcommon-keysyms.h>

namespace kel_gui {

namespace {

// One symbol and its code. Several symbols share a code (left and right Shift, a key and its
// keypad twin), so the search below stops at the first row that matches.
struct KeyRow {
    uint32_t keysym;
    uint32_t code; // before the shift by 16
};

// The named keys; the keypad's keys give the same codes as the main block's.
constexpr KeyRow kKeys[] = {
    {XKB_KEY_BackSpace, 0x3E},   {XKB_KEY_Tab, 0x40},          {XKB_KEY_ISO_Left_Tab, 0x40},
    {XKB_KEY_Return, 0x38},      {XKB_KEY_KP_Enter, 0x38},     {XKB_KEY_Shift_L, 0x10},
    {XKB_KEY_Shift_R, 0x10},     {XKB_KEY_Control_L, 0x11},    {XKB_KEY_Control_R, 0x11},
    {XKB_KEY_Alt_L, 0x12},       {XKB_KEY_Alt_R, 0x12},        {XKB_KEY_Escape, 0x3D},
    {XKB_KEY_space, 0x3C},       {XKB_KEY_Page_Up, 0x21},      {XKB_KEY_KP_Page_Up, 0x21},
    {XKB_KEY_Page_Down, 0x22},   {XKB_KEY_KP_Page_Down, 0x22}, {XKB_KEY_End, 0x23},
    {XKB_KEY_KP_End, 0x23},      {XKB_KEY_Home, 0x24},         {XKB_KEY_KP_Home, 0x24},
    {XKB_KEY_Left, 0x25},        {XKB_KEY_KP_Left, 0x25},      {XKB_KEY_Up, 0x26},
    {XKB_KEY_KP_Up, 0x26},       {XKB_KEY_Right, 0x27},        {XKB_KEY_KP_Right, 0x27},
    {XKB_KEY_Down, 0x28},        {XKB_KEY_KP_Down, 0x28},      {XKB_KEY_Insert, 0x20},
    {XKB_KEY_KP_Insert, 0x20},   {XKB_KEY_Delete, 0x3F},       {XKB_KEY_KP_Delete, 0x3F},
    {XKB_KEY_KP_Add, 0x47},      {XKB_KEY_KP_Subtract, 0x42},  {XKB_KEY_minus, 0x42},
    {XKB_KEY_semicolon, 0x36},   {XKB_KEY_equal, 0x43},        {XKB_KEY_comma, 0x39},
    {XKB_KEY_period, 0x3A},      {XKB_KEY_slash, 0x3B},        {XKB_KEY_grave, 0x32},
    {XKB_KEY_bracketleft, 0x33}, {XKB_KEY_backslash, 0x35},    {XKB_KEY_bracketright, 0x34},
    {XKB_KEY_apostrophe, 0x37},
};

} // namespace

uint32_t kel_x11_key_code(uint32_t keysym) {
    if (keysym >= XKB_KEY_0 && keysym <= XKB_KEY_9) return keysym;
    if (keysym >= XKB_KEY_A && keysym <= XKB_KEY_Z) return keysym;
    // XKB letters keep their ASCII values, so 'a' (0x61) less the gap to 'A' (0x20) gives 'A'
    // (0x41). Upper and lower case therefore give the same code.
    if (keysym >= XKB_KEY_a && keysym <= XKB_KEY_z) return keysym - (XKB_KEY_a - XKB_KEY_A);
    // KP_7 less KP_0 is 7, and adding '0' gives '7', the same code as the main block's digit.
    if (keysym >= XKB_KEY_KP_0 && keysym <= XKB_KEY_KP_9) return keysym - XKB_KEY_KP_0 + '0';
    // A linear scan of the table. Shifting by 16 puts every named key's code far above the
    // character codes returned above, so the two kinds never collide.
    for (const KeyRow& k : kKeys)
        if (k.keysym == keysym) return k.code << 16;
    // Symbols matched by none of the cases above, such as function keys or letters outside A–Z,
    // give 0.
    return 0;
}

} // namespace kel_gui
