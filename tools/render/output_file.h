#pragma once
// A file the renderer writes (the audio, the plug-in's state): it takes its name only
// once it is complete and on disk, so a failed, interrupted or killed render and a full
// disk never leave a partial file under that name, and an older file of that name stays
// whole until the new one replaces it at once.
//
// The file is made without a name where the filesystem allows it (nothing is left behind
// even when the process is killed) and linked in at the end; elsewhere it is
// "<name>.partXXXXXX" beside the target, removed unless committed (a kill leaves it,
// and its name says whose it is).
#include <cstddef>
#include <string>

namespace mellora::render {

class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Checks the target (not a folder, not a read-only file) and makes the file beside
    // it. False with a one-line reason; `bad_input` then tells whether the name was at
    // fault (a folder, a read-only file, a folder that does not exist) rather than the
    // system (a full disk, an I/O error).
    bool create(const std::string& path, std::string& error, bool& bad_input);
    // The open descriptor to write into; it stays ours.
    int fd() const { return fd_; }
    // Writes all of `bytes`; false with the reason.
    bool write(const void* data, std::size_t bytes, std::string& error);
    // Flushes the file to disk and gives it its name, replacing an older file at once.
    bool commit(std::string& error);

  private:
    void discard();

    std::string path_;
    std::string temporary_; // the ".part" name when the filesystem has no unnamed files
    int fd_ = -1;
};

// Whether `path` can take a new file: not a folder, and not an existing file that is
// read-only or not a plain file (those are never replaced). False with a one-line reason.
bool output_name_usable(const std::string& path, std::string& error);

// Whether a failed file operation's errno points at the name the user gave (exit 2)
// rather than at the system (exit 1).
bool file_error_is_bad_input(int error_number);

} // namespace mellora::render
