// The settings store as one text file per scope, replaced atomically under a lock file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/report.h"
#include "framework/files.h"
#include "framework/folders.h"
#include "framework/product.h"
#include "framework/settings_store.h"

namespace {

// The lock file and the staging files take this name as a prefix in the same folder.
constexpr const char* kFileName = "settings.conf";
// A store holds a few dozen short values; anything this large is not ours.
constexpr off_t kMaxFileBytes = 1 << 20;

// Scope values index folder_ and reported_. Callers go through file_path, which rejects any other
// scope before indexing.
bool valid_scope(int scope) {
    return scope == kKelSettingsUser || scope == kKelSettingsMachine;
}

enum class FileRead { Missing, Bad, Good };

// Missing means no file, or a path component that is not a folder. Bad covers every other case;
// err then holds an errno value, or 0 when the content holds a NUL byte. After Bad, text may hold
// partial content.
FileRead read_file(const std::string& path, std::string& text, int& err) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return errno == ENOENT || errno == ENOTDIR ? FileRead::Missing : FileRead::Bad;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        err = errno;
        ::close(fd);
        return FileRead::Bad;
    }
    // Only regular files are read, since a FIFO or device could block or never end. err becomes
    // EISDIR for a folder, EFBIG for an oversized file and EINVAL otherwise.
    if (!S_ISREG(st.st_mode) || st.st_size > kMaxFileBytes) {
        err = S_ISDIR(st.st_mode) ? EISDIR : S_ISREG(st.st_mode) ? EFBIG : EINVAL;
        ::close(fd);
        return FileRead::Bad;
    }
    text.clear();
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            ::close(fd);
            return FileRead::Bad;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
        // The size is checked again while reading, because the file can grow after fstat.
        if (text.size() > static_cast<size_t>(kMaxFileBytes)) {
            err = EFBIG;
            ::close(fd);
            return FileRead::Bad;
        }
    }
    ::close(fd);
    if (text.find('\0') != std::string::npos) {
        err = 0;
        return FileRead::Bad;
    }
    return FileRead::Good;
}

