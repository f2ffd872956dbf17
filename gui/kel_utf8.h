#pragma once
// UTF-8 as the toolkit draws it: text from outside (labels, item texts, file names) may
// hold any bytes, and a drawing library that meets a bad sequence stops drawing, so
// every text is made valid before it is drawn or measured.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kel_gui {

constexpr uint32_t kReplacementCharacter = 0xFFFD;

// Decodes the sequence at s[i] (i < s.size()) into cp and answers its length. A bad
// sequence (a stray byte, a cut sequence, an overlong form, a surrogate, a value past
// U+10FFFF, a noncharacter such as U+FFFF) answers 1 with cp = U+FFFD and `bad` set.
std::size_t kel_decode_utf8(std::string_view s, std::size_t i, uint32_t& cp, bool& bad);
// The text with every bad sequence replaced by U+FFFD.
std::string kel_valid_utf8(std::string_view s);
// Whether the text needs no replacement.
bool kel_is_valid_utf8(std::string_view s);

} // namespace kel_gui
