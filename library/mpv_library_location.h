#pragma once
// Where the user's library lives, and the standard folders that the file dialogs start
// in.
//
// The library is <user application data>/Kestrune/Mellora 3.0/Mellora.vdb; on Linux the
// user's application data folder is the XDG data folder ($XDG_DATA_HOME, default
// ~/.local/share), made when it is missing.
//
// Threads: any non-audio thread; the environment is read at each call.
#include <string>
#include <string_view>

// The library folder: base folder + "/Kestrune/Mellora 3.0". False when the base folder
// cannot be obtained or (with `make_base`) made; `out` is then unchanged.
bool GetLibraryFolder(std::string& out, bool make_base = true);
// GetLibraryFolder + "/Mellora.vdb". False when GetLibraryFolder fails.
bool GetLibraryPath(std::string& out, bool make_base = true);

// The folder of an alias without a trailing slash; empty for an alias not in the table
// or a folder the system cannot report. The alias is reduced to its letters, digits and
// underscores, letters in lower case (everything else is dropped), so "User_Desktop"
// names "user_desktop".
//   common_library      the machine's application data folder
//   user_library        the user's application data folder
//   user_home           the user's documents folder
//   user_documents      the user's documents folder
//   user_desktop        the user's desktop folder
//   common_application  the folder that programs are installed in
std::string GetStandardFolder(std::string_view alias);
