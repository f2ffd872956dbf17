/*
 * Converts bytes to Base64 and back: the encoder packs each three bytes into a 24-bit value and
 * emits four 6-bit indexes into kAlphabet, writing "=" for the slots a short final group lacks.
 * The decoder takes four characters at a time, maps each back to six bits with sextet, and emits
 * three bytes less one per padding character.
 */
#include "analog/base64.h"

#include <cstdint>
#include <utility>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    // Also -1 for "=", so padding anywhere but the final group fails the decode.
    return -1;
}

} // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Four characters per started group of three: 5 bytes give (5 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                           static_cast<uint8_t>(bytes[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

bool base64_decode(std::string_view text, std::string& out) {
    if (text.size() % 4 != 0) return false;
    // Into `out` itself, whose memory a text no longer than the last one reuses.
    std::string& bytes = out;
    bytes.clear();
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int pad = 0;
        if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            // Padding slots count as zero bits: with pad 2 only k = 0 and 1 are looked up.
            int s = k >= 4 - pad ? 0 : sextet(text[i + k]);
            if (s < 0) return false;
            v = v << 6 | static_cast<uint32_t>(s);
        }
        bytes += static_cast<char>(v >> 16);
        if (pad < 2) bytes += static_cast<char>((v >> 8) & 0xff);
        if (pad < 1) bytes += static_cast<char>(v & 0xff);
    }
    return true;
}
