#pragma once
// The default program bank: bank rows (table BanqueMidi, numbered by `num_banque`) and
// program rows (table ProgrammeMidi) that map (bank, program number) to a preset. Plain
// values; bank rows are made by the library's upgrade, never added by the program.
//
// Threads: user-interface thread only.
#include <ctime>
#include <string>

#include "library/kel_db_typed_table.h"

class MpvDbMidiBankTable;
class MpvDbMidiProgramTable;

class MpvDbMidiBank : public KelDbRow {
  public:
    using Table = MpvDbMidiBankTable;
    MpvDbMidiBank(MpvDbMidiBankTable* table, int id);

    std::string auteur, copyright, commentaire;
    std::tm date_creation{}, date_modification{};
    int num_banque = 0;
};

class MpvDbMidiBankTable : public TKelDbTable<MpvDbMidiBank> {
  public:
    explicit MpvDbMidiBankTable(KelDb* db);
    // The first bank of that number, or an empty handle.
    Ref GetBankByNumber(int number);
};

class MpvDbMidiProgram : public KelDbRow {
  public:
    using Table = MpvDbMidiProgramTable;
    MpvDbMidiProgram(MpvDbMidiProgramTable* table, int id);
    MpvDbMidiProgram(MpvDbMidiProgramTable* table, int bank_id, int preset_id, int program);

    int id_banque = 0, id_preset = 0, num_programme = 0;
};

class MpvDbMidiProgramTable : public TKelDbTable<MpvDbMidiProgram> {
  public:
    explicit MpvDbMidiProgramTable(KelDb* db);
    void GetProgramsOfBank(int bank_id, List& list);
    void GetProgram(int bank_id, int program, List& list);
    void DeleteProgramsOfBank(int bank_id);
    void DeleteProgramsOfPreset(int preset_id);
};
