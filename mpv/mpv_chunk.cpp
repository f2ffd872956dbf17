/*
 * Reads and writes the byte chunks a host keeps for the plug-in's state. mpv_chunk_read sorts a
 * chunk by its first bytes: "KELZ" goes to read_compressed, which takes a decimal length from the
 * fixed-size header and inflates the zlib data after it; "MPV" goes to read_legacy, which walks
 * numbers, words and counted byte runs through LegacyStream; anything else is taken as plain state
 * text. mpv_chunk_make writes the compressed form with the header and terminating zero byte that
 * read_compressed expects.
 */
#include "mpv/mpv_chunk.h"

#include <zlib.h>

#include <cstring>

namespace {

constexpr std::string_view kCompressedTag = "KELZ";
constexpr std::string_view kLegacyTag = "MPV";
// The length's digits fill at most the rest of the header: 11 of them.
constexpr std::size_t kLengthStart = 5;
// Deflate cannot shrink data by more than about 1032 to 1; a declared length beyond what
// the compressed bytes could give is refused before anything is allocated.
constexpr std::size_t kMaxInflateRatio = 1032;
constexpr std::size_t kInflateSlack = 1024;
constexpr int kLegacyPrograms = 128;

bool fail(std::string* error, const char* reason) {
    if (error) *error = reason;
    return false;
}

bool read_compressed(std::string_view bytes, MpvChunkContents& out, std::string* error) {
    if (bytes.size() < kMpvChunkHeaderBytes) return fail(error, "chunk header cut short");
    std::size_t length = 0;
    std::size_t digits = 0;
    // Digits run from the length's start to the first blank or the header's end: for "KELZ 1234 "
    // the length builds 1, 12, 123, 1234 with 4 digits.
    for (std::size_t i = kLengthStart; i < kMpvChunkHeaderBytes && bytes[i] != ' '; ++i, ++digits) {
        if (bytes[i] < '0' || bytes[i] > '9') return fail(error, "chunk length is not a number");
        length = length * 10 + static_cast<std::size_t>(bytes[i] - '0');
    }
    if (digits == 0) return fail(error, "chunk length is not a number");
    if (length == 0) return fail(error, "chunk length is 0");
    if (length > kMpvChunkMaxText) return fail(error, "chunk length is too large");
    const std::string_view packed = bytes.substr(kMpvChunkHeaderBytes);
    // Checked before the length-sized allocation below: 10 packed bytes allow a declared length of
    // at most 10 * 1032 + 1024 = 11344.
    if (length > packed.size() * kMaxInflateRatio + kInflateSlack)
        return fail(error, "chunk length disagrees with its data");

    std::string text(length, '\0');
    uLongf inflated = static_cast<uLongf>(length);
    const int rc =
        uncompress(reinterpret_cast<Bytef*>(text.data()), &inflated,
                   reinterpret_cast<const Bytef*>(packed.data()), static_cast<uLong>(packed.size()));
    // The inflated size must equal the declared length exactly, so a longer or shorter text is
    // refused alike.
    if (rc != Z_OK || inflated != length) return fail(error, "chunk length disagrees with its data");
    // The writer counts the text's terminating zero byte.
    if (text.back() == '\0') text.pop_back();
    out = MpvChunkContents{};
    out.form = MpvChunkForm::kCompressed;
    out.state_text = std::move(text);
    return true;
}

// A text stream of decimal numbers, words and counted byte runs.
class LegacyStream {
  public:
    explicit LegacyStream(std::string_view bytes) : bytes_(bytes) {}

    void skip_blanks() {
        while (pos_ < bytes_.size() &&
               (bytes_[pos_] == ' ' || bytes_[pos_] == '\t' || bytes_[pos_] == '\n' || bytes_[pos_] == '\r'))
            ++pos_;
    }

    // Decimal digits, no sign, at most `largest`.
    bool number(int64_t largest, int64_t& value) {
        // Blanks are not skipped here; callers skip them first. The running value is checked after
        // each digit.
        value = 0;
        const std::size_t first = pos_;
        while (pos_ < bytes_.size() && bytes_[pos_] >= '0' && bytes_[pos_] <= '9') {
            value = value * 10 + (bytes_[pos_++] - '0');
            if (value > largest) return false;
        }
        // False when no digit was read.
        return pos_ > first;
    }

    bool word(std::string_view& w) {
        skip_blanks();
        const std::size_t first = pos_;
        while (pos_ < bytes_.size() && bytes_[pos_] != ' ' && bytes_[pos_] != '\t' && bytes_[pos_] != '\n' &&
               bytes_[pos_] != '\r')
            ++pos_;
        w = bytes_.substr(first, pos_ - first);
        return !w.empty();
    }

