#pragma once
// What the information dialog of a library object shows and changes: the author,
// rights and comment texts of an instrument, sub-patch, preset or MIDI link map, its two
// dates, and its default mark (a preset or MIDI link map as its instrument's default, an
// instrument as the default instrument). The dialog itself is the window's.
//
// Threads: the interface thread, like the library.
#include <cstddef>
#include <ctime>
#include <string>

class MpvDb;

struct MpvItemInfo {
    static constexpr std::size_t kTextMax = 1023; // characters of each text

    int node = 0;
    std::string title; // "Edit " + the kind's name + " Informations"
    std::string author, copyright, comment;
    std::tm created{}, modified{};
    bool has_created = false, has_modified = false;
    bool offers_default = false;
    std::string default_label; // the check box's text
    bool is_default = false;
};

// Whether the node's object has information to show (types 7, 9, 10 and 12).
bool mpv_item_has_info(int type);
// Reads the node's information; false when the node or its object is gone. Throws
// KelDbException when the library cannot be read.
bool mpv_read_item_info(MpvDb& db, int node, MpvItemInfo& info);
// Stores the texts (each cut to kTextMax characters; a text left as it was is not
// written, so its modification date stays) and sets or clears the default mark, in one
// transaction; false when the node or its object is gone. Throws KelDbException when the
// library cannot be written (nothing is then changed).
bool mpv_apply_item_info(MpvDb& db, const MpvItemInfo& info);
