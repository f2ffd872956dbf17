#pragma once
// File operations, with the semantics the callers rely on: copy and rename never
// replace an existing target unless asked, and a copy either appears complete or not
// at all (it is written beside the target and renamed into place).
//
// Threads: any non-audio thread (these block on the disk).
#include <cstddef>
#include <cstdint>
#include <string>

// True when something other than a folder exists at the path.
bool kel_file_exists(const std::string& path);
bool kel_folder_exists(const std::string& path);

// Copies a file with its permission bits (a read-only source gives a read-only copy;
// kel_reset_file_attributes clears that). With fail_if_exists an existing target is
// left alone and the copy fails.
bool kel_copy_file(const std::string& from, const std::string& to, bool fail_if_exists);
// Writes a new file with the bytes, complete or not at all (through KelWholeFileWriter);
// fails, leaving the target alone, when something exists there.
bool kel_write_new_file(const std::string& path, const void* data, std::size_t bytes);
// Renames or moves a file or folder; fails when the target exists.
bool kel_rename_file(const std::string& from, const std::string& to);
bool kel_delete_file(const std::string& path);
// Creates one folder; true when the folder exists afterwards (also when it did before).
bool kel_create_folder(const std::string& path);
// Creates a folder and every missing parent.
bool kel_create_folder_chain(const std::string& path);
// Makes a file an ordinary one: readable and writable by its owner, readable by others.
bool kel_reset_file_attributes(const std::string& path);
// Opens the file for appending (creating it when missing) and closes it at once: the
// check the recorder makes before it accepts a chosen path.
bool kel_can_open_for_append(const std::string& path);

// Sequential binary writing with a seek back to rewrite a header (the recorder's WAV and
// AIFF files, the factory library copy). Unbuffered: each write goes to the system.
// A failed write sticks: later writes do nothing and close() answers false.
class KelBinaryFileWriter {
  public:
    KelBinaryFileWriter() = default;
    ~KelBinaryFileWriter();
    KelBinaryFileWriter(const KelBinaryFileWriter&) = delete;
    KelBinaryFileWriter& operator=(const KelBinaryFileWriter&) = delete;

    // Creates the file, or truncates an existing one.
    bool create(const std::string& path);
    bool write(const void* data, std::size_t bytes);
    // Moves to a byte offset from the start of the file.
    bool seek(int64_t offset);
    int64_t position() const { return position_; }
    // Closes the file; false when any write, seek or the close itself failed.
    bool close();
    bool is_open() const { return fd_ >= 0; }
    bool failed() const { return failed_; }

  private:
    int fd_ = -1;
    int64_t position_ = 0;
    bool failed_ = false;
};

// Whether a whole file may be written at `path`: not a folder, and not an existing file that
// is read-only (for us or for everyone) or not a plain file; those are never replaced.
// False with a one-line reason.
bool kel_whole_file_target_usable(const std::string& path, std::string& reason);

// The one way to write a whole file: the renderer's output, an exchange export, a library
// backup and the factory library install all go through it. The bytes go to a file in
// the target's folder that has no name where the filesystem allows it (otherwise
// "<name>.partXXXXXX"); commit() flushes it to disk, gives it the target's name in one
// step (replacing an older file at once, or refusing one when replacing is not allowed)
// and flushes the folder. A full disk, a failed write or a killed writer leave nothing
// under the name, and an older file stays whole until the new one replaces it.
// Anything not committed is discarded by the destructor.
class KelWholeFileWriter {
  public:
    KelWholeFileWriter() = default;
    ~KelWholeFileWriter();
    KelWholeFileWriter(const KelWholeFileWriter&) = delete;
    KelWholeFileWriter& operator=(const KelWholeFileWriter&) = delete;

    // Checks the target and makes the file. With replace_existing false, a target that
    // exists already is refused here and again at commit().
    bool create(const std::string& path, bool replace_existing = true);
    // The open descriptor, for writers that need one (it stays ours).
    int fd() const { return fd_; }
    bool write(const void* data, std::size_t bytes);
    bool commit();

    // Why the last call failed: the system's error number (0 when the target itself was
    // refused: a folder, a read-only file, a file in the way) and a one-line reason.
    int error_number() const { return error_number_; }
    const std::string& error() const { return error_; }

  private:
    bool fail(int error_number, std::string reason);
    void discard();

    std::string path_;
    std::string temporary_; // the ".part" name when the filesystem has no unnamed files
    int fd_ = -1;
    bool replace_ = true;
    int error_number_ = 0;
    std::string error_;
};

// Writes the bytes as a whole file through KelWholeFileWriter.
bool kel_write_whole_file(const std::string& path, const void* data, std::size_t bytes, bool replace_existing,
                          std::string* reason = nullptr);
