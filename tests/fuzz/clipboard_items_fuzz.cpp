// Arbitrary bytes as the items another process put on the clipboard ("DABA") and as the
// library it names: the ids read are positive and each once, written again they read the
// same, and a library text compares with itself and symmetrically.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mpv/ui/mpv_browser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<int> ids = mpv_items_from_text(text);
    std::set<int> seen;
    for (int id : ids)
        if (id <= 0 || !seen.insert(id).second) __builtin_trap();
    if (mpv_items_from_text(mpv_items_text(ids)) != ids) __builtin_trap();
    const std::size_t half = size / 2;
    const std::string_view a = text.substr(0, half), b = text.substr(half);
    if (mpv_same_library(a, b) != mpv_same_library(b, a)) __builtin_trap();
    if (mpv_same_library(a, b) && !mpv_same_library(a, a)) __builtin_trap();
    return 0;
}
