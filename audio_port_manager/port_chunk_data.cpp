/*
 * Builds and parses the container that puts a four-byte big-endian total length and the tag before
 * a state text; the reader checks tag and length before copying the text out.
 */
#include "audio_port_manager/port_chunk_data.h"

namespace {

constexpr std::string_view kTag = "Chunk Data";

} // namespace

std::string port_chunk_make(std::string_view state_text) {
    if (state_text.size() > kPortChunkMaxText) return {};
    std::string chunk = "    ";
    chunk += kTag;
    chunk += state_text;
    // The length covers the header too: a 5-byte text gives 19, written as 00 00 00 13.
    const auto total = static_cast<uint32_t>(chunk.size());
    for (int i = 0; i < 4; ++i)
        chunk[static_cast<std::size_t>(i)] = static_cast<char>((total >> (24 - 8 * i)) & 0xFF);
    return chunk;
}

bool port_chunk_read(std::string_view bytes, std::string& state_text) {
    if (bytes.size() < kPortChunkHeaderBytes || bytes.substr(4, kTag.size()) != kTag) return false;
    uint32_t total = 0;
    for (int i = 0; i < 4; ++i)
        total = (total << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    // A length beyond the bytes would have the text read past them.
    if (total < kPortChunkHeaderBytes || total > bytes.size() ||
        total - kPortChunkHeaderBytes > kPortChunkMaxText)
        return false;
    // Bytes past the declared length are ignored.
    state_text = bytes.substr(kPortChunkHeaderBytes, total - kPortChunkHeaderBytes);
    return true;
}
