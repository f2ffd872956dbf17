#pragma once
// The "Chunk Data" container: the plug-in state as audio-port notifications carry it (a
// back end that saves the state through its audio port instead of a VST host's chunk).
// Four bytes holding the container's total length (big-endian), the ten bytes
// "Chunk Data", then the state text. The VST host path does not use it; the state text
// inside is judged by its own reader.
//
// Threads: any thread; nothing shared.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Port notification types of the container (AudioPortNotify::type): build it from the
// current state, give its address (data) and size (words[2]), restore a state from it.
enum : int32_t {
    kAudioPortNotifyChunkBuild = 8,
    kAudioPortNotifyChunkAddress = 9,
    kAudioPortNotifyChunkRestore = 10,
};

inline constexpr std::size_t kPortChunkHeaderBytes = 14;
// The longest state text taken or made: a full bank of programs is about a megabyte, and
// a damaged length must not make the reader hand on gigabytes.
inline constexpr std::size_t kPortChunkMaxText = std::size_t{64} << 20;

// The container of a state text; empty when the text is longer than kPortChunkMaxText.
std::string port_chunk_make(std::string_view state_text);
// The state text of a container; false (text untouched) when the bytes are too short, do
// not read "Chunk Data" at bytes 4 to 13, or declare a length below the header's or
// beyond the bytes given.
bool port_chunk_read(std::string_view bytes, std::string& state_text);
