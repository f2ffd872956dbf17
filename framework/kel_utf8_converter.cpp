#include "framework/kel_utf8_converter.h"

#include <cstdint>

namespace {

// Decodes the sequence at text[i] and appends it, or "?" when it is not well formed.
// Returns the number of bytes consumed (at least one).
std::size_t copy_one(std::string_view text, std::size_t i, std::string& out) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        out.push_back(static_cast<char>(lead));
        return 1;
    }
    std::size_t length;
    uint32_t value, smallest;
    if (lead >= 0xC0 && lead <= 0xDF) {
        length = 2, value = lead & 0x1Fu, smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0Fu, smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
        length = 4, value = lead & 0x07u, smallest = 0x10000;
    } else {
        out.push_back('?'); // a continuation byte without its lead, or no lead at all
        return 1;
    }
    if (i + length > text.size()) {
        out.push_back('?');
        return 1;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0u) != 0x80u) {
            // The sequence breaks off: only its lead is spent, the next byte starts anew.
            out.push_back('?');
            return 1;
        }
        value = (value << 6) | (c & 0x3Fu);
    }
    if (value < smallest || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
        out.push_back('?');
    else
        out.append(text.substr(i, length));
    return length;
}

std::string reencode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();)
        i += copy_one(text, i, out);
    return out;
}

} // namespace

std::string KelUTF8Converter::ToUtf8(std::string_view text) {
    return reencode(text);
}

std::string KelUTF8Converter::FromUtf8(std::string_view text) {
    return reencode(text);
}
