/*
 * Maps a host key event to the window's key code and modifier word. The modifier bits are built
 * first. The virtual key is then looked up, then the character. Plain letters and digits pass
 * through as their own character code, and anything else leaves code 0.
 */
#include "plugin/vst_keys.h"

#include "plugin/vst2_abi.h"

namespace {

struct KeyRow {
    int32_t key;
    uint32_t code; // before the shift by 16
};

// The host's virtual keys the window knows.
constexpr KeyRow kVirtualKeys[] = {
    {vst2::kKeyTab, 0x40},
    {vst2::kKeyClear, 0x44},
    {vst2::kKeyReturn, 0x38},
    {vst2::kKeyEnter, 0x38},
    {vst2::kKeyEscape, 0x3D},
    {vst2::kKeySpace, 0x3C},
    {vst2::kKeyEnd, 0x23},
    {vst2::kKeyHome, 0x24},
    {vst2::kKeyLeft, 0x25},
    {vst2::kKeyUp, 0x26},
    {vst2::kKeyRight, 0x27},
    {vst2::kKeyDown, 0x28},
    {vst2::kKeyPageUp, 0x21},
    {vst2::kKeyPageDown, 0x22},
    {vst2::kKeyInsert, 0x20},
    {vst2::kKeyDelete, 0x3F},
    {vst2::kKeyHelp, 0x46},
    {vst2::kKeySubtract, 0x42},
    {vst2::kKeyDecimal, 0x3A},
    {vst2::kKeyDivide, 0x3B},
    {vst2::kKeyShift, 0x10},
    {vst2::kKeyControl, 0x11},
    {vst2::kKeyAlt, 0x12},
    {vst2::kKeyEquals, 0x43},
    // Beyond the Windows table: F1 opens the manual here too, F2 renames in the browser.
    {vst2::kKeyF1, 0x70},
    {vst2::kKeyF2, 0x51},
};

// Characters of keys that have no virtual key of their own.
constexpr KeyRow kCharacters[] = {
    {' ', 0x3C}, {'\'', 0x37}, {',', 0x39}, {'-', 0x42}, {'/', 0x3B}, {';', 0x36},
    {'=', 0x43}, {'\\', 0x35}, {'`', 0x32}, {'[', 0x33}, {']', 0x34},
};

} // namespace

VstWindowKey vst_key_to_window_key(int32_t character, int32_t virtual_key, int32_t modifiers) {
    VstWindowKey out;
    // Shift assigns and the others add, so Shift+Control gives 3 and all three give 0x23.
    if (modifiers & vst2::kModifierShift) out.modifiers = 2;
    if (modifiers & vst2::kModifierControl) out.modifiers += 1;
    if (modifiers & vst2::kModifierAlternate) out.modifiers += 0x20;
    // Virtual key 0 means none, and the guard keeps it from matching any row. Return and Enter
    // share a row value, so both give 0x38 << 16 = 0x380000.
    for (const KeyRow& k : kVirtualKeys)
        if (virtual_key != 0 && k.key == virtual_key) {
            out.code = k.code << 16;
            return out;
        }
    // This is only reached when no virtual-key row matched, so a key listed in both tables takes
    // the virtual key's row.
    for (const KeyRow& k : kCharacters)
        if (k.key == character) {
            out.code = k.code << 16;
            return out;
        }
    const bool letter = (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z');
    const bool digit = character >= '0' && character <= '9';
    // Letters keep their case in the low bits ('a' gives 0x61), apart from the table codes, which
    // all sit at bit 16 and above.
    if (letter || digit) out.code = static_cast<uint32_t>(character);
    return out;
}
