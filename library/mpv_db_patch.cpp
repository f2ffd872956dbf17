/*
 * Stores patches and keeps the PatchLink table consistent with their texts. Creating or copying a
 * patch adds the row first and then a tree node, of type eLibrary for a sub-patch and eInstrument
 * otherwise. Links are derived from the `#include` lines by RebuildSubpatchLinks, removed by
 * OnRowDeleting, and followed by RenameSubpatchReferences. That method rewrites the text of every
 * including patch through SetSource, which also stamps the modification date.
 */
#include "library/mpv_db_patch.h"

#include "library/mpv_db_names.h"
#include "library/mpv_db_preset.h"

MpvDbPatch::MpvDbPatch(MpvDbPatchTable* table, int id) : MpvDbMetadataRow(table, id) {}

MpvDbPatch::MpvDbPatch(MpvDbPatchTable* table, const std::string& author, const std::string& copyright,
                       const std::string& comment, const std::string& source, const std::tm& created,
                       const std::tm& modified, bool is_subpatch, int inputs, int outputs, int default_preset,
                       int default_midi_link, bool raw)
    : MpvDbMetadataRow(table, author, copyright, comment, source, created, modified, raw),
      subpatch(is_subpatch), nombre_entrees(inputs), nombre_sorties(outputs),
      id_preset_defaut(default_preset), id_midi_link_defaut(default_midi_link) {}

void MpvDbPatch::SetDefaultPreset(const TKelRowRef<MpvDbPreset>& preset) {
    // The lambda writes only the id_preset_defaut column, so the other members of the row are not
    // written back.
    KelDbSetAndWrite(id_preset_defaut, preset ? preset->GetId() : 0,
                     [&] { GetLiveTable().UpdateColumns(*this, "id_preset_defaut"); });
}

void MpvDbPatch::SetDefaultMidiLink(const TKelRowRef<MpvDbMidiLink>& midi_link) {
    KelDbSetAndWrite(id_midi_link_defaut, midi_link ? midi_link->GetId() : 0,
                     [&] { GetLiveTable().UpdateColumns(*this, "id_midi_link_defaut"); });
}

MpvDbPatchLink::MpvDbPatchLink(MpvDbPatchLinkTable* table, int id) : KelDbRow(table, id) {}

MpvDbPatchLink::MpvDbPatchLink(MpvDbPatchLinkTable* table, int patch_id, int subpatch_id)
    : KelDbRow(table, 0), id_patch(patch_id), id_subpatch(subpatch_id) {}

MpvDbPatchLinkTable::MpvDbPatchLinkTable(KelDb* db) : TKelDbTable(db, "PatchLink", "id_patchlink") {
    static const TKelDbColumn<MpvDbPatchLink, int> kIdPatch("id_patch", &MpvDbPatchLink::id_patch);
    static const TKelDbColumn<MpvDbPatchLink, int> kIdSubpatch("id_subpatch", &MpvDbPatchLink::id_subpatch);
    RegisterColumns({&kIdPatch, &kIdSubpatch});
}

void MpvDbPatchLinkTable::GetLinksOfPatch(int patch_id, List& list) {
    GetRows("id_patch", std::to_string(patch_id), list);
}

void MpvDbPatchLinkTable::GetLinksToSubpatch(int subpatch_id, List& list) {
    GetRows("id_subpatch", std::to_string(subpatch_id), list);
}

MpvDbPatchLinkTable::Ref MpvDbPatchLinkTable::AddLink(int patch_id, int subpatch_id) {
    // The old links of the pair are deleted first, so repeated calls for the same pair, such as a
    // text that includes one sub-patch twice, leave a single row.
    DeleteWhere(KelDbEquals("id_patch", patch_id) + " AND " + KelDbEquals("id_subpatch", subpatch_id));
    return AddRow(MpvDbPatchLink(this, patch_id, subpatch_id));
}

void MpvDbPatchLinkTable::DeleteLinksOfPatch(int patch_id) {
    DeleteWhere(KelDbEquals("id_patch", patch_id));
}

void MpvDbPatchLinkTable::DeleteLinksTouching(int patch_id) {
    // Covers links where the id is the including patch and links where it is the included
    // sub-patch.
    DeleteWhere(KelDbEquals("id_patch", patch_id) + " OR " + KelDbEquals("id_subpatch", patch_id));
}

MpvDbPatchTable::MpvDbPatchTable(KelDb* db, MpvDbTreeTable* tree, MpvDbPatchLinkTable* links)
    : TKelDbTable(db, "Patch", "id_patch"), tree_(tree), links_(links) {
    MpvDbMetadataRow::RegisterColumns(*this);
    static const TKelDbColumn<MpvDbPatch, bool> kSubpatch("subpatch", &MpvDbPatch::subpatch);
    static const TKelDbColumn<MpvDbPatch, int> kInputs("nombre_entrees", &MpvDbPatch::nombre_entrees);
    static const TKelDbColumn<MpvDbPatch, int> kOutputs("nombre_sorties", &MpvDbPatch::nombre_sorties);
    static const TKelDbColumn<MpvDbPatch, int> kPreset("id_preset_defaut", &MpvDbPatch::id_preset_defaut);
    static const TKelDbColumn<MpvDbPatch, int> kMidiLink("id_midi_link_defaut",
                                                         &MpvDbPatch::id_midi_link_defaut);
    RegisterColumns({&kSubpatch, &kInputs, &kOutputs, &kPreset, &kMidiLink});
}

