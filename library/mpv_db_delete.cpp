/*
 * Deletes tree nodes together with their subtrees and the object rows they file, and checks
 * beforehand whether a sub-patch among them is still included by a patch that stays. Gather
 * flattens the chosen nodes and their descendants without repeats, and MpvFindSubpatchInUse scans
 * that set for sub-patch nodes linked from patches outside it. MpvDeleteNodes walks each node
 * depth first through DeleteWithContent, where DeleteObject clears references to a node's object
 * and deletes its row before the node row itself goes. One visited set, shared across all
 * requested nodes, keeps a node reached twice from being handled again.
 */
#include "library/mpv_db_delete.h"

#include <set>

#include "library/kel_db_column.h"
#include "library/mpv_db.h"
#include "library/mpv_db_midi_bank.h"
#include "library/mpv_db_patch.h"
#include "library/mpv_db_performance.h"
#include "library/mpv_db_preset.h"
#include "library/mpv_db_tree.h"

namespace {

// The nodes and everything below them, each once.
std::vector<MpvDbTree::Ref> Gather(MpvDbTreeTable& tree, const std::vector<int>& nodes) {
    std::vector<MpvDbTree::Ref> out;
    std::set<int> seen;
    for (int id : nodes) {
        MpvDbTree::Ref node = tree.GetNode(id);
        // A missing id is skipped, and so is an id already gathered (given twice, or listed under
        // an earlier node), without fetching its descendants again.
        if (!node || !seen.insert(id).second) continue;
        out.push_back(node);
        MpvDbTreeTable::List below;
        tree.GetDescendants(id, below);
        for (const auto& b : below)
            if (seen.insert(b->GetId()).second) out.push_back(b);
    }
    return out;
}

bool IsPatchNode(const MpvDbTree& node) {
    // Both types are filed as Patch rows: eInstrument for an instrument and eLibrary for a
    // sub-patch, the same choice MpvFindSubpatchInUse makes from IsSubpatch.
    return node.type == MpvDbTree::eInstrument || node.type == MpvDbTree::eLibrary;
}

// Deletes one node's object row after clearing what points at it; the node stays.
void DeleteObject(MpvDb& db, const MpvDbTree& node, std::vector<int>& patches) {
    MpvDbPatchTable& patch_table = *db.GetPatchTable();
    switch (node.type) {
    case MpvDbTree::eInstrument:
    case MpvDbTree::eLibrary:
        // The id is recorded for the caller's answer before its row is deleted.
        patches.push_back(node.item);
        patch_table.DeleteRow(node.item);
        break;
    case MpvDbTree::ePreset: {
        MpvDbPatchTable::List users;
        // Patches that name this preset as their default get an empty one, so no patch keeps the
        // id of a removed row.
        patch_table.GetRows(KelDbEquals("id_preset_defaut", node.item), users);
        for (const auto& patch : users)
            patch->SetDefaultPreset({});
        // ProgrammeMidi is a table that Upgrade adds, so an older file may not have it.
        if (db.GetMidiProgramTable()->TableExists())
            db.GetMidiProgramTable()->DeleteProgramsOfPreset(node.item);
        db.GetPresetTable()->DeleteRow(node.item);
        break;
    }
    case MpvDbTree::eMidiLink: {
        MpvDbPatchTable::List users;
        patch_table.GetRows(KelDbEquals("id_midi_link_defaut", node.item), users);
        for (const auto& patch : users)
            patch->SetDefaultMidiLink({});
        db.GetMidiLinkTable()->DeleteRow(node.item);
        break;
    }
    case MpvDbTree::ePerformance:
        db.GetPerformanceTable()->DeleteRow(node.item);
        break;
    default:
        break;
    }
}

void DeleteWithContent(MpvDb& db, int id, std::set<int>& visited, std::vector<int>& patches) {
    MpvDbTreeTable& tree = *db.GetTreeTable();
    // A damaged file whose parents form a loop deletes each node once.
    if (!visited.insert(id).second) return;
    MpvDbTree::Ref node = tree.GetNode(id);
    if (!node) return;
    MpvDbTreeTable::List children;
    tree.GetChildren(id, children);
    // Children go first, so every row below a node is deleted before the node's own object row and
    // node row.
    for (const auto& child : children)
        DeleteWithContent(db, child->GetId(), visited, patches);
    DeleteObject(db, *node, patches);
    tree.DeleteRow(id);
}

} // namespace

std::optional<MpvSubpatchInUse> MpvFindSubpatchInUse(MpvDb& db, const std::vector<int>& nodes) {
    MpvDbTreeTable& tree = *db.GetTreeTable();
    const std::vector<MpvDbTree::Ref> going = Gather(tree, nodes);
    std::set<int> going_patches;
    for (const auto& node : going)
        if (IsPatchNode(*node)) going_patches.insert(node->item);
    for (const auto& node : going) {
        if (node->type != MpvDbTree::eLibrary) continue;
        MpvDbPatchLinkTable::List links;
        db.GetPatchLinkTable()->GetLinksToSubpatch(node->item, links);
        MpvSubpatchInUse use;
        std::set<int> users;
        for (const auto& link : links) {
            const int user = link->id_patch;
            // A link from a patch that is itself going does not block the delete, and a patch with
            // several links to this sub-patch is named once.
            if (going_patches.count(user) || !users.insert(user).second) continue;
            MpvDbPatchTable::Ref patch = db.GetPatchTable()->GetRow(user);
            if (!patch) continue;
            const MpvDbTree::EType type = patch->IsSubpatch() ? MpvDbTree::eLibrary : MpvDbTree::eInstrument;
            MpvDbTree::Ref user_node = tree.FindByTypeAndItem(type, user);
            // A patch that no tree node files is still reported, under the name Unknown.
            const std::string name = user_node ? user_node->GetName() : "Unknown";
            (patch->IsSubpatch() ? use.subpatches : use.instruments).push_back(name);
        }
        // Only the first sub-patch with outside users is answered, with every user of that one
        // sub-patch.
        if (use.instruments.empty() && use.subpatches.empty()) continue;
        use.subpatch = node->GetName();
        return use;
    }
    return std::nullopt;
}

std::vector<int> MpvDeleteNodes(MpvDb& db, const std::vector<int>& nodes) {
    std::vector<int> patches;
    std::set<int> visited;
    for (int id : nodes)
        DeleteWithContent(db, id, visited, patches);
    return patches;
}
