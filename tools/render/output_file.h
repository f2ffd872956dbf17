#pragma once
// A file the renderer writes (the audio, the plug-in's state): it takes its name only
// once it is complete and on disk, so a failed, interrupted or killed render and a full
// disk never leave a partial file under that name, and an older file of that name stays
// whole until the new one replaces it at once.
//
// The writing is the framework's whole-file writer (framework/files.h); this adds the
// renderer's split of failures into the user's and the system's.
#include <cstddef>
#include <string>

#include "framework/files.h"

namespace mellora::render {

class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Checks the target (not a folder, not a read-only file) and makes the file beside
    // it. False with a one-line reason; `bad_input` then tells whether the name was at
    // fault (a folder, a read-only file, a folder that does not exist) rather than the
    // system (a full disk, an I/O error).
    bool create(const std::string& path, std::string& error, bool& bad_input);
    // The open descriptor to write into; it stays ours.
    int fd() const { return file_.fd(); }
    // Writes all of `bytes`; false with the reason.
    bool write(const void* data, std::size_t bytes, std::string& error);
    // Flushes the file to disk and gives it its name, replacing an older file at once.
    bool commit(std::string& error);

  private:
    KelWholeFileWriter file_;
};

// Whether `path` can take a new file: not a folder, and not an existing file that is
// read-only or not a plain file (those are never replaced). False with a one-line reason.
bool output_name_usable(const std::string& path, std::string& error);

// Whether a failed file operation's errno points at the name the user gave (exit 2)
// rather than at the system (exit 1).
bool file_error_is_bad_input(int error_number);

} // namespace mellora::render
