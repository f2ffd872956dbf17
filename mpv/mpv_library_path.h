#pragma once
// Library paths: a tree node named by the names of the nodes from the root's children
// down to it, as the plug-in state records it, and back.
//
// Threads: user-interface thread (the library's).
#include "library/kel_db_row.h"
#include "mpv/mpv_xml_state_parser.h"

class MpvDb;
class MpvDbTree;

// Throws KelDbException when the library cannot be read.
MpvLibraryPath mpv_library_path(const MpvDbTree& node);
// The node the path names, or an empty handle when a name is not found (or the library
// cannot be read).
TKelRowRef<MpvDbTree> mpv_resolve_library_path(MpvDb& library, const MpvLibraryPath& path);
