// The recorder and its sound sink: limiter values in the written samples, WAV and AIFF
// headers after a long take (checked byte by byte and by an independent reader, soxi),
// the state text, and the file a save dialog chose.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/modular.h"
#include "framework/files.h"
#include "framework/platform_thread.h"
#include "modules/kel_generic_sound_sink.h"
#include "modules/recorder.h"
#include "tests/framework/platform_test_support.h"
#include "tests/modules/recorder_rig.h"
#include "tests/support/alloc_counter.h"

using mellora::test::read_whole_file;
using mellora::test::TempFolder;
using recorder_test::RecorderRig;

namespace {

// Reads a little-endian 32-bit value by shifting in the bytes from the highest offset down, so the
// byte at `at` lands lowest; the bytes 28 00 00 00 give 40.
uint32_t le32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(b[at + i]);
    return v;
}
// The big-endian counterpart: the byte at `at` is shifted in first and ends up highest, as AIFF
// stores its sizes.
uint32_t be32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<uint8_t>(b[at + i]);
    return v;
}
// The unsigned casts keep a char's sign from spreading into the high bits before the pair is
// reinterpreted as a signed 16-bit sample, so the bytes FF 7F give 32767 and 01 80 give -32767.
int16_t le16s(const std::string& b, size_t at) {
    return static_cast<int16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}
int16_t be16s(const std::string& b, size_t at) {
    return static_cast<int16_t>((static_cast<uint8_t>(b[at]) << 8) | static_cast<uint8_t>(b[at + 1]));
}

// One line of soxi's answer about a file; empty when soxi could not read it.
std::string soxi(const char* option, const std::string& path) {
    // Errors from soxi go to /dev/null, so a file it cannot read shows only as a nonzero exit
    // status and empty output.
    const std::string cmd = std::string("soxi ") + option + " '" + path + "' 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return {};
    char line[256] = {};
    // Only the first line of output, at most 255 characters, is kept; every soxi option used here
    // answers with a single value.
    std::string out = std::fgets(line, sizeof line, p) ? line : "";
    // The exit status is checked after reading, so output printed before a failure is still
    // discarded.
    const int status = ::pclose(p);
    if (status != 0) return {};
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

bool soxi_available() {
    // The shell's status is that of its last command, so the answer rests on `command -v` finding
    // soxi on the path.
    return std::system("soxi >/dev/null 2>&1; command -v soxi >/dev/null 2>&1") == 0;
}

// Writes `frames` frames of a counting pattern (left k, right -k in 16-bit steps) into a
// sink, waiting whenever the ring is full, as an audio thread with a slow disk would.
void write_pattern(KelGenericSoundSink& sink, int frames, int block = 512) {
    // The buffers are sized once for a whole block; the last block fills only its first n entries.
    std::vector<float> l(block), r(block);
    int done = 0;
    while (done < frames) {
        const int n = std::min(block, frames - done);
        for (int i = 0; i < n; ++i) {
            // The counter wraps at 32000 so k stays inside the 16-bit range on long takes; adding
            // 0.5 before scaling lets truncation land exactly on k, so frame 1234 is written as
            // 1234 and -1234, which the header test reads back.
            const int k = (done + i) % 32000;
            l[i] = (k + 0.5f) / 32767.0f;
            r[i] = -(k + 0.5f) / 32767.0f;
        }
        const float* ch[2] = {l.data(), r.data()};
        // A return of 0 means the sink took nothing; the same n frames are offered again
        // unchanged, so no frame is lost or duplicated while the writer drains the ring.
        while (sink.write(2, n, ch) == 0)
            kel_sleep_ms(1);
        done += n;
    }
}

// Waits until the sink's writer has finished `n` files; the minute is a bound against a
// hang that no load on the machine reaches, not a measure of how soon.
bool wait_for_takes(const KelGenericSoundSink& sink, int n) {
    // The deadline is checked only between polls, so the wait can overrun it by at most one 5 ms
    // sleep.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (sink.takes_finished() < n && std::chrono::steady_clock::now() < give_up)
        kel_sleep_ms(5);
    // The count is read once more after the loop, so a take that finishes right at the deadline
    // still counts as done.
    return sink.takes_finished() >= n;
}

} // namespace

