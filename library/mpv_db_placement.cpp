#include "library/mpv_db_placement.h"

#include <set>

#include "library/mpv_db_tree.h"

namespace {

// A damaged file may nest its folders in a loop: each folder is visited once.
int ContentKind(MpvDbTreeTable& tree, int folder, std::set<int>& visiting);

// The kind a node is as content (an instrument 5, a module 9, a preset or MIDI link map
// 3, a sub-patch 7, a performance 11, a user folder what it holds; else 0).
int OwnKind(MpvDbTreeTable& tree, const MpvDbTree& child, std::set<int>& visiting) {
    switch (child.type) {
    case MpvDbTree::eInstrument:
        return 5;
    case MpvDbTree::eModule:
        return 9;
    case MpvDbTree::ePreset:
    case MpvDbTree::eMidiLink:
        return 3;
    case MpvDbTree::eLibrary:
        return 7;
    case MpvDbTree::ePerformance:
        return 11;
    case MpvDbTree::eFolder:
        return ContentKind(tree, child.GetId(), visiting);
    default:
        return 0;
    }
}

int ContentKind(MpvDbTreeTable& tree, int folder, std::set<int>& visiting) {
    if (!visiting.insert(folder).second) return 0;
    MpvDbTreeTable::List children;
    tree.GetChildren(folder, children);
    int current = 0;
    for (const auto& child : children) {
        const int kind = OwnKind(tree, *child, visiting);
        if (current != 0 && kind != current) return 0;
        current = kind;
    }
    return current;
}

bool Allows(MpvDbTreeTable& tree, const MpvDbTree& node, int target_kind) {
    std::set<int> visiting;
    const int kind = OwnKind(tree, node, visiting);
    switch (kind) {
    case 3:
        return target_kind == 3 || target_kind == 4 || target_kind == 6 || target_kind == 8;
    case 5:
        return target_kind == 5;
    case 7:
        return target_kind == 4 || target_kind == 7;
    case 11:
        return target_kind == 11;
    default:
        return false;
    }
}

// What goes into the top folders: instruments, modules, sub-patches, performances; -1 for
// any other type.
int TopFolderKind(int type) {
    switch (type) {
    case MpvDbTree::ePatchFolder:
        return 5;
    case MpvDbTree::eModuleFolder:
        return 9;
    case MpvDbTree::eLibraryFolder:
        return 7;
    case MpvDbTree::ePerformanceFolder:
        return 11;
    default:
        return -1;
    }
}

} // namespace

int MpvContentKind(MpvDbTreeTable& tree, int folder) {
    std::set<int> visiting;
    return ContentKind(tree, folder, visiting);
}

int MpvTargetKind(MpvDbTreeTable& tree, int node_id) {
    MpvDbTree::Ref node = tree.GetNode(node_id);
    if (!node) return 0;
    if (const int top = TopFolderKind(node->type); top >= 0) return top;
    switch (node->type) {
    case MpvDbTree::eInstrument:
        return 4;
    case MpvDbTree::eModule:
        return 8;
    case MpvDbTree::ePreset:
        return 1;
    case MpvDbTree::eLibrary:
        return 6;
    case MpvDbTree::eMidiLink:
        return 2;
    case MpvDbTree::ePerformance:
        return 10;
    case MpvDbTree::eFolder:
        break;
    default:
        return 0;
    }
    // A user folder: as the nearest ancestor that is not one, else by what it holds.
    std::set<int> seen{node_id};
    MpvDbTree::Ref base = tree.GetNode(node->parent);
    while (base && base->type == MpvDbTree::eFolder && seen.insert(base->GetId()).second)
        base = tree.GetNode(base->parent);
    const int base_type = base && base->type != MpvDbTree::eFolder ? base->type : 0;
    if (const int top = TopFolderKind(base_type); top >= 0) return top;
    switch (base_type) {
    case MpvDbTree::eImportFolder:
    case MpvDbTree::eInstrument:
    case MpvDbTree::eModule:
    case MpvDbTree::eLibrary:
        return 3;
    default:
        return MpvContentKind(tree, node_id);
    }
}

bool MpvMayPlace(MpvDbTreeTable& tree, const std::vector<int>& nodes, int target) {
    if (nodes.empty()) return false;
    const int kind = MpvTargetKind(tree, target);
    // The target and its ancestors: none of them may be among the nodes.
    std::set<int> up;
    for (MpvDbTree::Ref n = tree.GetNode(target); n && up.insert(n->GetId()).second;
         n = tree.GetNode(n->parent)) {
    }
    for (int id : nodes) {
        MpvDbTree::Ref node = tree.GetNode(id);
        if (!node || up.count(id) || !Allows(tree, *node, kind)) return false;
    }
    return true;
}
