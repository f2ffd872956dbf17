// Feeds arbitrary bytes to the plug-in state reader. Whatever it accepts, the writer must
// turn into a text the reader accepts again, and that text must be a fixed point: writing
// what was read back gives the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mpv/mpv_state_writer.h"
#include "mpv/mpv_xml_state_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    MpvParsedState state;
    if (!mpv_parse_state(text, state)) return 0;
    const std::string written = mpv_write_state(state);
    MpvParsedState again;
    if (!mpv_parse_state(written, again)) __builtin_trap();
    if (mpv_write_state(again) != written) __builtin_trap();
    return 0;
}
