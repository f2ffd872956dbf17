// A file dialog helper's output is another program's: whatever it prints is either
// refused or gives paths that are absolute, valid UTF-8 without control characters, one
// unless several were allowed, and that join back into exactly what it printed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "framework/file_dialog_helper.h"
#include "framework/kel_utf8_converter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte says whether several files were allowed.
    const bool several = data[0] & 1;
    const std::string_view output(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<std::string> paths;
    if (!kel_parse_file_dialog_output(output, several, paths)) {
        if (!paths.empty()) std::abort();
        return 0;
    }
    if (paths.empty() || (!several && paths.size() != 1)) std::abort();
    std::string joined;
    for (const std::string& path : paths) {
        if (path.empty() || path.front() != '/' || KelUTF8Converter::ToUtf8(path) != path) std::abort();
        for (unsigned char c : path)
            if (c < 0x20 || c == 0x7F) std::abort();
        joined += path + "\n";
    }
    if (joined != output && joined.substr(0, joined.size() - 1) != output) std::abort();
    return 0;
}