TEST(RecorderLimiter, CurvesMeetTheLineAndApproachFullScale) {
    EXPECT_FLOAT_EQ(recorder_hard_limit(1.2f), 1.0f);
    EXPECT_FLOAT_EQ(recorder_hard_limit(-3.0f), -1.0f);
    EXPECT_NEAR(recorder_soft_limit(1.2f), 1.0f - 0.3f / (1.5555556f * 1.5555556f * 1.5555556f), 1e-6f);
    EXPECT_NEAR(recorder_soft_limit(-1.2f), -recorder_soft_limit(1.2f), 1e-6f);
    EXPECT_FLOAT_EQ(recorder_soft_limit(0.5f), 0.5f);
    // Continuous with slope 1 at the knee, below 1 everywhere above it.
    EXPECT_NEAR(recorder_soft_limit(0.7001f) - recorder_soft_limit(0.7f), 0.0001f, 2e-6f);
    // Huge and infinite inputs must still give a finite value in (0.7, 1]; a NaN or infinity here
    // would fail the EXPECT_LE.
    for (float x : {0.71f, 1.0f, 2.0f, 10.0f, 1e30f, INFINITY}) {
        EXPECT_LE(recorder_soft_limit(x), 1.0f) << x;
        EXPECT_GT(recorder_soft_limit(x), 0.7f) << x;
    }
}

TEST(Recorder, WritesLimitedSixteenBitSamplesAndReportsClipping) {
    RecorderRig rig;
    const std::string path = rig.folder / "limits.wav";
    ASSERT_TRUE(rig.choose(path));
    rig.send(kRecorderLimiter, 0); // hard
    rig.send(kRecorderStart);
    ASSERT_EQ(rig.param(kRecorderParamRecording), 1);
    EXPECT_EQ(rig.param(kRecorderParamClipped), 0);
    const std::vector<float> values = {1.2f, 0.5f, -1.2f, -0.5f, 0.0f, 1.0f};
    std::vector<float> negated;
    for (float v : values)
        negated.push_back(-v);
    // Earlier notifications are cleared so that was_told below can only be satisfied by the block
    // containing 1.2.
    rig.seen.told_ids.clear();
    rig.block(values, negated);
    EXPECT_EQ(rig.param(kRecorderParamClipped), 1);
    EXPECT_TRUE(rig.seen.was_told(kRecorderParamClipped));
    rig.send(kRecorderLimiter, 1); // soft
    EXPECT_EQ(rig.param(kRecorderParamSoft), 1);
    rig.block(values, negated);
    rig.finish();

    const std::string b = read_whole_file(path);
    // 44 header bytes plus two blocks of 6 frames, each frame two 16-bit channels.
    ASSERT_EQ(b.size(), 44u + 12 * 4);
    // Samples scale by 32767 and truncate toward zero: 0.5 gives 16383.5, written as 16383, and
    // -0.5 gives -16383. Under the soft limiter 1.2 becomes about 0.9203, which times 32767 is
    // 30155.
    const int16_t expected[12] = {32767, 16383, -32767, -16383, 0, 32767,  // hard
                                  30155, 16383, -30155, -16383, 0, 28619}; // soft: 1 - 0.3 / (4/3)^3 at 1.0
    for (int f = 0; f < 12; ++f) {
        EXPECT_EQ(le16s(b, 44 + 4 * f), expected[f]) << "frame " << f;
        EXPECT_EQ(le16s(b, 46 + 4 * f), -expected[f]) << "frame " << f;
    }
}

TEST(Recorder, CleanTakeIsNotClippedAndNaNBecomesSilence) {
    RecorderRig rig;
    const std::string path = rig.folder / "clean.aiff";
    ASSERT_TRUE(rig.choose(path, 1));
    rig.send(kRecorderStart);
    rig.block({0.5f, NAN, -0.25f}, {1.0f, -1.0f, 0.0f});
    // Right reaches exactly 1.0 here, yet the flag stays 0, so a full-scale sample is not counted
    // as clipping.
    EXPECT_EQ(rig.param(kRecorderParamClipped), 0);
    rig.finish();
    const std::string b = read_whole_file(path);
    // 54 AIFF header bytes plus 3 frames of 4 bytes.
    ASSERT_EQ(b.size(), 54u + 3 * 4);
    EXPECT_EQ(b.substr(0, 4), "FORM");
    // Frames are interleaved left, right: the NaN on the left of frame 1 is written as 0, -0.25
    // truncates from -8191.75 to -8191, and ±1.0 pass through the soft limiter as ±28619.
    const int16_t expected[6] = {16383, 28619, 0, -28619, -8191, 0}; // the soft limiter is the default
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(be16s(b, 54 + 2 * i), expected[i]) << i; // big-endian
}

