#pragma once
// Patches (table Patch): instruments (tree type 7) and sub-patches (type 10, a patch
// that other patches include), with their definition text in `source`; and the links
// from each patch to the sub-patches it includes (table PatchLink), which are rebuilt
// from the text's `#include "name"` lines.
//
// Threads: user-interface thread only.
#include <string>
#include <vector>

#include "library/kel_db_typed_table.h"
#include "library/mpv_db_metadata.h"
#include "library/mpv_db_tree.h"

class MpvDbPatchTable;
class MpvDbPatchLinkTable;
class MpvDbPreset;
class MpvDbMidiLink;

class MpvDbPatch : public MpvDbMetadataRow {
  public:
    using Table = MpvDbPatchTable;
    MpvDbPatch(MpvDbPatchTable* table, int id);
    MpvDbPatch(MpvDbPatchTable* table, const std::string& author, const std::string& copyright,
               const std::string& comment, const std::string& source, const std::tm& created,
               const std::tm& modified, bool is_subpatch, int inputs, int outputs, int default_preset,
               int default_midi_link, bool raw);

    bool IsSubpatch() const { return subpatch; }
    int GetInputCount() const { return nombre_entrees; }
    int GetOutputCount() const { return nombre_sorties; }
    int GetDefaultPresetId() const { return id_preset_defaut; }
    int GetDefaultMidiLinkId() const { return id_midi_link_defaut; }
    // An empty handle stores 0 (none).
    void SetDefaultPreset(const TKelRowRef<MpvDbPreset>& preset);
    void SetDefaultMidiLink(const TKelRowRef<MpvDbMidiLink>& midi_link);

    bool subpatch = false;
    int nombre_entrees = 0;
    int nombre_sorties = 0;
    int id_preset_defaut = 0;
    int id_midi_link_defaut = 0;
};

// One (patch, sub-patch it includes) pair; a plain value.
class MpvDbPatchLink : public KelDbRow {
  public:
    using Table = MpvDbPatchLinkTable;
    MpvDbPatchLink(MpvDbPatchLinkTable* table, int id);
    MpvDbPatchLink(MpvDbPatchLinkTable* table, int patch_id, int subpatch_id);

    int id_patch = 0;
    int id_subpatch = 0;
};

class MpvDbPatchLinkTable : public TKelDbTable<MpvDbPatchLink> {
  public:
    explicit MpvDbPatchLinkTable(KelDb* db);
    void GetLinksOfPatch(int patch_id, List& list);
    void GetLinksToSubpatch(int subpatch_id, List& list);
    // Replaces any link of the pair with one new link.
    Ref AddLink(int patch_id, int subpatch_id);
    void DeleteLinksOfPatch(int patch_id);
    // The links in which the patch is either side.
    void DeleteLinksTouching(int patch_id);
};

class MpvDbPatchTable : public TKelDbTable<MpvDbPatch> {
  public:
    MpvDbPatchTable(KelDb* db, MpvDbTreeTable* tree, MpvDbPatchLinkTable* links);

    // Stores the patch and its node (type 10 for a sub-patch, else 7), not expanded.
    Ref CreatePatch(int parent, const std::string& name, const std::string& author,
                    const std::string& copyright, const std::string& comment, const std::string& source,
                    const std::tm& created, const std::tm& modified, bool is_subpatch, int inputs,
                    int outputs, int default_preset, int default_midi_link, bool raw);
    // A copy without default preset and MIDI link map, with its sub-patch links rebuilt
    // from the copied text; its node is expanded and named with the stored form given.
    Ref CopyPatch(const MpvDbPatch& original, int parent, const std::string& stored_name);
    // Replaces the patch's links by one per sub-patch its text includes. The names that
    // match no sub-patch are appended to `missing`; true when there are none.
    bool RebuildSubpatchLinks(MpvDbPatch& patch, std::vector<std::string>& missing);
    // A patch's links go with it.
    void OnRowDeleting(int id) override;
    // Rewrites the references to a renamed sub-patch: the module header of its own text
    // and, in each patch that includes it, the include line, the lines that begin with
    // two spaces, its identifier and a tab, and the lines "type=" + identifier.
    void RenameSubpatchReferences(int subpatch_id, const std::string& old_display,
                                  const std::string& new_display);

  private:
    MpvDbTreeTable* tree_;
    MpvDbPatchLinkTable* links_;
};
