#include "framework/file_system.h"

#include <sys/stat.h>
#include <sys/vfs.h>

#include <array>
#include <cstdint>
#include <string>

namespace {

// The f_type values of statfs for file systems that reach other machines.
constexpr std::array<uint64_t, 11> kNetworkTypes = {
    0x6969,     // NFS
    0x517B,     // SMB
    0xFF534D42, // CIFS
    0xFE534D42, // SMB2
    0x65735546, // FUSE (sshfs, and most user-space network mounts)
    0x5346414F, // AFS
    0x00C36400, // Ceph
    0x01021997, // 9P
    0x65735543, // FUSE control
    0x0BD00BD0, // Lustre
    0x47504653, // GPFS
};

} // namespace

bool kel_on_network_file_system(const std::string& path) {
    struct statfs info {};
    if (statfs(path.c_str(), &info) != 0) {
        const std::string::size_type slash = path.rfind('/');
        if (slash == std::string::npos || statfs(path.substr(0, slash == 0 ? 1 : slash).c_str(), &info) != 0)
            return false;
    }
    const auto type = static_cast<uint64_t>(static_cast<uint32_t>(info.f_type));
    for (uint64_t t : kNetworkTypes)
        if (t == type) return true;
    return false;
}

std::string kel_file_identity(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return {};
    return std::to_string(static_cast<uint64_t>(info.st_dev)) + ":" +
           std::to_string(static_cast<uint64_t>(info.st_ino));
}
