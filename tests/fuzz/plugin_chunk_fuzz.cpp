// The plug-in as a host drives it, handed arbitrary chunks through setChunk. The first
// byte picks how the rest arrives, so that damage reaches every reader: 0 as it is (a
// bank chunk), 1 as it is (a preset chunk), 2 as a state text packed into a "KELZ "
// container, 3 as the one program of an early "MPV" bank, 4 as an early preset chunk.
// A chunk the plug-in refuses leaves getChunk byte for byte as it was; one it takes
// leaves an instrument whose saved state reads back to the same instrument state text (a
// host saving the project then gets back the sound it saved), and is undone by the state
// saved at the start, which then reads back byte for byte.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "mpv/mpv_chunk.h"
#include "mpv/mpv_xml_state_parser.h"
#include "plugin/mellora_audio_effect.h"
#include "prepatched_common/prepatched_registry.h"

namespace {

intptr_t VST2_CALL quiet_host(vst2::Effect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    return opcode == vst2::kHostVersion ? vst2::kVersion : 0;
}

struct Instance {
    Instance() {
        PrepatchedVstRegistry::processInstance();
        e = (new MelloraAudioEffect(&quiet_host))->effect();
        call(vst2::kEffOpen);
        call(vst2::kEffSetSampleRate, 0, 0, nullptr, 44100.0f);
        call(vst2::kEffSetBlockSize, 0, 256);
        call(vst2::kEffMainsChanged, 0, 1);
        saved = chunk();
        if (saved.empty()) __builtin_trap();
    }
    ~Instance() { call(vst2::kEffClose); }
    intptr_t call(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0) {
        return e->dispatcher(e, opcode, index, value, ptr, opt);
    }
    std::string chunk() {
        void* data = nullptr;
        const intptr_t size = call(vst2::kEffGetChunk, 0, 0, &data);
        return size > 0 && data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size))
                                : std::string();
    }
    bool set_chunk(std::string bytes, bool preset) {
        return call(vst2::kEffSetChunk, preset ? 1 : 0, static_cast<intptr_t>(bytes.size()), bytes.data()) ==
               1;
    }

    vst2::Effect* e = nullptr;
    std::string saved;
};

std::string counted(const std::string& bytes) {
    return std::to_string(bytes.size()) + " " + bytes;
}

// The instrument's state text inside a chunk the plug-in wrote (empty when there is none).
std::string instrument_state(const std::string& chunk) {
    MpvChunkContents contents;
    MpvParsedState state;
    if (!mpv_chunk_read(chunk, false, contents) || !mpv_parse_state(contents.state_text, state) ||
        state.documents.empty())
        return {};
    return state.documents[0].locked_data;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Instance plugin;
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string early = "MPV" + std::to_string(kMpvLegacyChunkId);
    std::string bytes;
    bool preset = false;
    switch (data[0] % 5) {
    case 0:
        bytes = rest;
        break;
    case 1:
        bytes = rest;
        preset = true;
        break;
    case 2:
        bytes = mpv_chunk_make(rest);
        break;
    case 3:
        bytes = early + " 1 0\nprog " + counted(counted("Untitled 1") + counted(rest)) + "\nend\n";
        break;
    default:
        bytes = early + " " + counted("Fuzz") + counted(rest);
        preset = true;
        break;
    }
    if (bytes.empty()) return 0;
    if (!plugin.set_chunk(bytes, preset)) {
        if (plugin.chunk() != plugin.saved) __builtin_trap();
        return 0;
    }
    const std::string after = plugin.chunk();
    const std::string sound = instrument_state(after);
    if (sound.empty() || !plugin.set_chunk(after, false) || instrument_state(plugin.chunk()) != sound)
        __builtin_trap();
    if (!plugin.set_chunk(plugin.saved, false) || plugin.chunk() != plugin.saved) __builtin_trap();
    return 0;
}
