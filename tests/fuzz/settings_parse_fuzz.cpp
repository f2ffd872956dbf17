// The settings file is outside our control (edited by hand, damaged by a full disk):
// any bytes must parse cleanly or be refused, whatever parses must survive being
// written back and read again unchanged, and writing a value into a text that parses
// changes that value and nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "framework/settings_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    KelSettingsValues values;
    if (!kel_settings_parse(text, values)) {
        if (!values.empty()) std::abort();
        return 0;
    }
    KelSettingsValues again;
    if (!kel_settings_parse(kel_settings_format(values), again) || again != values) std::abort();
    const std::string name = values.empty() ? "Fuzz_Name" : values.front().first;
    KelSettingsValues expected = values;
    bool found = false;
    for (auto& [n, v] : expected)
        if (n == name) v = "new=\nvalue", found = true;
    if (!found) expected.emplace_back(name, "new=\nvalue");
    KelSettingsValues updated;
    if (!kel_settings_parse(kel_settings_update(text, {{name, "new=\nvalue"}}), updated) ||
        updated != expected)
        std::abort();
    return 0;
}
