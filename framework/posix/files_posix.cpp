// File operations on POSIX. Copies go through a temporary file in the target's folder
// so that a crash or a full disk never leaves a partial target behind.
#include "framework/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

// Loops until every byte is written, because write may accept fewer bytes than asked. EINTR
// repeats the call; any other error returns false with write's errno left set. Zero bytes returns
// true at once.
bool write_all(int fd, const char* data, size_t bytes) {
    while (bytes > 0) {
        const ssize_t n = ::write(fd, data, bytes);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

// Renames without replacing an existing target. Filesystems without the no-replace
// rename fall back to a check and a plain rename (a narrow race, only there).
bool rename_no_replace(const char* from, const char* to) {
    // RENAME_NOREPLACE makes the kernel fail with EEXIST when the target exists, so success means
    // the move happened with no window for another writer.
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    // Only errors that mean this kernel or filesystem lacks the flag reach the fallback. EEXIST
    // and real failures return false with renameat2's errno.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    struct stat st;
    // lstat rather than stat, so a dangling symlink at the target still counts as an existing
    // target.
    if (::lstat(to, &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from, to) == 0;
}

} // namespace

// stat follows symlinks, so a link to a non-folder counts as a file. A path that exists but is a
// folder gives false.
bool kel_file_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool kel_folder_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool kel_copy_file(const std::string& from, const std::string& to, bool fail_if_exists) {
    // This check only gives an early failure. The real guard is the no-replace rename at the end,
    // because the target can appear while the copy runs.
    if (fail_if_exists && kel_file_exists(to)) return false;
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st;
    if (::fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(in);
        return false;
    }
    // mkostemp rewrites the six X's in place, so temp then names the real staging file, e.g.
    // "a.txt.part-Ab12Cd" beside "a.txt".
    std::string temp = to + ".part-XXXXXX";
    const int out = ::mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        // n == 0 is end of file and a clean finish. A negative n other than EINTR marks the copy
        // as failed.
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!write_all(out, buffer.data(), static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    // The source's permission bits, including setuid and sticky, are copied. fsync makes the data
    // durable before the rename exposes it under the target name.
    ok = ok && ::fchmod(out, st.st_mode & 07777) == 0 && ::fsync(out) == 0;
    // close runs even after an earlier failure, so the descriptor is never leaked. Its own error
    // also counts.
    ok = ::close(out) == 0 && ok;
    if (ok)
        ok = fail_if_exists ? rename_no_replace(temp.c_str(), to.c_str())
                            : ::rename(temp.c_str(), to.c_str()) == 0;
    // On any failure the staging file is unlinked. The target is only ever changed by the
    // successful rename.
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

bool kel_write_new_file(const std::string& path, const void* data, std::size_t bytes) {
    return kel_write_whole_file(path, data, bytes, false);
}

// Fails rather than replacing an existing target, unlike the plain rename used by kel_copy_file
// without fail_if_exists.
bool kel_rename_file(const std::string& from, const std::string& to) {
    return rename_no_replace(from.c_str(), to.c_str());
}

bool kel_delete_file(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

bool kel_create_folder(const std::string& path) {
    // 0777 is reduced by the process umask. An existing folder counts as success, but an existing
    // file of that name gives false.
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    return errno == EEXIST && kel_folder_exists(path);
}

bool kel_create_folder_chain(const std::string& path) {
    if (path.empty()) return false;
    // For "/a/b/c" this tries "/a", then "/a/b", before the final "/a/b/c". Starting the search at
    // 1 skips the leading slash, so an empty prefix is never tried.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        kel_create_folder(path.substr(0, slash)); // failures show up in the last step
    return kel_create_folder(path);
}

bool kel_reset_file_attributes(const std::string& path) {
    // Sets exactly 0644, clearing any execute and special bits.
    return ::chmod(path.c_str(), S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH) == 0;
}

bool kel_can_open_for_append(const std::string& path) {
    // O_CREAT means a missing file is created and left in place as a side effect of the check.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

KelBinaryFileWriter::~KelBinaryFileWriter() {
    close();
}

bool KelBinaryFileWriter::create(const std::string& path) {
    // Any open file is closed and the failure state cleared, so one writer can be reused. O_TRUNC
    // empties an existing file.
    close();
    failed_ = false;
    position_ = 0;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd_ >= 0;
}

bool KelBinaryFileWriter::write(const void* data, std::size_t bytes) {
    // Once failed_ is set, every write and seek refuses until create is called again. This keeps
    // data from being written after a lost block.
    if (fd_ < 0 || failed_) return false;
    if (!write_all(fd_, static_cast<const char*>(data), bytes)) {
        failed_ = true;
        return false;
    }
    // position_ is kept by counting bytes, never read back from the descriptor.
    position_ += static_cast<int64_t>(bytes);
    return true;
}

bool KelBinaryFileWriter::seek(int64_t offset) {
    if (fd_ < 0 || failed_) return false;
    // A negative offset is refused and marks the writer failed, just like an lseek error.
    if (offset < 0 || ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
        failed_ = true;
        return false;
    }
    position_ = offset;
    return true;
}

bool KelBinaryFileWriter::close() {
    if (fd_ < 0) return false;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    // True only if the descriptor closed and no earlier write or seek failed, so a lost write is
    // reported here too. A second close returns false.
    return closed && !failed_;
}
