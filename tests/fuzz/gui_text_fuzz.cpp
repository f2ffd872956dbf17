// Arbitrary bytes as a text the panel shows (a preset's name from a library or an
// exchange file): made valid, it must stay what it was when it was valid already, read
// valid afterwards and settle; folded for a bitmap alphabet it must never grow past one
// byte for each byte given; and drawn and measured with the interface font it must
// leave the picture drawable.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gui/kel_canvas.h"
#include "gui/kel_control.h"
#include "gui/kel_utf8.h"

using namespace kel_gui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string valid = kel_valid_utf8(text);
    if (!kel_is_valid_utf8(valid)) __builtin_trap();
    if (kel_is_valid_utf8(text) && valid != text) __builtin_trap();
    if (kel_valid_utf8(valid) != valid) __builtin_trap();
    const std::string folded = kel_fold_accents(text);
    if (folded.size() > text.size()) __builtin_trap();

    static std::vector<uint32_t> pixels(64 * 16);
    KelCanvas canvas(pixels.data(), 64, 16, 64 * 4);
    canvas.text(0, 12, text.substr(0, 256), 0xFF000000);
    canvas.measure(text.substr(0, 256));
    canvas.fill_rect({0, 0, 1, 1}, 0xFF00FF00);
    if (!canvas.ok() || pixels[0] != 0xFF00FF00u) __builtin_trap();
    return 0;
}
