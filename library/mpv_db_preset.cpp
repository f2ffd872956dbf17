/*
 * Holds the out-of-line parts of the preset and MIDI link map rows and tables: the column list
 * both tables share, row constructors that pass everything to the shared row class, and table
 * constructors that give each table its name and id column.
 */
#include "library/mpv_db_preset.h"

// Metadata columns go first, then id_patch; the descriptor is static, so one copy serves both
// tables and every instance of them.
void MpvDbSoundRow::RegisterColumns(KelDbTable& table) {
    MpvDbMetadataRow::RegisterColumns(table);
    static const TKelDbColumn<MpvDbSoundRow, int> kIdPatch("id_patch", &MpvDbSoundRow::id_patch);
    table.RegisterColumn(kIdPatch);
}

MpvDbPreset::MpvDbPreset(MpvDbPresetTable* table, int id) : MpvDbSoundRow(table, id) {}

MpvDbPreset::MpvDbPreset(MpvDbPresetTable* table, const std::string& author, const std::string& copyright,
                         const std::string& comment, const std::string& source, const std::tm& created,
                         const std::tm& modified, int patch_id, bool raw)
    : MpvDbSoundRow(table, author, copyright, comment, source, created, modified, patch_id, raw) {}

MpvDbMidiLink::MpvDbMidiLink(MpvDbMidiLinkTable* table, int id) : MpvDbSoundRow(table, id) {}

MpvDbMidiLink::MpvDbMidiLink(MpvDbMidiLinkTable* table, const std::string& author,
                             const std::string& copyright, const std::string& comment,
                             const std::string& source, const std::tm& created, const std::tm& modified,
                             int patch_id, bool raw)
    : MpvDbSoundRow(table, author, copyright, comment, source, created, modified, patch_id, raw) {}

// The node type these rows get in the tree comes from the template argument, not from here.
MpvDbPresetTable::MpvDbPresetTable(KelDb* db, MpvDbTreeTable* tree)
    : TMpvDbSoundTable(db, "Preset", "id_preset", tree) {}

MpvDbMidiLinkTable::MpvDbMidiLinkTable(KelDb* db, MpvDbTreeTable* tree)
    : TMpvDbSoundTable(db, "MidiLink", "id_midilink", tree) {}
