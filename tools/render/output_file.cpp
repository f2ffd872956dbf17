#include "tools/render/output_file.h"

#include <cerrno>

namespace mellora::render {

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
    return kel_whole_file_target_usable(path, error);
}

bool OutputFile::create(const std::string& path, std::string& error, bool& bad_input) {
    bad_input = true;
    if (file_.create(path)) return true;
    error = file_.error();
    // A refused target (a folder, a read-only file) has no error number: the name's fault.
    bad_input = file_.error_number() == 0 || file_error_is_bad_input(file_.error_number());
    return false;
}

bool OutputFile::write(const void* data, std::size_t bytes, std::string& error) {
    if (file_.write(data, bytes)) return true;
    error = file_.error();
    return false;
}

bool OutputFile::commit(std::string& error) {
    if (file_.commit()) return true;
    error = file_.error();
    return false;
}

} // namespace mellora::render
