#include "mpv/mpv_library_path.h"

#include <algorithm>

#include "library/kel_db.h"
#include "library/mpv_db.h"
#include "library/mpv_db_tree.h"

MpvLibraryPath mpv_library_path(const MpvDbTree& node) {
    MpvLibraryPath path{node.GetName()};
    // A damaged file whose parents form a loop ends the walk after as many steps as a
    // tree can be deep.
    MpvDbTree::Ref parent = node.GetParentNode();
    for (int depth = 0; parent && parent->type != MpvDbTree::eRoot && depth < 1000; ++depth) {
        path.push_back(parent->GetName());
        parent = parent->GetParentNode();
    }
    std::reverse(path.begin(), path.end());
    return path;
}

TKelRowRef<MpvDbTree> mpv_resolve_library_path(MpvDb& library, const MpvLibraryPath& path) {
    if (path.empty()) return {};
    try {
        MpvDbTreeTable& tree = *library.GetTreeTable();
        MpvDbTree::Ref node = tree.GetRootOfType(MpvDbTree::eRoot);
        for (const std::string& name : path) {
            if (!node) return {};
            node = tree.FindChildByName(node->GetId(), name);
        }
        return node;
    } catch (const KelDbException&) {
        return {};
    }
}
