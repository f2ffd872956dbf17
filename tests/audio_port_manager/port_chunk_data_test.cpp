// The "Chunk Data" container of the audio-port notifications: the layout written, the
// text read back, and damaged containers refused.
#include <gtest/gtest.h>

#include <string>

#include "audio_port_manager/port_chunk_data.h"

namespace {

TEST(PortChunkData, LayoutAndRoundTrip) {
    const std::string text = "<?xml version=\"1.0\"?>\n<mpv-state version=\"3\"/>\n";
    const std::string chunk = port_chunk_make(text);
    ASSERT_EQ(chunk.size(), 14 + text.size());
    EXPECT_EQ(chunk.substr(0, 4), std::string("\0\0\0", 3) + char(14 + text.size()));
    EXPECT_EQ(chunk.substr(4, 10), "Chunk Data");
    std::string back = "old";
    ASSERT_TRUE(port_chunk_read(chunk, back));
    EXPECT_EQ(back, text);

    // Lengths above a byte: every byte of the length counts, most significant first.
    const std::string big(70000, 'x');
    const std::string big_chunk = port_chunk_make(big);
    EXPECT_EQ(big_chunk.substr(0, 4), std::string("\0\x01\x11\x7e", 4)); // 70014
    ASSERT_TRUE(port_chunk_read(big_chunk, back));
    EXPECT_EQ(back, big);

    // Bytes after the declared length are not the state's; an empty text is a container.
    ASSERT_TRUE(port_chunk_read(chunk + "trailing", back));
    EXPECT_EQ(back, text);
    ASSERT_TRUE(port_chunk_read(port_chunk_make(""), back));
    EXPECT_EQ(back, "");
}

TEST(PortChunkData, DamagedContainersAreRefused) {
    const std::string good = port_chunk_make("<mpv-state/>");
    const std::string cases[] = {
        "",
        good.substr(0, 13),                            // shorter than its header
        good.substr(0, good.size() - 1),               // the length promises more
        std::string("\0\0\0\x0d", 4) + good.substr(4), // a length inside the header
        std::string("\xff\xff\xff\xff", 4) + good.substr(4),
        good.substr(0, 4) + "Chunk data" + good.substr(14), // the tag, letter for letter
        "KELZ 13         <mpv-state/>",
    };
    for (const std::string& bytes : cases) {
        std::string text = "untouched";
        EXPECT_FALSE(port_chunk_read(bytes, text)) << bytes.size();
        EXPECT_EQ(text, "untouched");
    }
}

} // namespace
