/*
 * Works out where the library lives: its folder under the per-user application data folder, the
 * database file inside it, and standard folders looked up by alias.
 */
#include "library/mpv_library_location.h"

#include "framework/folders.h"
#include "framework/product.h"

bool GetLibraryFolder(std::string& out, bool make_base) {
    std::string base;
    if (!kel_folder_path(KelFolder::UserAppData, base, make_base)) return false;
    // Only the path is built here; nothing in this function creates the maker or product folders.
    out = base + "/" + kMakerName + "/" + kProductName + " " + kFolderVersion;
    return true;
}

bool GetLibraryPath(std::string& out, bool make_base) {
    std::string folder;
    if (!GetLibraryFolder(folder, make_base)) return false;
    out = folder + "/" + kProductName + ".vdb";
    return true;
}

std::string GetStandardFolder(std::string_view alias) {
    struct Entry {
        const char* alias;
        KelFolder folder;
    };
    static constexpr Entry kTable[] = {
        {"common_library", KelFolder::CommonAppData}, {"user_library", KelFolder::UserAppData},
        {"user_home", KelFolder::Documents},          {"user_documents", KelFolder::Documents},
        {"user_desktop", KelFolder::Desktop},         {"common_application", KelFolder::ProgramFiles},
    };
    // Upper-case letters are lowered and anything other than letters, digits and underscore is
    // dropped, so "USER_DESKTOP" matches "user_desktop" but "User Desktop" becomes "userdesktop"
    // and matches nothing.
    std::string key;
    for (char c : alias) {
        if (c >= 'A' && c <= 'Z')
            key += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')
            key += c;
    }
    for (const Entry& entry : kTable) {
        if (key != entry.alias) continue;
        std::string path;
        // An unknown alias, or a folder the platform cannot report, gives an empty string.
        return kel_folder_path(entry.folder, path) ? path : std::string();
    }
    return {};
}
