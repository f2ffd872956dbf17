// The whole-file writer on Linux: an unnamed file (O_TMPFILE) linked in at the end, so
// that even a killed writer leaves nothing behind; a named one beside the target where
// the filesystem has no unnamed files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "framework/files.h"

namespace {

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A name beside `path` that did not exist a moment ago, for a link that is renamed at once.
bool link_beside(int fd, const std::string& path, std::string& name) {
    const std::string source = "/proc/self/fd/" + std::to_string(fd);
    const auto seed =
        static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".part%06llx", (seed + attempt * 7919ull) & 0xffffffull);
        name = path + suffix;
        if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

} // namespace

bool kel_whole_file_target_usable(const std::string& path, std::string& reason) {
    struct stat st {};
    if (path.empty() || path.back() == '/') {
        reason = "is a folder, not a file name";
        return false;
    }
    if (::stat(path.c_str(), &st) != 0) return true; // a new name; its folder is checked at creation
    if (S_ISDIR(st.st_mode)) {
        reason = "is a folder, not a file name";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = "is not a plain file: not replaced";
        return false;
    }
    // Read-only for us, or marked read-only for everyone (which the administrator may
    // still write, but did not mean to have replaced).
    if (::access(path.c_str(), W_OK) != 0 || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        reason = "is read-only: not replaced";
        return false;
    }
    return true;
}

KelWholeFileWriter::~KelWholeFileWriter() {
    discard();
}

void KelWholeFileWriter::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

bool KelWholeFileWriter::fail(int error_number, std::string reason) {
    error_number_ = error_number;
    error_ = std::move(reason);
    discard();
    return false;
}

bool KelWholeFileWriter::create(const std::string& path, bool replace_existing) {
    discard();
    error_number_ = 0;
    error_.clear();
    std::string reason;
    if (!kel_whole_file_target_usable(path, reason)) return fail(0, reason);
    if (!replace_existing && ::access(path.c_str(), F_OK) == 0)
        return fail(0, "exists already: not replaced");
    path_ = path;
    replace_ = replace_existing;
    fd_ = ::open(folder_of(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // No unnamed files here: a named one beside the target, with the permissions a
        // new file gets (mkstemp makes it private).
        std::vector<char> name(path.begin(), path.end());
        const char suffix[] = ".partXXXXXX";
        name.insert(name.end(), suffix, suffix + sizeof suffix);
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd_ >= 0) {
            temporary_ = name.data();
            const mode_t mask = ::umask(0);
            ::umask(mask);
            ::fchmod(fd_, 0666 & ~mask);
        }
    }
    if (fd_ < 0) return fail(errno, std::string("cannot create the file: ") + std::strerror(errno));
    return true;
}

bool KelWholeFileWriter::write(const void* data, std::size_t bytes) {
    if (fd_ < 0) return fail(EBADF, "the file is not open");
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t n = ::write(fd_, p, bytes);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno, std::strerror(errno));
        }
        p += n;
        bytes -= static_cast<std::size_t>(n);
    }
    return true;
}

bool KelWholeFileWriter::commit() {
    if (fd_ < 0) return fail(EBADF, "the file is not open");
    // On disk before it has a name: a crash afterwards finds the whole file or the old one.
    if (::fsync(fd_) != 0) return fail(errno, std::strerror(errno));
    if (temporary_.empty()) {
        const std::string source = "/proc/self/fd/" + std::to_string(fd_);
        if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            // An older file of that name: link beside it, then replace it in one step.
            const int error = errno;
            if (error != EEXIST || !replace_) return fail(error, std::strerror(error));
            if (!link_beside(fd_, path_, temporary_)) {
                temporary_.clear();
                return fail(errno, std::strerror(errno));
            }
        }
    }
    if (!temporary_.empty()) {
        const bool renamed = replace_ ? std::rename(temporary_.c_str(), path_.c_str()) == 0
                                      : kel_rename_file(temporary_, path_);
        if (!renamed) return fail(errno, std::strerror(errno));
    }
    temporary_.clear();
    const int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) return fail(errno, std::strerror(errno));
    // The new name itself on disk.
    const int folder = ::open(folder_of(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

bool kel_write_whole_file(const std::string& path, const void* data, std::size_t bytes, bool replace_existing,
                          std::string* reason) {
    KelWholeFileWriter file;
    const bool ok = file.create(path, replace_existing) && file.write(data, bytes) && file.commit();
    if (!ok && reason) *reason = file.error();
    return ok;
}
