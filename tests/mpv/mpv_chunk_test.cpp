#include <gtest/gtest.h>

#include <zlib.h>

#include <string>

#include "mpv/mpv_chunk.h"

namespace {

const std::string kState =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<mpv-state version=\"3\">\n</mpv-state>\n";

// A container around `packed` whose header declares `length`, written as given.
std::string container(const std::string& length, const std::string& packed) {
    std::string header = "KELZ " + length;
    header.resize(kMpvChunkHeaderBytes, ' ');
    return header + packed;
}

std::string deflated(const std::string& bytes) {
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &size,
                       reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size())),
              Z_OK);
    out.resize(size);
    return out;
}

std::string with_zero(const std::string& text) {
    return text + std::string(1, '\0');
}

} // namespace

TEST(MpvChunk, CompressedContainerRoundTrips) {
    const std::string chunk = mpv_chunk_make(kState);
    const std::string n = std::to_string(kState.size() + 1);
    EXPECT_EQ(chunk.substr(0, kMpvChunkHeaderBytes), "KELZ " + n + std::string(11 - n.size(), ' '));
    EXPECT_EQ(chunk.substr(kMpvChunkHeaderBytes), deflated(with_zero(kState))) << "zlib's default level";

    MpvChunkContents out;
    std::string error;
    ASSERT_TRUE(mpv_chunk_read(chunk, false, out, &error)) << error;
    EXPECT_EQ(out.form, MpvChunkForm::kCompressed);
    EXPECT_EQ(out.state_text, kState);

    EXPECT_TRUE(mpv_chunk_read(mpv_chunk_make(""), false, out));
    EXPECT_EQ(out.state_text, "");
}

TEST(MpvChunk, PlainTextAndShortDataPassThrough) {
    for (const std::string& bytes :
         {kState, std::string("KELZ"), std::string("MPV"), std::string(), std::string("x")}) {
        MpvChunkContents out;
        ASSERT_TRUE(mpv_chunk_read(bytes, false, out));
        EXPECT_EQ(out.form, MpvChunkForm::kPlain);
        EXPECT_EQ(out.state_text, bytes);
    }
}

TEST(MpvChunk, RefusesDamagedContainers) {
    const std::string packed = deflated(with_zero(kState));
    const std::string n = std::to_string(kState.size() + 1);
    const std::string good = container(n, packed);
    const std::string cases[] = {
        container("0", packed),
        container("-5", packed),
        container("12a", packed),
        container("", packed),
        container("99999999999", packed),
        container(std::to_string(kMpvChunkMaxText + 1), packed),
        container(std::to_string(kState.size()), packed),
        container(std::to_string(kState.size() + 2), packed),
        container(std::to_string(kMpvChunkMaxText), packed), // far more than these bytes inflate to
        good.substr(0, 10),
        good.substr(0, good.size() - 4),
        container(n, "not zlib at all"),
        "KELZ 123456789012" + packed,
    };
    for (const std::string& bytes : cases) {
        MpvChunkContents out;
        out.state_text = "previous";
        std::string error;
        EXPECT_FALSE(mpv_chunk_read(bytes, false, out, &error)) << bytes.substr(0, 16);
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(out.state_text, "previous");
    }
}

TEST(MpvChunk, ZipBombIsRefusedWithinTheCap) {
    // 80 MiB of zeros pack into about 80 kB.
    const std::string bomb = deflated(std::string(std::size_t{80} << 20, '\0'));
    ASSERT_LT(bomb.size(), std::size_t{100} << 10);
    for (const std::string& length :
         {std::string("1000"), std::to_string(kMpvChunkMaxText), std::to_string(std::size_t{80} << 20)}) {
        MpvChunkContents out;
        EXPECT_FALSE(mpv_chunk_read(container(length, bomb), false, out)) << length;
    }
}

TEST(MpvChunk, ReadsTheLegacyBank) {
    const std::string id = std::to_string(kMpvLegacyChunkId);
    const std::string text1 = "<mpv-state version=\"1\"><document/></mpv-state>";
    const std::string prog1 = "5 Rhody" + std::to_string(text1.size()) + " " + text1;
    const std::string prog2 = "10 Untitled 2 0 ";
    const std::string bank = "MPV" + id + " 1 1\nprog " + std::to_string(prog1.size()) + " " + prog1 +
                             "\nnote 3 a b\nprog " + std::to_string(prog2.size()) + " " + prog2 + "\nend\n";
    MpvChunkContents out;
    std::string error;
    ASSERT_TRUE(mpv_chunk_read(bank, false, out, &error)) << error;
    EXPECT_EQ(out.form, MpvChunkForm::kLegacy);
    EXPECT_FALSE(out.legacy_preset);
    EXPECT_EQ(out.legacy_current, 1);
    ASSERT_EQ(out.legacy_programs.size(), 2u);
    EXPECT_EQ(out.legacy_programs[0].name, "Rhody");
    EXPECT_EQ(out.legacy_programs[0].text, text1);
    EXPECT_EQ(out.legacy_programs[1].name, "Untitled 2");
    EXPECT_EQ(out.legacy_programs[1].text, "");

    // More than 128 programs: the rest are skipped.
    std::string many = "MPV" + id + " 0 0 ";
    for (int i = 0; i < 130; ++i)
        many += "prog " + std::to_string(prog1.size()) + " " + prog1;
    ASSERT_TRUE(mpv_chunk_read(many + " end", false, out));
    EXPECT_EQ(out.legacy_programs.size(), 128u);

    ASSERT_TRUE(mpv_chunk_read("MPV" + id + " " + prog1, true, out, &error)) << error;
    EXPECT_TRUE(out.legacy_preset);
    ASSERT_EQ(out.legacy_programs.size(), 1u);
    EXPECT_EQ(out.legacy_programs[0].name, "Rhody");

    const std::string damaged[] = {
        "MPV1234 1 0 end",                               // another plug-in
        "MPV" + id + " 2 0 end",                         // unknown format
        "MPV" + id + " 1 128 end",                       // current program out of range
        "MPV" + id + " 1 -1 end",                        //
        "MPV" + id + " 1 0 prog 9999 " + prog1 + " end", // count beyond the data
        "MPV" + id + " 1 0 prog 4 9999",                 // program strings beyond the record
        "MPV" + id + " 1 0 prog " + std::to_string(prog1.size()) + " " + prog1, // no end
        "MPV" + id,
    };
    for (const std::string& bytes : damaged) {
        out.legacy_current = -9;
        EXPECT_FALSE(mpv_chunk_read(bytes, false, out, &error)) << bytes;
        EXPECT_EQ(out.legacy_current, -9);
    }
    EXPECT_FALSE(mpv_chunk_read("MPV" + id + " 5 abc", true, out));
}