// Writes the whole string, looping over partial writes and retrying EINTR.
bool write_all(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// Serialises the read-merge-replace of every writer of one folder, across processes.
class FolderLock {
  public:
    // The lock is taken on a separate file because the settings file is replaced by rename, and a
    // lock on the old inode would not cover the new one. If the folder is missing or flock fails,
    // held() is false.
    explicit FolderLock(const std::string& folder) {
        fd_ = ::open((folder + "/" + kFileName + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            // Blocks until the other holder closes its descriptor. Interrupted waits are retried.
            while (::flock(fd_, LOCK_EX) != 0) {
                if (errno != EINTR) {
                    ::close(fd_);
                    fd_ = -1;
                    break;
                }
            }
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_); // closing releases the lock
    }
    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

} // namespace

KelFileSettingsStore::KelFileSettingsStore(std::string user_folder, std::string machine_folder)
    : folder_{std::move(user_folder), std::move(machine_folder)} {}

std::string KelFileSettingsStore::user_folder_for(std::string_view key_name, std::string_view version) {
    std::string config;
    // An empty folder means this scope is unavailable, and file_path then returns an empty path.
    if (!kel_folder_path(KelFolder::UserConfig, config)) return {};
    return config + "/" + kMakerName + "/" + std::string(key_name) + "/" + std::string(version);
}

std::string KelFileSettingsStore::machine_folder_for(std::string_view key_name, std::string_view version) {
    return std::string("/etc/xdg/") + kMakerName + "/" + std::string(key_name) + "/" + std::string(version);
}

KelFileSettingsStore KelFileSettingsStore::for_product(std::string_view key_name, std::string_view version) {
    return KelFileSettingsStore(user_folder_for(key_name, version), machine_folder_for(key_name, version));
}

std::string KelFileSettingsStore::file_path(int scope) const {
    // An empty result, for a bad scope or a scope with no folder, is what every caller treats as
    // failure.
    if (!valid_scope(scope) || folder_[scope].empty()) return {};
    return folder_[scope] + "/" + kFileName;
}

KelSettingsKey KelFileSettingsStore::create_key(int scope, const KelSettingsTemplate& fresh) {
    const std::string path = file_path(scope);
    if (path.empty()) return KelSettingsKey::Failed;
    if (kel_file_exists(path)) return KelSettingsKey::Existed;
    // The result is ignored; a folder that could not be made shows up when the file cannot be
    // created.
    kel_create_folder_chain(folder_[scope]);
    // O_EXCL decides between two instances starting at the same moment which one made
    // it. The settings go in under a temporary name first, so that the other instance
    // never reads a half-written file; an empty file would be a complete, valid store too.
    const std::string text = fresh.empty() ? std::string() : kel_settings_template_text(fresh);
    std::string temp = path + ".tmp-XXXXXX";
    // An empty template skips staging: staged stays -1 and control falls through to the O_EXCL
    // create of an empty file.
    const int staged = text.empty() ? -1 : ::mkostemp(temp.data(), O_CLOEXEC);
    bool staged_ok =
        staged >= 0 && write_all(staged, text) && ::fchmod(staged, 0644) == 0 && ::fsync(staged) == 0;
    if (staged >= 0) staged_ok = ::close(staged) == 0 && staged_ok;
    // link, unlike rename, fails with EEXIST when the target exists, so exactly one of two racing
    // instances gets Created. The staging name is then removed, leaving the file under one name.
    if (staged_ok && ::link(temp.c_str(), path.c_str()) == 0) {
        ::unlink(temp.c_str());
        return KelSettingsKey::Created;
    }
    // Saved before unlink can overwrite errno.
    const int link_error = errno;
    if (staged >= 0) ::unlink(temp.c_str());
    // When staging worked but link met an existing file, the other instance won. Other link
    // failures fall back to creating an empty file with O_EXCL.
    if (staged_ok && link_error == EEXIST) return KelSettingsKey::Existed;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ::close(fd);
        return KelSettingsKey::Created;
    }
    return errno == EEXIST ? KelSettingsKey::Existed : KelSettingsKey::Failed;
}

bool KelFileSettingsStore::key_exists(int scope) {
    const std::string path = file_path(scope);
    return !path.empty() && kel_file_exists(path);
}

KelFileSettingsStore::Load KelFileSettingsStore::load(int scope, std::string& text,
                                                      KelSettingsValues& values) {
    // Cleared first, so a failed load never leaves stale values.
    values.clear();
    const std::string path = file_path(scope);
    if (path.empty()) return Load::Missing;
    int err = 0;
    const FileRead result = read_file(path, text, err);
    if (result == FileRead::Missing) return Load::Missing;
    if (result == FileRead::Good && kel_settings_parse(text, values)) {
        reported_[scope] = false;
        return Load::Good;
    }
    // reported_ logs each scope's problem once, until a good load resets it, so a bad file does
    // not flood the log on every read.
    if (!reported_[scope]) {
        reported_[scope] = true;
        if (result == FileRead::Bad && err != 0)
            KEL_LOG("cannot read the settings file %s (%s); its values are ignored", path.c_str(),
                    std::strerror(err));
        else
            KEL_LOG("the settings file %s is damaged; its values are ignored", path.c_str());
    }
    return Load::Damaged; // the key is there, its values are not
}

bool KelFileSettingsStore::read(int scope, std::string_view name, std::string& out) {
    std::string text;
    KelSettingsValues values;
    // A damaged file gives empty values, so read returns false just as for an unknown name. With
    // duplicate names, the first match wins.
    if (load(scope, text, values) == Load::Missing) return false;
    for (const auto& [n, v] : values)
        if (n == name) {
            out = v;
            return true;
        }
    return false;
}

bool KelFileSettingsStore::write(int scope, const KelSettingsValues& values) {
    const std::string path = file_path(scope);
    if (path.empty()) return false;
    // Empty names are refused before the lock is taken.
    for (const auto& [n, v] : values)
        if (n.empty()) return false;

    FolderLock lock(folder_[scope]);
    if (!lock.held()) return false;
    std::string text;
    KelSettingsValues current;
    // The file is re-read under the lock, so values written by another process since are merged,
    // not lost.
    const Load loaded = load(scope, text, current);
    if (loaded == Load::Missing) return false; // the key must exist, as for the registry
    // A damaged file starts again from the values written now.
    const std::string updated =
        loaded == Load::Good ? kel_settings_update(text, values) : kel_settings_format(values);

    struct stat st;
    // Keeps the existing file's permission bits, or 0644 when stat fails.
    const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    std::string temp = path + ".tmp-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = write_all(fd, updated) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    // rename replaces the file in one step, so readers, which take no lock, see either the old
    // content or the new, never a mix.
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}
