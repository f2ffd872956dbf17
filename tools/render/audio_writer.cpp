/*
 * Turns a path's extension or a --type name plus a sample width into a libsndfile format code,
 * then writes stereo float frames in that format. write() interleaves left and right into a
 * 4096-frame buffer held in File and hands it to libsndfile only when the buffer is full. flush()
 * drains whatever is pending, and close() flushes, closes the handle and reports the first
 * failure. open() and open_fd() each close any previous file first and check the format against
 * the rate. Both share opened() to wrap the handle and set the clipping and peak-chunk options. A
 * failed write keeps its reason in error_ until close() or error() passes it on.
 */
#include "tools/render/audio_writer.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace mellora::render {

namespace {

// Frames gathered, interleaved, for one libsndfile call: each call writes through to the
// file, so short host blocks would otherwise make a system call apiece.
constexpr int kChunkFrames = 4096;

// Returns the text after the last dot, lower-cased, or empty when there is no dot or the last dot
// lies in a folder name: "Take.WAV" gives "wav", "a.b/take" gives "" and "take." gives "". Only
// '/' counts as a separator.
std::string lower_extension(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    std::string ext(path.substr(dot + 1));
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

} // namespace

struct AudioFileWriter::File {
    SNDFILE* handle = nullptr;
    // Room for kChunkFrames stereo frames, left and right alternating.
    std::vector<float> interleaved = std::vector<float>(2 * kChunkFrames);
    int pending = 0; // frames in `interleaved` not yet handed to libsndfile
};

// Exact matches only: "32", "16 " or "" return false and leave bits as they were.
bool parse_sample_bits(std::string_view text, SampleBits& bits) {
    if (text == "16")
        bits = SampleBits::pcm16;
    else if (text == "24")
        bits = SampleBits::pcm24;
    else if (text == "32f")
        bits = SampleBits::float32;
    else
        return false;
    return true;
}

const char* sample_bits_name(SampleBits bits) {
    switch (bits) {
    case SampleBits::pcm16:
        return "16-bit";
    case SampleBits::pcm24:
        return "24-bit";
    case SampleBits::float32:
        return "32-bit float";
    }
    // Reached only by a value outside the three enumerators.
    return "";
}

namespace {

// The container of a lower-case name: a file extension or a --type; false when unknown.
bool container_named(const std::string& name, AudioFormat& format) {
    // Assigns the container alone, overwriting any earlier code; with_samples ORs the sample
    // encoding in afterwards.
    if (name == "wav")
        format.sndfile_format = SF_FORMAT_WAV, format.container = "WAV";
    else if (name == "aiff" || name == "aif")
        format.sndfile_format = SF_FORMAT_AIFF, format.container = "AIFF";
    else if (name == "flac")
        format.sndfile_format = SF_FORMAT_FLAC, format.container = "FLAC";
    else if (name == "w64")
        format.sndfile_format = SF_FORMAT_W64, format.container = "Wave64";
    else if (name == "caf")
        format.sndfile_format = SF_FORMAT_CAF, format.container = "CAF";
    else
        return false;
    return true;
}

bool with_samples(SampleBits bits, AudioFormat& format, std::string& error) {
    // The check comes before anything is written, so a refused FLAC request leaves format.bits
    // unchanged. SF_FORMAT_TYPEMASK isolates the container from the encoding and endian bits.
    if (bits == SampleBits::float32 && (format.sndfile_format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) {
        error = "FLAC holds integer samples only: use --bits 16 or 24";
        return false;
    }
    format.bits = bits;
    // For example, wav with pcm24 gives SF_FORMAT_WAV | SF_FORMAT_PCM_24, and caf with float32
    // gives SF_FORMAT_CAF | SF_FORMAT_FLOAT.
    format.sndfile_format |= bits == SampleBits::pcm16   ? SF_FORMAT_PCM_16
                             : bits == SampleBits::pcm24 ? SF_FORMAT_PCM_24
                                                         : SF_FORMAT_FLOAT;
    return true;
}

} // namespace

bool audio_format_for(std::string_view path, SampleBits bits, AudioFormat& format, std::string& error) {
    const std::string ext = lower_extension(path);
    if (!container_named(ext, format)) {
        // An empty extension covers a missing dot, a dot inside a folder name and a trailing dot.
        error = ext.empty()
                    ? "no file extension to choose the audio format (use .wav, .aiff, .flac, .w64 or .caf)"
                    : "unknown audio file extension '." + ext + "' (use .wav, .aiff, .flac, .w64 or .caf)";
        return false;
    }
    return with_samples(bits, format, error);
}

bool audio_format_named(std::string_view type, SampleBits bits, AudioFormat& format, std::string& error) {
    const std::string name(type);
    if (name == "raw") {
        // Little-endian whatever the machine: what a reader told "signed, little-endian" expects.
        format.sndfile_format = SF_FORMAT_RAW | SF_ENDIAN_LITTLE;
        format.container = "raw";
    } else if (name == "aif" || !container_named(name, format)) {
        error = "--type takes wav, aiff, flac, w64, caf or raw, not '" + name + "'";
        return false;
    }
    return with_samples(bits, format, error);
}

bool audio_format_seekable_only(const AudioFormat& format) {
    // libsndfile writes the headers' lengths (FLAC's stream information too) last, over
    // what it wrote first; into a pipe that leaves a stream its readers lose sync in.
    return (format.sndfile_format & SF_FORMAT_TYPEMASK) != SF_FORMAT_RAW;
}

AudioFileWriter::AudioFileWriter() = default;

// Finishes any open file; a close failure has nowhere to go and is dropped.
AudioFileWriter::~AudioFileWriter() {
    std::string ignored;
    close(ignored);
}

// With no handle to ask, sf_strerror(nullptr) reports why the last open failed.
bool AudioFileWriter::opened(void* handle, const char* what, std::string& error) {
    if (!handle) {
        error = std::string(what) + ": " + sf_strerror(nullptr);
        return false;
    }
    file_ = std::make_unique<File>();
    file_->handle = static_cast<SNDFILE*>(handle);
    // Integer formats: clip at full scale instead of letting an over-range sample wrap.
    sf_command(file_->handle, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // Float formats: no peak chunk, which carries the time of writing, so that a seeded
    // render is the same file whenever and wherever it is made.
    sf_command(file_->handle, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    return true;
}

// Closing first lets one writer be reopened; any error from closing the previous file is dropped.
bool AudioFileWriter::open(const std::string& path, const AudioFormat& format, int rate, std::string& error) {
    std::string ignored;
    close(ignored);
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = format.sndfile_format;
    if (!sf_format_check(&info)) {
        error = "libsndfile cannot write this format at this rate";
        return false;
    }
    return opened(sf_open(path.c_str(), SFM_WRITE, &info), "cannot create the file", error);
}

bool AudioFileWriter::open_fd(int fd, const AudioFormat& format, int rate, std::string& error) {
    std::string ignored;
    close(ignored);
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = format.sndfile_format;
    if (!sf_format_check(&info)) {
        error = "libsndfile cannot write this format at this rate";
        return false;
    }
    // SF_FALSE tells libsndfile not to close fd in sf_close, so the descriptor stays the caller's.
    return opened(sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE), "cannot write the file", error);
}

bool AudioFileWriter::write(const float* left, const float* right, int frames) {
    if (!file_) {
        error_ = "the file is not open";
        return false;
    }
    while (frames > 0) {
        // n is limited by the space left in the buffer. With 4000 frames pending and 300 arriving,
        // n = 96 fills the buffer, which is flushed, and the next pass takes the other 204 into an
        // empty buffer.
        const int n = std::min(frames, kChunkFrames - file_->pending);
        float* out = file_->interleaved.data() + 2 * file_->pending;
        for (int i = 0; i < n; ++i) {
            out[2 * i] = left[i];
            out[2 * i + 1] = right[i];
        }
        file_->pending += n;
        // On a failed flush the rest of the input is not taken and error_ holds the reason.
        if (file_->pending == kChunkFrames && !flush()) return false;
        left += n, right += n, frames -= n;
    }
    return true;
}

bool AudioFileWriter::flush() {
    // pending is cleared before the write, so close() after a failed flush does not write the same
    // frames again.
    const int n = file_->pending;
    file_->pending = 0;
    if (n > 0 && sf_writef_float(file_->handle, file_->interleaved.data(), n) != n) {
        error_ = sf_strerror(file_->handle);
        return false;
    }
    return true;
}

bool AudioFileWriter::close(std::string& error) {
    if (!file_) return true;
    // The handle is closed and released even when the flush failed. The flush's reason takes
    // precedence over sf_close's code.
    const bool flushed = flush();
    const int rc = sf_close(file_->handle);
    file_.reset();
    if (!flushed) {
        error = error_;
        return false;
    }
    if (rc != 0) {
        // sf_error_number turns sf_close's nonzero code into text.
        error = sf_error_number(rc);
        return false;
    }
    return true;
}

} // namespace mellora::render
