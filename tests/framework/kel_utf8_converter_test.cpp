// UTF-8 in, well-formed UTF-8 out: valid text passes unchanged in both directions, and
// every malformed byte becomes "?" without swallowing the characters after it.
#include <gtest/gtest.h>

#include <string>

#include "framework/kel_utf8_converter.h"

namespace {

struct Case {
    const char* what;
    std::string in, out;
};

const Case kCases[] = {
    {"empty", "", ""},
    {"ascii with quotes and percent", "It's \"100%\" -- ok;", "It's \"100%\" -- ok;"},
    {"two-byte letters", "\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9"},      // Été
    {"three-byte sign", "\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},             // € 5
    {"outside the basic plane", "\xF0\x9F\x8E\xB9", "\xF0\x9F\x8E\xB9"}, // a keyboard
    {"stray continuation byte",
     "a\x80"
     "b",
     "a?b"},
    {"lead byte above 0xF7",
     "a\xF8\xFF"
     "b",
     "a??b"},
    {"lead without its continuation",
     "\xC3"
     "A",
     "?A"},
    {"sequence cut by the end", "ab\xE2\x82", "ab??"},
    {"overlong slash", "\xC0\xAF", "?"},
    {"surrogate half", "\xED\xA0\x80", "?"},
    {"beyond U+10FFFF", "\xF4\x90\x80\x80", "?"},
    {"latin-1 text read as UTF-8", "caf\xE9", "caf?"},
};

} // namespace

TEST(KelUTF8Converter, KeepsValidTextAndMarksEveryMalformedByte) {
    for (const Case& c : kCases) {
        EXPECT_EQ(KelUTF8Converter::FromUtf8(c.in), c.out) << c.what;
        EXPECT_EQ(KelUTF8Converter::ToUtf8(c.in), c.out) << c.what;
        // What comes out is well formed: converting again changes nothing.
        EXPECT_EQ(KelUTF8Converter::FromUtf8(c.out), c.out) << c.what;
    }
}
