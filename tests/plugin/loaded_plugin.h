#pragma once
// The built plug-in loaded as a host loads it: the shared object opened, its entry point
// called with the test's host callback, every call through the effect record.
#include <dlfcn.h>

#include <cstdint>
#include <string>

#include "plugin/vst2_abi.h"

namespace mellora::test {

// What a plain host answers: its version, and yes to a display update; nothing else.
inline intptr_t VST2_CALL plain_host_callback(vst2::Effect*, int32_t opcode, int32_t, intptr_t, void*,
                                              float) {
    switch (opcode) {
    case vst2::kHostVersion:
        return vst2::kVersion;
    case vst2::kHostUpdateDisplay:
        return 1;
    default:
        return 0;
    }
}

struct LoadedPlugin {
    void* library = nullptr;
    vst2::Effect* fx = nullptr;

    explicit LoadedPlugin(vst2::HostCallback host = &plain_host_callback) {
        library = dlopen(MELLORA_PLUGIN_SO, RTLD_NOW | RTLD_LOCAL);
        auto entry = library ? reinterpret_cast<vst2::EntryProc>(dlsym(library, "VSTPluginMain")) : nullptr;
        fx = entry ? entry(host) : nullptr;
    }
    ~LoadedPlugin() {
        if (fx) call(vst2::kEffClose);
        if (library) dlclose(library);
    }
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    intptr_t call(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0) {
        return fx->dispatcher(fx, opcode, index, value, ptr, opt);
    }
    // Open, the rate, the largest block, resume: what a host does before its first block.
    void start(int block, float rate = 44100) {
        call(vst2::kEffOpen);
        call(vst2::kEffSetSampleRate, 0, 0, nullptr, rate);
        call(vst2::kEffSetBlockSize, 0, block);
        call(vst2::kEffMainsChanged, 0, 1);
    }
    std::string chunk() {
        void* data = nullptr;
        const intptr_t size = call(vst2::kEffGetChunk, 0, 0, &data);
        return size > 0 && data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size))
                                : std::string();
    }
    // Hands the host's own copy over, as hosts do; true when the plug-in took it.
    bool set_chunk(std::string text) {
        return call(vst2::kEffSetChunk, 0, static_cast<intptr_t>(text.size()), text.data()) == 1;
    }
};

} // namespace mellora::test