TEST(Recorder, NothingHappensWithoutAFileAndTheRenderDoesNotAllocate) {
    RecorderRig rig;
    // With no file chosen, start is ignored and the stereo flag stays 0, and the block after it is
    // processed harmlessly.
    rig.send(kRecorderStart);
    EXPECT_EQ(rig.param(kRecorderParamRecording), 0);
    EXPECT_EQ(rig.param(kRecorderParamStereo), 0);
    rig.block({0.1f}, {0.1f});

    ASSERT_TRUE(rig.choose(rig.folder / "a.wav"));
    EXPECT_EQ(rig.param(kRecorderParamStereo), 1);
    EXPECT_EQ(rig.param(kRecorderParam16Bit), 1);
    EXPECT_EQ(rig.param(kRecorderParamMono), 0);
    EXPECT_EQ(rig.param(kRecorderParam8Bit), 0);
    rig.m->observer = nullptr; // the document's observer only queues; keep it out of the count
    // A left channel over full scale sends every block through the limiting and clipping path
    // while allocations are being counted.
    std::fill(rig.left.begin(), rig.left.end(), 1.5f);
    mellora::test::AllocationCounter count;
    // The count covers start, 20 blocks of 1024 frames, stop and a restart of the same file, so a
    // second take must reuse what the first one set up.
    rig.send(kRecorderStart);
    for (int i = 0; i < 20; ++i)
        rig.m->process(rig.m, 1024);
    rig.send(kRecorderStop);
    rig.send(kRecorderStart);
    rig.m->process(rig.m, 1024);
    EXPECT_EQ(count.count(), 0u);
}

TEST(Recorder, SecondTakeOverwritesTheSameFile) {
    RecorderRig rig;
    const std::string path = rig.folder / "take.wav";
    ASSERT_TRUE(rig.choose(path));
    // The cast reaches the sink's own write and take counter, which the module interface does not
    // offer.
    auto* sink = dynamic_cast<KelGenericSoundSink*>(recorder_sink(rig.m));
    ASSERT_NE(sink, nullptr);
    rig.send(kRecorderStart);
    rig.block(std::vector<float>(100, 0.25f), std::vector<float>(100, 0.25f));
    rig.send(kRecorderStop);
    ASSERT_TRUE(wait_for_takes(*sink, 1));
    // 100 stereo frames of 4 bytes after the 44-byte header.
    EXPECT_EQ(read_whole_file(path).size(), 44u + 400);

    rig.send(kRecorderStart);
    // Until the writer has rewound the ring after the first take, blocks are refused.
    int accepted_blocks = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (accepted_blocks == 0 && std::chrono::steady_clock::now() < give_up) {
        const float l[10] = {}, r[10] = {};
        const float* ch[2] = {l, r};
        // write returns the number of frames taken; only a full 10 counts as accepted.
        accepted_blocks = sink->write(2, 10, ch) == 10 ? 1 : 0;
        if (!accepted_blocks) kel_sleep_ms(2);
    }
    ASSERT_EQ(accepted_blocks, 1);
    rig.send(kRecorderStop);
    ASSERT_TRUE(wait_for_takes(*sink, 2));
    const std::string b = read_whole_file(path);
    // The second take replaces the file rather than appending: 10 frames give 40 data bytes, and
    // the data size at offset 40 agrees.
    EXPECT_EQ(b.size(), 44u + 40);
    EXPECT_EQ(le32(b, 40), 40u);
}

// ---- headers after a long take ----

struct HeaderCase {
    KelSoundFileType type;
    int rate;
    const char* name;
    // Compared only for AIFF; the WAV case leaves it zeroed.
    uint8_t rate_bytes[10]; // AIFF only
};