MpvDbPatchTable::Ref MpvDbPatchTable::CreatePatch(int parent, const std::string& name,
                                                  const std::string& author, const std::string& copyright,
                                                  const std::string& comment, const std::string& source,
                                                  const std::tm& created, const std::tm& modified,
                                                  bool is_subpatch, int inputs, int outputs,
                                                  int default_preset, int default_midi_link, bool raw) {
    Ref patch = AddRow(MpvDbPatch(this, author, copyright, comment, source, created, modified, is_subpatch,
                                  inputs, outputs, default_preset, default_midi_link, raw));
    // No node is made when AddRow gave an empty handle. The node starts collapsed, and `raw`
    // applies to its name as it did to the texts.
    if (patch)
        tree_->CreateNode(name, is_subpatch ? MpvDbTree::eLibrary : MpvDbTree::eInstrument, patch->GetId(),
                          parent, false, raw);
    return patch;
}

MpvDbPatchTable::Ref MpvDbPatchTable::CopyPatch(const MpvDbPatch& original, int parent,
                                                const std::string& stored_name) {
    // The original's members are already in the stored form, hence `raw` is true and nothing is
    // converted a second time. The default preset and MIDI link map are reset to 0.
    Ref patch =
        AddRow(MpvDbPatch(this, original.auteur, original.copyright, original.commentaire, original.source,
                          original.date_creation, original.date_modification, original.subpatch,
                          original.nombre_entrees, original.nombre_sorties, 0, 0, true));
    if (!patch) return patch;
    std::vector<std::string> missing;
    // The names left unresolved, and the result, are dropped; the copy simply gets fewer links.
    RebuildSubpatchLinks(*patch, missing);
    tree_->CreateNode(stored_name, original.subpatch ? MpvDbTree::eLibrary : MpvDbTree::eInstrument,
                      patch->GetId(), parent, true, true);
    return patch;
}

bool MpvDbPatchTable::RebuildSubpatchLinks(MpvDbPatch& patch, std::vector<std::string>& missing) {
    // Clearing the patch's links first makes the result depend only on the current text.
    links_->DeleteLinksOfPatch(patch.GetId());
    bool complete = true;
    // GetSource converts to the system code page before the names are extracted. For example, the
    // line `#include "Big_Reverb"` yields the name "big reverb", which is looked up among nodes of
    // type eLibrary.
    for (const std::string& name : MpvDbIncludedNames(patch.GetSource())) {
        MpvDbTreeTable::List nodes;
        tree_->FindByTypeAndName(MpvDbTree::eLibrary, name, nodes);
        // Only the first matching node is used. A node whose item has no Patch row counts as
        // missing, just like a name with no node.
        Ref subpatch = nodes.empty() ? Ref() : GetRow(nodes.front()->item);
        if (!subpatch) {
            missing.push_back(name);
            complete = false;
            continue;
        }
        // A link that cannot be stored is rebuilt by the next save of the patch.
        try {
            links_->AddLink(patch.GetId(), subpatch->GetId());
        } catch (const KelDbException&) {
        }
    }
    return complete;
}

void MpvDbPatchTable::OnRowDeleting(int id) {
    // Removes links in both directions, so no link is left naming the id as either patch or
    // sub-patch.
    links_->DeleteLinksTouching(id);
}

void MpvDbPatchTable::RenameSubpatchReferences(int subpatch_id, const std::string& old_display,
                                               const std::string& new_display) {
    // For example, renaming "Big Reverb" to "Hall" gives o = "big_reverb" and n = "hall"; only A
    // to Z is lower-cased and only spaces are replaced.
    const std::string o = MpvDbSubpatchIdentifier(old_display);
    const std::string n = MpvDbSubpatchIdentifier(new_display);
    // If the id has no row, its own module header is left alone, but the including patches are
    // still rewritten.
    if (Ref subpatch = GetRow(subpatch_id)) {
        subpatch->SetSource(MpvDbRewriteLines(
            subpatch->GetSource(), {{MpvDbLineRule::kPrefix, "module " + o + "(", "module " + n + "("}}));
    }
    // With the example names, `#include "big_reverb"` becomes `#include "hall"`, "
    // big_reverb\tgain" becomes "  hall\tgain", and "type=big_reverb" becomes "type=hall". Each
    // line takes the first rule that matches.
    const std::vector<MpvDbLineRule> rules = {
        {MpvDbLineRule::kWholeLine, "#include \"" + o + "\"", "#include \"" + n + "\""},
        {MpvDbLineRule::kPrefix, "  " + o + "\t", "  " + n + "\t"},
        {MpvDbLineRule::kWholeLine, "type=" + o, "type=" + n},
    };
    MpvDbPatchLinkTable::List users;
    // Including patches are found through PatchLink rows, not by scanning texts, so only patches
    // with a stored link to the sub-patch are rewritten.
    links_->GetLinksToSubpatch(subpatch_id, users);
    for (const auto& link : users)
        if (Ref patch = GetRow(link->id_patch))
            patch->SetSource(MpvDbRewriteLines(patch->GetSource(), rules));
}
