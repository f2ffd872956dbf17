/*
 * Turns parameters into display text. choose_name_variant picks the name line that fits a length
 * limit. parameter_display_text switches on a display type and formats either the module value v
 * or the controller position k through small snprintf helpers, with units such as dB, Hz, %, BPM,
 * ms and s. The Parameter overload supplies the display type, the value and the truncated
 * controller position.
 */
#include "mpv/parameter_display.h"

#include <cmath>
#include <cstdio>

#include "modules/parameter.h"

std::string choose_name_variant(std::string_view name_text, std::size_t n) {
    std::string_view last;
    std::size_t start = 0;
    // The <= lets the segment after the last newline be read; start passes the size after it. With
    // "Cutoff Frequency\nCutoff\nCut", n = 8 gives "Cutoff" and n = 2 gives "Cu".
    while (start <= name_text.size()) {
        std::size_t end = name_text.find('\n', start);
        if (end == std::string_view::npos) end = name_text.size();
        std::string_view variant = name_text.substr(start, end - start);
        // A trailing line end (or an empty line between variants) is no variant.
        if (!variant.empty()) {
            if (variant.size() <= n) return std::string(variant);
            last = variant;
        }
        start = end + 1;
    }
    return std::string(last.substr(0, n));
}

namespace {

// snprintf cuts output longer than 63 characters instead of writing past the buffer.
std::string fixed(double v, int decimals, const char* suffix = "") {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f%s", decimals, v, suffix);
    return buffer;
}

std::string general3(double v, const char* suffix) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3g%s", v, suffix);
    return buffer;
}

std::string integer(long long v, const char* suffix = "") {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%lld%s", v, suffix);
    return buffer;
}

// Truncation toward zero that cannot overflow on a huge or NaN value.
long long to_int(double v) {
    if (!std::isfinite(v)) return 0;
    if (v > 9.0e18) return 9000000000000000000LL;
    if (v < -9.0e18) return -9000000000000000000LL;
    return static_cast<long long>(v);
}

std::string decibels(double g) {
    // One decimal below 10 dB in magnitude, none above: -6.02 gives "-6.0 dB" and -12.4 gives "-12
    // dB".
    return fixed(g, std::fabs(g) < 10 ? 1 : 0, " dB");
}

// Seconds as the time displays write them: milliseconds below one second.
std::string seconds(double s) {
    // 0.25 gives "250 ms", 2.5 gives "2.5 s" and 150 gives "150 s".
    if (std::fabs(s) < 1) return integer(to_int(s * 1000), " ms");
    return fixed(s, std::fabs(s) < 100 ? 1 : 0, " s");
}

} // namespace

std::string parameter_display_text(int type, float value, int k) {
    const double v = value;
    switch (type) {
    case 0:
        return integer(k);
    case 1:
    case 22:
        return fixed(v, std::fabs(v) < 1 ? 2 : (std::fabs(v) < 10 ? 1 : 0));
    case 2:
        // Position 64 shows exactly 50%, where the formula would give 64 * 100 / 127, about 50.4%.
        if (k == 64) return "50%";
        return general3(static_cast<float>(static_cast<float>(k) * 100.0f / 127.0f), "%");
    case 3:
        return fixed(v, v < 10 ? 2 : (v < 10000 ? 1 : 0), " Hz");
    case 4:
        return decibels(v);
    case 5:
        return k <= 0 ? std::string("-inf dB") : decibels(v);
    case 6:
        return integer(to_int(v * 100), "%");
    case 7:
        return k <= 0 ? std::string("0%") : integer(to_int(v * 100), "%");
    case 8:
        return fixed(v, v < 100 ? 1 : 0, " BPM");
    case 9:
        return k != 0 ? "On" : "Off";
    case 10:
        // A linear gain in decibels: 0.5 gives 20 * log10(0.5), about -6.02, shown as "-6.0 dB".
        return v == 0 ? std::string("-inf dB") : decibels(20 * std::log10(v));
    case 11:
        return k <= 0 ? std::string("-inf dB") : decibels(20 * std::log10(v));
    case 12: {
        const double w = v * 60;
        return fixed(w, w < 100 ? 1 : 0, " BPM");
    }
    case 13: {
        // Divides a per-minute value by 60: 120 gives 2.0, shown as "2.0 Hz".
        const double w = v * 0.016666668;
        return fixed(w, w < 100 ? 1 : 0, " Hz");
    }
    case 14:
        return seconds(v);
    case 15:
        if (k == 0) return "0 s";
        if (v > 0 && v < 1) return integer(to_int(v * 1000), " ms");
        return fixed(v, std::fabs(v) < 100 ? 1 : 0, " s");
    case 16:
        return fixed(v * 1000, 2, " ms");
    case 17:
        return k != 0 ? "Stereo" : "Mono";
    case 18:
        return k != 0 ? "Rhodes" : "Triangular";
    case 19:
        return k != 0 ? "External" : "Internal";
    case 20:
        // The reciprocal of v as a time: 4 gives 0.25 s, shown as "250 ms".
        return v == 0 ? std::string() : seconds(1 / v);
    case 21:
        return k != 0 ? "Poly" : "Mono";
    default:
        return std::string();
    }
}

std::string parameter_display_text(const Parameter& p) {
    // k is the controller position truncated toward zero, so 63.9 gives 63.
    return parameter_display_text(p.display_type(), p.value(),
                                  static_cast<int>(std::trunc(p.controller_float())));
}
