/*
 * MpvDbSoundRow carries the shared columns, and the preset and MIDI link map rows differ only in
 * their Table alias, which the template uses to hand the right table pointer to each new row.
 * TMpvDbSoundTable adds a row and then a tree node whose item is that row's id, so the two are
 * made together and a failed row leaves no node. Create takes a name in either form as the raw
 * flag says; Copy always passes stored form and marks the node expanded. The two concrete tables
 * only rename Create and Copy.
 */
#pragma once
// Presets (table Preset) and MIDI link maps (table MidiLink): the same seven columns, a
// stored text that belongs to a patch (`id_patch`, 0 for none), and a tree node each
// (types 9 and 12).
//
// Threads: user-interface thread only.
#include <string>

#include "library/kel_db_typed_table.h"
#include "library/mpv_db_metadata.h"
#include "library/mpv_db_tree.h"

class MpvDbPresetTable;
class MpvDbMidiLinkTable;

// The row shape the two tables share.
class MpvDbSoundRow : public MpvDbMetadataRow {
  public:
    MpvDbSoundRow(KelDbTable* table, int id) : MpvDbMetadataRow(table, id) {}
    // The texts, dates and raw flag go to the metadata row; only the patch id is kept here.
    MpvDbSoundRow(KelDbTable* table, const std::string& author, const std::string& copyright,
                  const std::string& comment, const std::string& source, const std::tm& created,
                  const std::tm& modified, int patch_id, bool raw)
        : MpvDbMetadataRow(table, author, copyright, comment, source, created, modified, raw),
          id_patch(patch_id) {}

    int GetPatchId() const { return id_patch; }

    // Left public because Copy reads it directly and RegisterColumns binds it by member pointer.
    int id_patch = 0;

    // Static: called once per table by the template's constructor, not per row.
    static void RegisterColumns(KelDbTable& table);
};

class MpvDbPreset : public MpvDbSoundRow {
  public:
    using Table = MpvDbPresetTable;
    MpvDbPreset(MpvDbPresetTable* table, int id);
    MpvDbPreset(MpvDbPresetTable* table, const std::string& author, const std::string& copyright,
                const std::string& comment, const std::string& source, const std::tm& created,
                const std::tm& modified, int patch_id, bool raw);
};

class MpvDbMidiLink : public MpvDbSoundRow {
  public:
    using Table = MpvDbMidiLinkTable;
    MpvDbMidiLink(MpvDbMidiLinkTable* table, int id);
    MpvDbMidiLink(MpvDbMidiLinkTable* table, const std::string& author, const std::string& copyright,
                  const std::string& comment, const std::string& source, const std::tm& created,
                  const std::tm& modified, int patch_id, bool raw);
};

// Creation and copy with their tree node, for either table.
template <class Row, MpvDbTree::EType kNodeType> class TMpvDbSoundTable : public TKelDbTable<Row> {
  public:
    using Ref = TKelRowRef<Row>;

    // Registering in the constructor gives every table of either kind its columns before any row
    // is read or added.
    TMpvDbSoundTable(KelDb* db, const char* table_name, const char* id_column, MpvDbTreeTable* tree)
        : TKelDbTable<Row>(db, table_name, id_column), tree_(tree) {
        MpvDbSoundRow::RegisterColumns(*this);
    }

  protected:
    // Stores the row, then its node (not expanded) under the parent.
    Ref Create(int parent, const std::string& name, const std::string& author, const std::string& copyright,
               const std::string& comment, const std::string& source, const std::tm& created,
               const std::tm& modified, int patch_id, bool raw) {
        // Row::Table is the concrete table class, which derives from this template, so the
        // static_cast reaches the real object; raw decides how the texts are taken by the metadata
        // row.
        Ref row = this->AddRow(Row(static_cast<typename Row::Table*>(this), author, copyright, comment,
                                   source, created, modified, patch_id, raw));
        // When AddRow yields an empty Ref, no node is made and the empty Ref is returned;
        // otherwise the node's item links back to the new row's id.
        if (row) tree_->CreateNode(name, kNodeType, row->GetId(), parent, false, raw);
        return row;
    }
    // A new row with the source's stored texts, dates and patch; its node is expanded and
    // named with the stored form given.
    Ref Copy(const Row& original, int parent, const std::string& stored_name) {
        // raw is always true here, because the fields read from the original are already in stored
        // form.
        Ref row =
            this->AddRow(Row(static_cast<typename Row::Table*>(this), original.auteur, original.copyright,
                             original.commentaire, original.source, original.date_creation,
                             original.date_modification, original.id_patch, true));
        // Both flags are true: the node starts expanded and the name is taken as given, for
        // instance one made unique by MakeUniqueName with raw set.
        if (row) tree_->CreateNode(stored_name, kNodeType, row->GetId(), parent, true, true);
        return row;
    }

    // Set at construction; every Create and Copy writes its node through it.
    MpvDbTreeTable* tree_;
};

class MpvDbPresetTable : public TMpvDbSoundTable<MpvDbPreset, MpvDbTree::ePreset> {
  public:
    MpvDbPresetTable(KelDb* db, MpvDbTreeTable* tree);
    // Passes its arguments to the protected Create unchanged; CreateMidiLink below does the same
    // for the other table.
    Ref CreatePreset(int parent, const std::string& name, const std::string& author,
                     const std::string& copyright, const std::string& comment, const std::string& source,
                     const std::tm& created, const std::tm& modified, int patch_id, bool raw) {
        return Create(parent, name, author, copyright, comment, source, created, modified, patch_id, raw);
    }
    Ref CopyPreset(const MpvDbPreset& original, int parent, const std::string& stored_name) {
        return Copy(original, parent, stored_name);
    }
};

class MpvDbMidiLinkTable : public TMpvDbSoundTable<MpvDbMidiLink, MpvDbTree::eMidiLink> {
  public:
    MpvDbMidiLinkTable(KelDb* db, MpvDbTreeTable* tree);
    Ref CreateMidiLink(int parent, const std::string& name, const std::string& author,
                       const std::string& copyright, const std::string& comment, const std::string& source,
                       const std::tm& created, const std::tm& modified, int patch_id, bool raw) {
        return Create(parent, name, author, copyright, comment, source, created, modified, patch_id, raw);
    }
    Ref CopyMidiLink(const MpvDbMidiLink& original, int parent, const std::string& stored_name) {
        return Copy(original, parent, stored_name);
    }
};
