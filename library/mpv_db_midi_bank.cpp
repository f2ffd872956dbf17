/*
 * Maps the BanqueMidi and ProgrammeMidi tables to plain row classes. Each table constructor binds
 * column names to row members. The program table reads and deletes rows with conditions built from
 * KelDbEquals. Bank rows hold their texts as plain members, with no conversion and no date
 * stamping.
 */
#include "library/mpv_db_midi_bank.h"

MpvDbMidiBank::MpvDbMidiBank(MpvDbMidiBankTable* table, int id) : KelDbRow(table, id) {}

MpvDbMidiBankTable::MpvDbMidiBankTable(KelDb* db) : TKelDbTable(db, "BanqueMidi", "id_banquemidi") {
    using Row = MpvDbMidiBank;
    // Function-local statics are built by the first table constructed and shared by every later
    // one; each holds only a column name and a member pointer.
    static const TKelDbColumn<Row, std::string> kAuteur("auteur", &Row::auteur);
    static const TKelDbColumn<Row, std::string> kCopyright("copyright", &Row::copyright);
    static const TKelDbColumn<Row, std::string> kCommentaire("commentaire", &Row::commentaire);
    static const TKelDbColumn<Row, std::tm> kCreation("date_creation", &Row::date_creation);
    static const TKelDbColumn<Row, std::tm> kModification("date_modification", &Row::date_modification);
    static const TKelDbColumn<Row, int> kNumber("num_banque", &Row::num_banque);
    RegisterColumns({&kAuteur, &kCopyright, &kCommentaire, &kCreation, &kModification, &kNumber});
}

MpvDbMidiBankTable::Ref MpvDbMidiBankTable::GetBankByNumber(int number) {
    // The number is passed as its decimal text. When several banks share it, only the first row
    // returned comes back.
    return GetFirstRow("num_banque", std::to_string(number));
}

MpvDbMidiProgram::MpvDbMidiProgram(MpvDbMidiProgramTable* table, int id) : KelDbRow(table, id) {}

// Starts with id 0, holding only the three values of a program row.
MpvDbMidiProgram::MpvDbMidiProgram(MpvDbMidiProgramTable* table, int bank_id, int preset_id, int program)
    : KelDbRow(table, 0), id_banque(bank_id), id_preset(preset_id), num_programme(program) {}

MpvDbMidiProgramTable::MpvDbMidiProgramTable(KelDb* db)
    : TKelDbTable(db, "ProgrammeMidi", "id_programmemidi") {
    using Row = MpvDbMidiProgram;
    static const TKelDbColumn<Row, int> kBank("id_banque", &Row::id_banque);
    static const TKelDbColumn<Row, int> kPreset("id_preset", &Row::id_preset);
    static const TKelDbColumn<Row, int> kProgram("num_programme", &Row::num_programme);
    RegisterColumns({&kBank, &kPreset, &kProgram});
}

void MpvDbMidiProgramTable::GetProgramsOfBank(int bank_id, List& list) {
    GetRows(KelDbEquals("id_banque", bank_id), list);
}

void MpvDbMidiProgramTable::GetProgram(int bank_id, int program, List& list) {
    // Both conditions must hold, so the list has the rows of one program number in one bank; if
    // that pair is stored twice, both rows are listed.
    GetRows(KelDbEquals("id_banque", bank_id) + " AND " + KelDbEquals("num_programme", program), list);
}

void MpvDbMidiProgramTable::DeleteProgramsOfBank(int bank_id) {
    DeleteWhere(KelDbEquals("id_banque", bank_id));
}

// Removes every program entry that points to the preset, whatever its bank.
void MpvDbMidiProgramTable::DeleteProgramsOfPreset(int preset_id) {
    DeleteWhere(KelDbEquals("id_preset", preset_id));
}
