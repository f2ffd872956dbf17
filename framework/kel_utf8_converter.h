#pragma once
// Text between the system code page (what the user interface holds) and UTF-8 (what the
// library and the exchange files store).
//
// On Linux the system code page is UTF-8 itself, so both directions re-encode UTF-8 and
// their real work is validation: a byte that does not start a well-formed sequence (a
// stray continuation byte, a lead byte above 0xF7, a lead byte whose continuation bytes
// are missing) decodes to "?", and so does a complete sequence for a value that UTF-8
// may not carry (an overlong form, a surrogate, a value above U+10FFFF). Characters
// outside the Basic Multilingual Plane pass through whole. A damaged stored name thus
// never reaches the user interface, or the file, unchecked.
//
// Threads: stateless; any thread.
#include <string>
#include <string_view>

class KelUTF8Converter {
  public:
    // System code page to UTF-8 (what a row stores). Empty in, empty out.
    static std::string ToUtf8(std::string_view text);
    // UTF-8 to the system code page (what a getter shows). Empty in, empty out.
    static std::string FromUtf8(std::string_view text);
};
