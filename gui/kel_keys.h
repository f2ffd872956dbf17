#pragma once
// The toolkit's key codes and their translation from X key symbols.
//
// Digits and letters keep their character codes ('0'..'9', 'A'..'Z'); every other key
// the toolkit knows has a code with its value in the upper 16 bits. A key without a code
// translates to 0 and goes on to the platform's default handling.
#include <cstdint>

namespace kel_gui {

enum KelKey : uint32_t {
    kKeyNone = 0,
    kKeyShift = 0x100000,
    kKeyControl = 0x110000,
    kKeyAlt = 0x120000,
    kKeyInsert = 0x200000,
    kKeyPageUp = 0x210000,
    kKeyPageDown = 0x220000,
    kKeyEnd = 0x230000,
    kKeyHome = 0x240000,
    kKeyLeft = 0x250000,
    kKeyUp = 0x260000,
    kKeyRight = 0x270000,
    kKeyDown = 0x280000,
    kKeyBackquote = 0x320000,
    kKeyBracketLeft = 0x330000,
    kKeyBracketRight = 0x340000,
    kKeyBackslash = 0x350000,
    kKeySemicolon = 0x360000,
    kKeyQuote = 0x370000,
    kKeyEnter = 0x380000,
    kKeyComma = 0x390000,
    kKeyPeriod = 0x3A0000,
    kKeySlash = 0x3B0000,
    kKeySpace = 0x3C0000,
    kKeyEscape = 0x3D0000,
    kKeyBackspace = 0x3E0000,
    kKeyDelete = 0x3F0000,
    kKeyTab = 0x400000,
    kKeyMinus = 0x420000, // the main block's "-" and the keypad's minus
    kKeyEquals = 0x430000,
    kKeyPlusPad = 0x470000,
    kKeyF1 = 0x700000, // help: the user manual
    kKeyF2 = 0x510000, // renames in the library browser
};

// The toolkit code of an X key symbol (0 when the key has none). The X layer passes the
// symbol of the key's first level; the shifted symbols of a US layout map to the same key
// too, so that Shift with "=" is still the "=" key, as a key on the keyboard is one key.
uint32_t kel_key_from_keysym(uint32_t keysym);

} // namespace kel_gui