class SoundFileHeaders : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(SoundFileHeaders, TenSecondStereoTakeHasExactSizesAndAnotherProgramReadsIt) {
    const HeaderCase c = GetParam();
    TempFolder folder;
    const std::string path = folder / c.name;
    // At 44100 Hz this is 441000 frames, so the data chunk holds 1764000 bytes.
    const int frames = 10 * c.rate;
    {
        KelGenericSoundSink sink(c.rate, 2, c.type, path);
        ASSERT_TRUE(sink.start());
        write_pattern(sink, frames);
        // The file is read only after the inner scope ends, because the sizes in the header are
        // filled in when the take finishes.
        sink.stop();
    } // joins the writer after the header is fixed
    const std::string b = read_whole_file(path);
    const uint32_t data = static_cast<uint32_t>(frames) * 4;
    if (c.type == KelSoundFileType::Wav) {
        ASSERT_EQ(b.size(), 44u + data);
        EXPECT_EQ(b.substr(0, 4), "RIFF");
        // The RIFF size counts everything after its own 8 bytes: a 44-byte header plus data, minus
        // 8, gives data + 36.
        EXPECT_EQ(le32(b, 4), data + 36);
        EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(le32(b, 16), 16u);
        EXPECT_EQ(le32(b, 24), static_cast<uint32_t>(c.rate));
        // The byte rate is rate times 4, for two channels of 2 bytes.
        EXPECT_EQ(le32(b, 28), static_cast<uint32_t>(c.rate) * 4);
        EXPECT_EQ(b.substr(36, 4), "data");
        EXPECT_EQ(le32(b, 40), data);
        EXPECT_EQ(le16s(b, 44 + 4 * 1234), 1234);
        EXPECT_EQ(le16s(b, 46 + 4 * 1234), -1234);
    } else {
        ASSERT_EQ(b.size(), 54u + data);
        EXPECT_EQ(b.substr(0, 4), "FORM");
        // The FORM size likewise excludes its 8-byte header: 54 + data - 8 = data + 46.
        EXPECT_EQ(be32(b, 4), data + 46);
        EXPECT_EQ(b.substr(8, 8), "AIFFCOMM");
        EXPECT_EQ(be32(b, 16), 18u);
        EXPECT_EQ(be32(b, 22), static_cast<uint32_t>(frames));
        EXPECT_EQ(std::memcmp(b.data() + 28, c.rate_bytes, 10), 0);
        EXPECT_EQ(b.substr(38, 4), "SSND");
        // The SSND size covers the sample data plus its 4-byte offset and 4-byte block size
        // fields.
        EXPECT_EQ(be32(b, 42), data + 8);
        EXPECT_EQ(be16s(b, 54 + 4 * 1234), 1234);
    }
    // Missing soxi fails the test rather than skipping it, so the independent read is never
    // silently left out.
    ASSERT_TRUE(soxi_available()) << "soxi (Debian package sox) is needed to check the written files";
    EXPECT_EQ(soxi("-r", path), std::to_string(c.rate));
    EXPECT_EQ(soxi("-c", path), "2");
    EXPECT_EQ(soxi("-b", path), "16");
    // soxi -s reports samples per channel, which must equal the frames written.
    EXPECT_EQ(soxi("-s", path), std::to_string(frames));
}

