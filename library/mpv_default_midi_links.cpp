/*
 * Finds the default MIDI link map by walking the children of the instruments' top folder in stored
 * order. It takes the first instrument node whose Patch row names a map id above zero and whose
 * map row and map tree node both exist. The map's text, node name, node and row are then copied
 * into `out`. A KelDbException is logged and answered with an emptied `out` and false.
 */
#include "library/mpv_default_midi_links.h"

#include "engine/report.h"
#include "library/kel_db.h"
#include "library/mpv_db.h"
#include "library/mpv_db_patch.h"
#include "library/mpv_db_preset.h"
#include "library/mpv_db_tree.h"

bool MpvReadDefaultMidiLinks(MpvDb& db, MpvDefaultMidiLinks& out) {
    // Cleared first, so every false return leaves `out` empty.
    out = MpvDefaultMidiLinks{};
    try {
        auto root = db.GetTreeTable()->GetRootOfType(MpvDbTree::ePatchFolder);
        if (!root) return false;
        MpvDbTreeTable::List nodes;
        db.GetTreeTable()->GetChildren(root->GetId(), nodes);
        for (const auto& node : nodes) {
            // Other children, such as folders, are passed over, and so is an instrument whose
            // patch row is missing or names no map.
            if (node->type != MpvDbTree::eInstrument) continue;
            auto patch = db.GetPatchTable()->GetRow(node->item);
            if (!patch || patch->GetDefaultMidiLinkId() <= 0) continue;
            auto map = db.GetMidiLinkTable()->GetRow(patch->GetDefaultMidiLinkId());
            auto map_node = map ? db.GetTreeTable()->FindByTypeAndItem(MpvDbTree::eMidiLink, map->GetId())
                                : TKelRowRef<MpvDbTree>();
            if (!map_node) continue;
            out.text = map->GetSource();
            out.name = map_node->GetName();
            out.node = map_node;
            out.row = map;
            return true;
        }
    } catch (const KelDbException& e) {
        KEL_LOG("default MIDI link map not read: %s", e.what());
        out = MpvDefaultMidiLinks{};
    }
    return false;
}
