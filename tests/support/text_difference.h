#pragma once
// What a failed comparison of two long texts (two sounds, two states) shows: the first
// line where they differ, both versions.
#include <string>

namespace mellora::test {

// "" when the texts are equal.
inline std::string first_difference(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    if (i == a.size() && i == b.size()) return {};
    const std::size_t line = a.rfind('\n', i) == std::string::npos ? 0 : a.rfind('\n', i) + 1;
    return a.substr(line, a.find('\n', i) - line).substr(0, 300) + " | " +
           b.substr(line, b.find('\n', i) - line).substr(0, 300);
}

} // namespace mellora::test
