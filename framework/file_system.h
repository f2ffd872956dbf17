#pragma once
// What kind of file system holds a path, and which file a path names, for the choices
// that depend on it.
//
// Threads: any thread.
#include <cstdint>
#include <string>

// Whether the file (or the folder it would be made in) lies on a file system shared over
// a network (NFS, SMB/CIFS, sshfs and other FUSE mounts, AFS, Ceph, 9P, GlusterFS,
// Lustre): one where the engine's shared-memory write-ahead log cannot work, because
// other machines cannot see the memory. False when it cannot be told.
bool kel_on_network_file_system(const std::string& path);

// The file a path names, as the system tells files apart (its device and its number on
// it): two paths to one file give the same, whatever links or mounts lead there. An empty
// text when the file cannot be reached.
std::string kel_file_identity(const std::string& path);
