/*
 * Sends rendered audio to a file descriptor, or, when the format needs to seek back and the
 * descriptor cannot, into an unnamed temporary file first. open picks the target and opens the
 * writer on it. finish closes the writer and, only when a temporary file is held, rewinds it and
 * copies it out in 64 KiB chunks, so the two must be called in that order.
 */
#include "tools/render/stdout_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace mellora::render {

namespace {

// Returns the descriptor, or -1 with errno set; the mkstemp path unlinks at once, so both kinds
// vanish on close.
int unnamed_temporary_file() {
    const char* folder = std::getenv("TMPDIR");
    const std::string dir = folder && *folder ? folder : "/tmp";
#ifdef O_TMPFILE
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#endif
    std::string name = dir + "/mellora-render-XXXXXX";
    const int named = ::mkstemp(name.data());
    if (named >= 0) ::unlink(name.c_str());
    return named;
}

bool write_all(int fd, const char* data, std::size_t size, std::string& error) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        // A zero-byte write counts as failure, so the loop cannot spin forever.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? std::strerror(errno) : "nothing written";
            return false;
        }
        data += n, size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

StdoutAudio::~StdoutAudio() {
    if (held_ >= 0) ::close(held_);
}

bool StdoutAudio::open(AudioFileWriter& writer, const AudioFormat& format, int sample_rate,
                       std::string& error, int fd) {
    out_ = fd;
    // lseek fails on a pipe, so only a pipe is held back.
    if (audio_format_seekable_only(format) && ::lseek(fd, 0, SEEK_CUR) < 0) {
        held_ = unnamed_temporary_file();
        if (held_ < 0) {
            error = std::string("cannot make a temporary file to hold the audio: ") + std::strerror(errno);
            return false;
        }
    }
    return writer.open_fd(held_ >= 0 ? held_ : out_, format, sample_rate, error);
}

bool StdoutAudio::finish(AudioFileWriter& writer, std::string& error) {
    // Closing first lets the writer finish its header with the final length before the copy.
    if (!writer.close(error)) return false;
    if (held_ < 0) return true;
    // The writer left the offset at the end.
    if (::lseek(held_, 0, SEEK_SET) < 0) {
        error = std::strerror(errno);
        return false;
    }
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(held_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        if (!write_all(out_, chunk, static_cast<std::size_t>(n), error)) return false;
    }
    ::close(held_);
    // Reset so the destructor does not close it again.
    held_ = -1;
    return true;
}

} // namespace mellora::render
