#include "tools/render/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace mellora::render {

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

bool file_error_is_bad_input(int error_number) {
    switch (error_number) {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EROFS:
        return true;
    default:
        return false; // a full disk, a quota, an I/O error: the system's, not the name's
    }
}

bool output_name_usable(const std::string& path, std::string& error) {
    struct stat st {};
    if (!path.empty() && path.back() == '/') {
        error = "is a folder, not a file name";
        return false;
    }
    if (::stat(path.c_str(), &st) != 0) return true; // a new name; its folder is checked at creation
    if (S_ISDIR(st.st_mode)) {
        error = "is a folder, not a file name";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "is not a plain file: not replaced";
        return false;
    }
    // Read-only for us, or marked read-only for everyone (which the administrator may
    // still write, but did not mean to have replaced).
    if (::access(path.c_str(), W_OK) != 0 || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        error = "is read-only: not replaced";
        return false;
    }
    return true;
}

OutputFile::~OutputFile() {
    discard();
}

void OutputFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

bool OutputFile::create(const std::string& path, std::string& error, bool& bad_input) {
    discard();
    bad_input = true;
    if (!output_name_usable(path, error)) return false;
    path_ = path;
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
    if (fd_ < 0) {
        bad_input = file_error_is_bad_input(errno);
        error = std::string("cannot create the file: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool OutputFile::write(const void* data, std::size_t bytes, std::string& error) {
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t n = ::write(fd_, p, bytes);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            return false;
        }
        p += n;
        bytes -= static_cast<std::size_t>(n);
    }
    return true;
}

bool OutputFile::commit(std::string& error) {
    if (fd_ < 0) {
        error = "the file is not open";
        return false;
    }
    // On disk before it has a name: a crash afterwards finds the whole file or the old one.
    if (::fsync(fd_) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (temporary_.empty()) {
        const std::string source = "/proc/self/fd/" + std::to_string(fd_);
        if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            // An older file of that name: link beside it, then replace it in one step.
            if (errno != EEXIST || !link_beside(fd_, path_, temporary_)) {
                error = std::strerror(errno);
                temporary_.clear();
                return false;
            }
        }
    }
    if (!temporary_.empty() && std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        error = std::strerror(errno);
        return false;
    }
    temporary_.clear();
    const int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) {
        error = std::strerror(errno);
        return false;
    }
    // The new name itself on disk.
    const int folder = ::open(folder_of(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

} // namespace mellora::render
