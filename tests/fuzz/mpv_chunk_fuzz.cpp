// Feeds arbitrary bytes to the chunk reader as a bank and as a preset chunk, and to the
// audio port's "Chunk Data" reader. What they accept stays within its bounds, and a state
// text they unpack packs and unpacks again unchanged; the text then goes on to the state
// reader, as in the plug-in.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "audio_port_manager/port_chunk_data.h"
#include "mpv/mpv_chunk.h"
#include "mpv/mpv_xml_state_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string port_text;
    if (port_chunk_read(bytes, port_text)) {
        std::string again;
        if (port_text.size() + kPortChunkHeaderBytes > size ||
            !port_chunk_read(port_chunk_make(port_text), again) || again != port_text)
            __builtin_trap();
    }
    for (const bool is_preset : {false, true}) {
        MpvChunkContents out;
        if (!mpv_chunk_read(bytes, is_preset, out)) continue;
        if (out.state_text.size() >= kMpvChunkMaxText || out.legacy_programs.size() > 128) __builtin_trap();
        if (out.form == MpvChunkForm::kLegacy) {
            if (out.legacy_current < 0 || out.legacy_current > 127) __builtin_trap();
            for (const MpvLegacyProgram& p : out.legacy_programs) {
                MpvParsedState state;
                mpv_parse_state(p.text, state);
            }
            continue;
        }
        if (out.form == MpvChunkForm::kCompressed) {
            MpvChunkContents again;
            if (!mpv_chunk_read(mpv_chunk_make(out.state_text), false, again) ||
                again.state_text != out.state_text)
                __builtin_trap();
        }
        MpvParsedState state;
        mpv_parse_state(out.state_text, state);
    }
    return 0;
}
