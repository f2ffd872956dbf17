// Text streams: tokens, rewinding, and creation lines read field by field.
#include <gtest/gtest.h>

#include <string>

#include "engine/text_stream.h"

// The reader skips spaces, tabs and newlines around tokens; tell() gives a position that seek()
// can return to later. Once the input is used up, next_token yields an empty string and peek_char
// yields '\0' rather than failing.
TEST(TextStream, TokensPeekAndRewind) {
    KelTextReader in("  fork\tfork0 \n{ }");
    EXPECT_EQ(in.next_token(), "fork");
    const std::size_t mark = in.tell();
    EXPECT_EQ(in.next_token(), "fork0");
    EXPECT_EQ(in.peek_char(), '{');
    // get_char consumes the '{' that peek_char only looked at, so the next token is the lone "}".
    in.get_char();
    EXPECT_EQ(in.next_token(), "}");
    EXPECT_TRUE(in.at_end());
    EXPECT_EQ(in.next_token(), "");
    EXPECT_EQ(in.peek_char(), '\0');
    // Seeking back to the mark taken after "fork" replays "fork0", so any token can be read again.
    in.seek(mark);
    EXPECT_EQ(in.next_token(), "fork0");
    in.seek(1 << 30); // beyond the end: clamped
    EXPECT_TRUE(in.at_end());
}

// The three fields are read in order through a short-circuit &&, so a failed field leaves it and
// every later output at its start value. "44100 10.5 fork3" sets rate to 44100 but leaves size 0
// and name empty. "44100 1024" fails only at the missing name, so rate and size are kept. A name
// longer than 63 characters is cut to 63.
TEST(TextStream, CreationLinesReadFieldByField) {
    const std::string long_name(100, 'n');
    const struct {
        std::string line;
        bool ok;
        float rate;
        int size;
        std::string name;
    } cases[] = {
        {"44100 1024 fork3", true, 44100, 1024, "fork3"},
        {"  48000.5\t512   tremolo  ", true, 48000.5f, 512, "tremolo"},
        {"44100 1024 " + long_name, true, 44100, 1024, long_name.substr(0, 63)},
        {"44100 1024", false, 44100, 1024, ""},
        {"44100 10.5 fork3", false, 44100, 0, ""}, // an integer field with a fraction
        {"44100x 1024 fork3", false, 0, 0, ""},
        {"", false, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        KelDescriptor d(c.line);
        float rate = 0;
        int size = 0;
        std::string name;
        const bool ok = d.f(rate) && d.d(size) && d.s(name);
        EXPECT_EQ(ok, c.ok);
        // ok() reports the same outcome as the chained reads, so the descriptor itself remembers a
        // failure.
        EXPECT_EQ(d.ok(), c.ok);
        EXPECT_EQ(rate, c.rate);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(name, c.name);
    }
    KelDescriptor failed("x 1 name");
    float f = 0;
    int i = 0;
    EXPECT_FALSE(failed.f(f));
    EXPECT_FALSE(failed.d(i)); // a failed scanner stays failed
}

// For "0,5", parse_float stops at the comma and still succeeds: the value is 0 and one character
// is used. parse_int accepts a leading plus but refuses a number too large for int and refuses
// text.
TEST(TextStream, NumbersAreLocaleFree) {
    EXPECT_EQ(format_float(0.5f), "0.5");
    EXPECT_EQ(format_float(1234567.0f), "1234567"); // seven digits: six would not read back
    EXPECT_EQ(format_float(1.5e9f), "1.5e+09");
    EXPECT_EQ(format_float(1.0f / 3), "0.33333334");
    EXPECT_EQ(format_float(-3.0f), "-3");
    float v = 0;
    std::size_t used = 0;
    EXPECT_TRUE(parse_float("0,5", v, &used)); // a decimal comma is not ours
    EXPECT_EQ(v, 0);
    EXPECT_EQ(used, 1u);
    int n = 0;
    EXPECT_TRUE(parse_int("+12", n));
    EXPECT_EQ(n, 12);
    EXPECT_FALSE(parse_int("99999999999", n));
    EXPECT_FALSE(parse_int("x", n));
}
