#include "gui/kel_keys.h"

namespace kel_gui {

namespace {

struct KeysymRow {
    uint32_t keysym;
    uint32_t key;
};

// X key symbols (X11/keysymdef.h values) of the keys with a toolkit code.
constexpr KeysymRow kKeysyms[] = {
    {0xff08, kKeyBackspace},
    {0xffbe, kKeyF1},
    {0xff09, kKeyTab},
    {0xfe20, kKeyTab}, // ISO_Left_Tab: Shift+Tab
    {0xff0d, kKeyEnter},
    {0xff8d, kKeyEnter}, // keypad Enter
    {0xffe1, kKeyShift},
    {0xffe2, kKeyShift},
    {0xffe3, kKeyControl},
    {0xffe4, kKeyControl},
    {0xffe9, kKeyAlt},
    {0xffea, kKeyAlt},
    {0xff1b, kKeyEscape},
    {0x0020, kKeySpace},
    {0xff80, kKeySpace}, // keypad space
    {0xff55, kKeyPageUp},
    {0xff56, kKeyPageDown},
    {0xff57, kKeyEnd},
    {0xff50, kKeyHome},
    {0xff51, kKeyLeft},
    {0xff52, kKeyUp},
    {0xff53, kKeyRight},
    {0xff54, kKeyDown},
    {0xff63, kKeyInsert},
    {0xffbf, kKeyF2},
    {0xffff, kKeyDelete},
    // The keypad's navigation keys with Num Lock off are the same keys as the block's.
    {0xff95, kKeyHome},
    {0xff96, kKeyLeft},
    {0xff97, kKeyUp},
    {0xff98, kKeyRight},
    {0xff99, kKeyDown},
    {0xff9a, kKeyPageUp},
    {0xff9b, kKeyPageDown},
    {0xff9c, kKeyEnd},
    {0xff9e, kKeyInsert},
    {0xff9f, kKeyDelete},
    {0xffab, kKeyPlusPad},
    {0xffad, kKeyMinus},
    {0x002d, kKeyMinus},
    {0x005f, kKeyMinus}, // underscore
    {0x003b, kKeySemicolon},
    {0x003a, kKeySemicolon}, // colon
    {0x003d, kKeyEquals},
    {0x002b, kKeyEquals}, // plus on the main block
    {0x002c, kKeyComma},
    {0x003c, kKeyComma}, // less
    {0x002e, kKeyPeriod},
    {0x003e, kKeyPeriod}, // greater
    {0x002f, kKeySlash},
    {0x003f, kKeySlash}, // question
    {0x0060, kKeyBackquote},
    {0x007e, kKeyBackquote}, // asciitilde
    {0x005b, kKeyBracketLeft},
    {0x007b, kKeyBracketLeft}, // braceleft
    {0x005c, kKeyBackslash},
    {0x007c, kKeyBackslash}, // bar
    {0x005d, kKeyBracketRight},
    {0x007d, kKeyBracketRight}, // braceright
    {0x0027, kKeyQuote},
    {0x0022, kKeyQuote}, // quotedbl
};

} // namespace

uint32_t kel_key_from_keysym(uint32_t keysym) {
    if (keysym >= '0' && keysym <= '9') return keysym;
    if (keysym >= 'A' && keysym <= 'Z') return keysym;
    if (keysym >= 'a' && keysym <= 'z') return keysym - 'a' + 'A';
    for (const KeysymRow& row : kKeysyms)
        if (row.keysym == keysym) return row.key;
    return kKeyNone;
}

} // namespace kel_gui