INSTANTIATE_TEST_SUITE_P(
    Recorder, SoundFileHeaders,
    ::testing::Values(
        HeaderCase{KelSoundFileType::Wav, 44100, "ten.wav", {}},
        HeaderCase{KelSoundFileType::Aiff, 44100, "ten.aiff", {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
        HeaderCase{KelSoundFileType::Aiff, 48000, "ten48.aiff", {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}}));

TEST(SoundFileHeaders, ExtendedRateBytes) {
    struct Case {
        double rate;
        uint8_t bytes[10];
    } cases[] = {
        {44100, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
        {22050, {0x40, 0x0D, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
        {96000, {0x40, 0x0F, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
        {192000, {0x40, 0x10, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
        {8000, {0x40, 0x0B, 0xFA, 0x00, 0, 0, 0, 0, 0, 0}},
        {1, {0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        uint8_t out[10];
        // The 10 bytes are compared whole, so the trailing zero bytes must match as well.
        kel_ieee_extended(c.rate, out);
        EXPECT_EQ(std::memcmp(out, c.bytes, 10), 0) << c.rate;
    }
}

TEST(SoundFileHeaders, EmptyTakeWritesNoFileAndASingleFrameStillReads) {
    // A start and stop with nothing in between writes no file at all; one frame gives the
    // smallest file, which must still be readable.
    TempFolder folder;
    const std::string path = folder / "one.wav";
    {
        KelGenericSoundSink sink(44100, 2, KelSoundFileType::Wav, path);
        // start's result is not checked here; the absence of a file afterwards is what the test
        // asserts.
        sink.start();
        sink.stop();
    }
    EXPECT_FALSE(kel_file_exists(path));
    {
        KelGenericSoundSink sink(44100, 2, KelSoundFileType::Wav, path);
        sink.start();
        write_pattern(sink, 1);
        sink.stop();
    }
    ASSERT_TRUE(soxi_available());
    // The smallest file, with a single frame, must still parse as one sample.
    EXPECT_EQ(soxi("-s", path), "1");
}

// ---- state text ----

TEST(RecorderState, WritesTheEscapedPathFormatAndFlags) {
    RecorderRig rig;
    // The name mixes a space, a percent sign and a two-byte UTF-8 letter, each of which the
    // escaping must encode.
    const std::string path = rig.folder / "my take 100%\xC3\xA9.wav";
    ASSERT_TRUE(rig.choose(path));
    rig.send(kRecorderTriggerMode, 2);
    KelTextWriter out;
    module_write_state(rig.m, out);
    const std::string expected_path = recorder_escape_path(path);
    EXPECT_NE(expected_path.find("my%20take%20100%25%C3%A9.wav"), std::string::npos);
    EXPECT_EQ(out.str(), "recorder Recorder version 1\n{\n   filename " + expected_path +
                             "\n   format   10\n   flags    " + std::to_string(0x20 | 0x10) + "\n}\n");
    // Control bytes and bytes above 127 become %XX in capitals, while 0x7f is kept as it is.
    EXPECT_EQ(recorder_escape_path(std::string("a\x01\x7f\xff", 4)), "a%01\x7f%FF");
}

TEST(RecorderState, LoadingSetsOnlyFlagsNeverStartsAndPresetsLeaveItAlone) {
    RecorderRig rig;
    ASSERT_TRUE(rig.choose(rig.folder / "keep.wav"));
    const std::string text =
        "recorder Recorder version 1\n{\n filename /elsewhere.wav\n format 0\n flags 65\n}\n";
    {
        KelTextReader in(text); // an ordinary preset load: the recorder is protected
        module_read_state(rig.m, in);
        // With the module protected, a preset load leaves the default soft limiter in place.
        EXPECT_EQ(rig.param(kRecorderParamSoft), 1);
    }
    // Modules are created protected, as the descriptor test checks, so this is needed before the
    // state is applied.
    module_set_protection(rig.m, 0); // a whole-state restore reaches it
    rig.seen.told_ids.clear();
    KelTextReader in(text);
    module_read_state(rig.m, in);
    // Loading never starts a take, even when the recording bit is set in the flags.
    EXPECT_EQ(rig.param(kRecorderParamRecording), 0); // 65 = recording | hard limiter
    EXPECT_EQ(rig.param(kRecorderParamSoft), 0);
    // The filename in the text is ignored; only the file chosen through the dialog stays.
    EXPECT_EQ(recorder_path(rig.m), rig.folder / "keep.wav");
    EXPECT_TRUE(rig.seen.was_told(kRecorderParamRecording));
    EXPECT_TRUE(rig.seen.was_told(kRecorderParamClipped));
}

TEST(RecorderState, MalformedDescriptorsAreRefused) {
    // The descriptor needs a numeric rate, a block size and a name; empty, truncated or
    // non-numeric ones give a null module.
    EXPECT_EQ(recorder_create(""), nullptr);
    EXPECT_EQ(recorder_create("44100"), nullptr);
    EXPECT_EQ(recorder_create("x 1024 Recorder"), nullptr);
    t_module* m = recorder_create("48000 1024 Recorder");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type_name, "recorder");
    EXPECT_NE(m->protected_module, 0);
    EXPECT_EQ(m->input_count, 2);
    EXPECT_EQ(m->output_count, 0);
    module_free(m);
}

TEST(SoundFileHeaders, UncreatableFileIsReportedOncePerTakeAndNothingBreaks) {
    TempFolder folder;
    // Nothing creates the subfolder, so the file cannot be created when the writer opens it.
    const std::string path = folder / "gone/x.wav"; // the folder vanished after the choice
    mellora::test::LogCapture log;
    {
        KelGenericSoundSink sink(44100, 2, KelSoundFileType::Wav, path);
        // start still succeeds; the failure shows up only once the writer tries to create the
        // file.
        ASSERT_TRUE(sink.start());
        // write_pattern returns only once every frame has been accepted, so the writer must keep
        // draining the ring after failing to create the file.
        write_pattern(sink, 100000); // several chunks
        sink.stop();
    }
    EXPECT_FALSE(kel_file_exists(path));
    int warnings = 0;
    for (const std::string& line : log.lines())
        if (line.find("<warning> cannot create the recording") != std::string::npos) ++warnings;
    // 100000 frames span several chunks, yet the failure is logged only once for the take.
    EXPECT_EQ(warnings, 1);
}
