#include "instrument/mellora_default_text.h"

std::string mellora_default_body(std::string_view instance) {
    const std::string_view text = kMelloraDefaultInstrumentText;
    // Appended, not " " + std::string(...): GCC 12 warns falsely about that at -O3.
    std::string key(1, ' ');
    key.append(instance).append(" version ");
    const std::size_t header = text.find(key);
    if (header == std::string_view::npos) return {};
    // Module blocks hold no nested blocks: the body runs from the line after "{" to the
    // line before the first "}".
    const std::size_t open = text.find("{\n", header);
    const std::size_t close = text.find('}', open);
    if (open == std::string_view::npos || close == std::string_view::npos) return {};
    const std::size_t first = open + 2, end = text.rfind('\n', close) + 1;
    return std::string(text.substr(first, end - first));
}
