#include <gtest/gtest.h>

#include "gui/kel_keys.h"

using namespace kel_gui;

TEST(KelKeys, EveryNamedKeyHasItsCode) {
    struct Row {
        uint32_t keysym;
        uint32_t code;
    };
    const Row rows[] = {
        {0xffbe, 0x700000},                                                             // F1: the manual
        {0xff08, 0x3E0000},                                                             // BackSpace
        {0xff09, 0x400000},                                                             // Tab
        {0xfe20, 0x400000},                                                             // Shift+Tab
        {0xff0d, 0x380000},                                                             // Return
        {0xff8d, 0x380000},                                                             // keypad Enter
        {0xffe1, 0x100000}, {0xffe2, 0x100000},                                         // Shift
        {0xffe3, 0x110000}, {0xffe4, 0x110000},                                         // Control
        {0xffe9, 0x120000}, {0xffea, 0x120000},                                         // Alt
        {0xff1b, 0x3D0000},                                                             // Escape
        {0x0020, 0x3C0000},                                                             // space
        {0xff55, 0x210000}, {0xff9a, 0x210000},                                         // Prior, keypad Prior
        {0xff56, 0x220000}, {0xff9b, 0x220000},                                         // Next
        {0xff57, 0x230000}, {0xff9c, 0x230000},                                         // End
        {0xff50, 0x240000}, {0xff95, 0x240000},                                         // Home
        {0xff51, 0x250000}, {0xff96, 0x250000},                                         // Left
        {0xff52, 0x260000}, {0xff97, 0x260000},                                         // Up
        {0xff53, 0x270000}, {0xff98, 0x270000},                                         // Right
        {0xff54, 0x280000}, {0xff99, 0x280000},                                         // Down
        {0xff63, 0x200000}, {0xff9e, 0x200000},                                         // Insert
        {0xffff, 0x3F0000}, {0xff9f, 0x3F0000},                                         // Delete
        {0xffab, 0x470000},                                                             // keypad plus
        {0xffbf, 0x510000},                                                             // F2
        {0xffad, 0x420000}, {0x002d, 0x420000}, {0x005f, 0x420000},                     // minus, underscore
        {0x003b, 0x360000}, {0x003a, 0x360000},                                         // semicolon, colon
        {0x003d, 0x430000}, {0x002b, 0x430000},                                         // equal, plus
        {0x002c, 0x390000}, {0x003c, 0x390000},                                         // comma, less
        {0x002e, 0x3A0000}, {0x003e, 0x3A0000},                                         // period, greater
        {0x002f, 0x3B0000}, {0x003f, 0x3B0000},                                         // slash, question
        {0x0060, 0x320000}, {0x007e, 0x320000},                                         // grave, tilde
        {0x005b, 0x330000}, {0x007b, 0x330000},                                         // brackets and braces
        {0x005c, 0x350000}, {0x007c, 0x350000},                                         // backslash, bar
        {0x005d, 0x340000}, {0x007d, 0x340000}, {0x0027, 0x370000}, {0x0022, 0x370000}, // quote, double quote
    };
    for (const Row& r : rows)
        EXPECT_EQ(kel_key_from_keysym(r.keysym), r.code) << std::hex << r.keysym;
}

TEST(KelKeys, DigitsAndLettersKeepTheirCharacterCodes) {
    for (uint32_t c = '0'; c <= '9'; ++c)
        EXPECT_EQ(kel_key_from_keysym(c), c);
    for (uint32_t c = 'A'; c <= 'Z'; ++c) {
        EXPECT_EQ(kel_key_from_keysym(c), c);
        EXPECT_EQ(kel_key_from_keysym(c - 'A' + 'a'), c); // a lower-case symbol is the same key
    }
}

TEST(KelKeys, KeysWithoutACodeGiveNone) {
    const uint32_t none[] = {
        0xffc0,     // F3 (F1 is the manual's key, F2 the browser's rename)
        0xffeb,     // Super_L
        0xffe7,     // Meta_L
        0xffb5,     // keypad 5 with Num Lock: not the digit key
        0xff7f,     // Num_Lock
        0x00e9,     // eacute
        0x20ac,     // EuroSign
        0x1008ff13, // a media key
        0,
    };
    for (uint32_t k : none)
        EXPECT_EQ(kel_key_from_keysym(k), 0u) << std::hex << k;
}
