#pragma once
// The containers a host keeps the plug-in's state in (its "chunk").
//
// Written: "KELZ " and the uncompressed length n in decimal, padded with blanks to a
// 16-byte header, then the state text with its terminating zero byte (n bytes) deflated
// by zlib at its default level.
//
// Read, in this order by the first bytes:
//   "KELZ"  the container above. The length field is 1 to 11 decimal digits ending at a
//           blank or at the header's end. Refused: a header cut short, a length that is
//           not a number, that is 0 (the writer always counts the zero byte, so no
//           container holds nothing: 0 is damage and changes nothing), larger than
//           kMpvChunkMaxText, larger than the compressed bytes can inflate to, or that
//           disagrees with what inflates. Inflating never writes past the declared
//           length, so a small chunk cannot make the reader inflate gigabytes.
//   "MPV"   the form of an early version: "MPV", the plug-in's unique identifier in
//           decimal, a format number (0 or 1) and the current program (0 to 127), then
//           records "word count bytes" until the word "end"; a "prog" record holds a
//           program as two length-prefixed strings (decimal length, one blank, the
//           bytes): its name and its text. At most 128 programs are kept; later ones are
//           skipped. A preset chunk of that form is "MPV", the identifier and one
//           program's two strings.
//   else    a plain mpv-state text, handed back as it is (its reader judges it).
//
// Threads: any thread; nothing shared.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The largest state text (with its zero byte) a container may declare: a full bank of
// 128 programs is about a megabyte, so this leaves room for a sixtyfold growth and still
// bounds what a damaged chunk can make the reader allocate and inflate.
inline constexpr std::size_t kMpvChunkMaxText = std::size_t{64} << 20;
inline constexpr std::size_t kMpvChunkHeaderBytes = 16;
// The plug-in's unique identifier, "MOz3" read as a big-endian 32-bit number.
inline constexpr int64_t kMpvLegacyChunkId = 0x4D4F7A33;

enum class MpvChunkForm { kCompressed, kLegacy, kPlain };

struct MpvLegacyProgram {
    std::string name;
    std::string text; // a version-1 mpv-state text
};

struct MpvChunkContents {
    MpvChunkForm form = MpvChunkForm::kPlain;
    std::string state_text; // kCompressed and kPlain
    // kLegacy: the programs in order; for a preset chunk one program for the current one.
    std::vector<MpvLegacyProgram> legacy_programs;
    int legacy_current = 0; // 0-based; not used for a preset chunk
    bool legacy_preset = false;
};

// Reads the host's bytes. False with a reason in `error` (when given) when the bytes
// are a damaged container; `out` is then untouched.
bool mpv_chunk_read(std::string_view bytes, bool is_preset, MpvChunkContents& out,
                    std::string* error = nullptr);

// The "KELZ " container of a state text; empty when the text is too long for a reader
// to accept (see kMpvChunkMaxText) or zlib fails.
std::string mpv_chunk_make(std::string_view state_text);