    // A decimal count, one blank and that many bytes.
    bool counted(std::string_view& run) {
        skip_blanks();
        int64_t count;
        // The count cannot exceed the whole input's size; the check below holds it to what is left
        // after the blank.
        if (!number(static_cast<int64_t>(bytes_.size()), count)) return false;
        if (pos_ >= bytes_.size() || bytes_[pos_] != ' ') return false;
        ++pos_;
        if (static_cast<std::size_t>(count) > bytes_.size() - pos_) return false;
        // For "5 hello" the run is "hello" and the position moves past it.
        run = bytes_.substr(pos_, static_cast<std::size_t>(count));
        pos_ += static_cast<std::size_t>(count);
        return true;
    }

    bool tag(std::string_view t) {
        // An exact match at the current position, with no blanks skipped; the position stays put
        // on a mismatch.
        if (bytes_.substr(pos_, t.size()) != t) return false;
        pos_ += t.size();
        return true;
    }

  private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

bool read_legacy_program(LegacyStream& in, MpvLegacyProgram& program) {
    std::string_view name, text;
    // A program is a counted name followed by its counted text.
    if (!in.counted(name) || !in.counted(text)) return false;
    program.name = name;
    program.text = text;
    return true;
}

bool read_legacy(std::string_view bytes, bool is_preset, MpvChunkContents& out, std::string* error) {
    LegacyStream in(bytes);
    int64_t id;
    // The id's digits must follow the tag directly, with no blank between.
    if (!in.tag(kLegacyTag) || !in.number(kMpvLegacyChunkId, id) || id != kMpvLegacyChunkId)
        return fail(error, "legacy chunk of another plug-in");
    MpvChunkContents result;
    result.form = MpvChunkForm::kLegacy;
    // A preset chunk holds a single program right after the id, with no format or current-program
    // numbers.
    if (is_preset) {
        MpvLegacyProgram program;
        if (!read_legacy_program(in, program)) return fail(error, "legacy preset chunk damaged");
        result.legacy_preset = true;
        result.legacy_programs.push_back(std::move(program));
        out = std::move(result);
        return true;
    }
    int64_t format, current;
    in.skip_blanks();
    // The format number may only be 0 or 1; the current program 0 to 127.
    if (!in.number(1, format)) return fail(error, "legacy chunk format unknown");
    in.skip_blanks();
    if (!in.number(kLegacyPrograms - 1, current))
        return fail(error, "legacy chunk current program out of range");
    result.legacy_current = static_cast<int>(current);
    for (;;) {
        std::string_view word, run;
        // Only the word "end" ends the records; input that runs out first fails the whole chunk.
        if (!in.word(word)) return fail(error, "legacy chunk cut short");
        if (word == "end") break;
        if (!in.counted(run)) return fail(error, "legacy chunk record damaged");
        // Each record's run is read before it is judged, so records of other kinds, and programs
        // past the 128th, are stepped over whole.
        if (word != "prog" || result.legacy_programs.size() == kLegacyPrograms) continue;
        MpvLegacyProgram program;
        // The run is read as a stream of its own, so a program's counts cannot reach past its
        // record.
        LegacyStream record(run);
        if (!read_legacy_program(record, program)) return fail(error, "legacy chunk program damaged");
        result.legacy_programs.push_back(std::move(program));
    }
    out = std::move(result);
    return true;
}

} // namespace

bool mpv_chunk_read(std::string_view bytes, bool is_preset, MpvChunkContents& out, std::string* error) {
    // A chunk must be longer than 4 bytes to count as compressed or legacy; shorter ones are taken
    // as plain text.
    if (bytes.size() > 4 && bytes.substr(0, kCompressedTag.size()) == kCompressedTag)
        return read_compressed(bytes, out, error);
    if (bytes.size() > 4 && bytes.substr(0, kLegacyTag.size()) == kLegacyTag)
        return read_legacy(bytes, is_preset, out, error);
    out = MpvChunkContents{};
    out.form = MpvChunkForm::kPlain;
    out.state_text = bytes;
    return true;
}

std::string mpv_chunk_make(std::string_view state_text) {
    // source.c_str() supplies the zero byte, so compress reads n bytes with it.
    const std::size_t n = state_text.size() + 1; // with the terminating zero byte
    if (n > kMpvChunkMaxText) return {};
    std::string source(state_text);
    // The room given to compress: for n = 2000 it is 2000 + 2 + 29 = 2031 bytes; compress lowers
    // packed to the size it wrote.
    uLongf packed = static_cast<uLongf>(n + n / 1000 + 29);
    std::string chunk(kMpvChunkHeaderBytes + packed, ' ');
    if (compress(reinterpret_cast<Bytef*>(chunk.data() + kMpvChunkHeaderBytes), &packed,
                 reinterpret_cast<const Bytef*>(source.c_str()), static_cast<uLong>(n)) != Z_OK)
        return {};
    chunk.resize(kMpvChunkHeaderBytes + packed);
    const std::string header = "KELZ " + std::to_string(n);
    // The header overwrites the leading spaces; the blanks left after the digits end the digit
    // loop of read_compressed.
    std::memcpy(chunk.data(), header.data(), header.size());
    return chunk;
}
