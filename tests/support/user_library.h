#pragma once
// A blank library where the plug-in looks for the user's library (below the XDG data
// folder that the environment names at the call), so that a test of the program bank
// starts from "Empty" programs and the built-in sound instead of the factory's sounds.
#include <string>

#include "framework/files.h"
#include "library/mpv_db_blank.h"
#include "library/mpv_library_location.h"

namespace mellora::test {

// The library's path; throws KelDbException when a library is there already.
inline std::string put_blank_user_library() {
    std::string path;
    if (!GetLibraryPath(path)) return {};
    kel_create_folder_chain(path.substr(0, path.rfind('/')));
    MpvDbCreateBlankLibrary(path);
    return path;
}

} // namespace mellora::test
