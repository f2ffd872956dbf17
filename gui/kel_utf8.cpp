/*
 * Decodes UTF-8 one sequence at a time and builds on that decoder a validity check and a repair
 * that writes U+FFFD in place of each bad sequence. Both loops advance by the length the decoder
 * answers, so a bad sequence costs one byte and decoding resumes at the next.
 */
#include "gui/kel_utf8.h"

namespace kel_gui {

std::size_t kel_decode_utf8(std::string_view s, std::size_t i, uint32_t& cp, bool& bad) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    bad = false;
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    cp = kReplacementCharacter;
    bad = true;
    std::size_t n = 0;
    uint32_t v = 0;
    uint32_t least = 0;
    if ((c & 0xE0) == 0xC0) {
        n = 2, v = c & 0x1Fu, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, v = c & 0x0Fu, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, v = c & 0x07u, least = 0x10000;
    } else {
        return 1;
    }
    // A sequence cut by the end answers 1, so each byte after the lead is looked at again as a
    // lead of its own.
    if (i + n > s.size()) return 1;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 1;
        v = (v << 6) | (byte(i + k) & 0x3Fu);
    }
    // Overlong forms fail the least test: C0 80 builds v = 0, below 0x80.
    if (v < least || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 1;
    // Noncharacters: valid UTF-8, but cairo refuses a text holding one, and then draws
    // nothing more at all.
    if ((v >= 0xFDD0 && v <= 0xFDEF) || (v & 0xFFFE) == 0xFFFE) return 1;
    cp = v;
    bad = false;
    return n;
}

bool kel_is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        uint32_t cp = 0;
        bool bad = false;
        i += kel_decode_utf8(s, i, cp, bad);
        if (bad) return false;
    }
    return true;
}

std::string kel_valid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        uint32_t cp = 0;
        bool bad = false;
        const std::size_t n = kel_decode_utf8(s, i, cp, bad);
        // A bad sequence answers length 1, so E2 82 cut short gives two replacements, one per
        // byte.
        if (bad)
            out += "\xEF\xBF\xBD";
        else
            out.append(s.substr(i, n));
        i += n;
    }
    return out;
}

} // namespace kel_gui
