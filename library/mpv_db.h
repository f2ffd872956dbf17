#pragma once
// The preset library: one SQLite file holding instruments and sub-patches (Patch),
// effect modules (Module), presets (Preset), MIDI link maps (MidiLink), performances
// (Performance), the default program bank (BanqueMidi, ProgrammeMidi) and a few stored
// settings (UserConfig), all filed in one tree (Arbre). Table and column names are part
// of the file format, letter for letter.
//
// Opening checks that the file is a library: every table the program relies on is there
// with its columns, and the file is as long as its header says; a damaged file throws
// KelDbException and nothing is written to it. Then Upgrade (run once after every open)
// adds what older files lack.
//
// Threads: one MpvDb belongs to the user-interface thread that opened it; all its tables
// and rows are used from that thread only, and every row handle must be released before
// the MpvDb goes. Other connections, in this process or another (a second instance of the
// plug-in, a host's plug-in scanner), may use the same file at the same time: writers
// wait for each other (KelDb::kBusyTimeoutMs), a transaction is all or nothing, and a
// process killed half-way leaves every completed statement in the file.
#include <memory>
#include <string>

#include "library/kel_db.h"

class MpvDbTreeTable;
class MpvDbMidiBankTable;
class MpvDbMidiLinkTable;
class MpvDbMidiProgramTable;
class MpvDbPresetTable;
class MpvDbPatchLinkTable;
class MpvDbPatchTable;
class MpvDbModuleTable;
class MpvDbPerformanceTable;
class MpvDbUserConfigTable;
class KelDbTable;

class MpvDb : public KelDb {
  public:
    // Opens an existing library file; code 14 when there is none.
    // `read_only`: a damaged file is read but never written (see MpvOpenLibrary).
    explicit MpvDb(const std::string& path, bool read_only = false);
    ~MpvDb() override;

    // Adds the tables and folders of later versions that the file lacks. Each step that
    // fails is reported in a warning box, and the next step runs.
    void Upgrade();

    MpvDbTreeTable* GetTreeTable() const { return tree_.get(); }
    MpvDbMidiBankTable* GetMidiBankTable() const { return midi_banks_.get(); }
    MpvDbMidiLinkTable* GetMidiLinkTable() const { return midi_links_.get(); }
    MpvDbMidiProgramTable* GetMidiProgramTable() const { return midi_programs_.get(); }
    MpvDbPresetTable* GetPresetTable() const { return presets_.get(); }
    MpvDbPatchLinkTable* GetPatchLinkTable() const { return patch_links_.get(); }
    MpvDbPatchTable* GetPatchTable() const { return patches_.get(); }
    MpvDbModuleTable* GetModuleTable() const { return modules_.get(); }
    MpvDbPerformanceTable* GetPerformanceTable() const { return performances_.get(); }
    MpvDbUserConfigTable* GetUserConfigTable() const { return user_config_.get(); }

  private:
    void CheckFile();
    void CheckTable(KelDbTable& table, bool required);
    // Runs a creation script unless the table is there; false when it failed.
    bool CreateTable(KelDbTable& table, const char* script);
    bool CreateFolder(int type, const char* name);

    std::unique_ptr<MpvDbTreeTable> tree_;
    std::unique_ptr<MpvDbMidiBankTable> midi_banks_;
    std::unique_ptr<MpvDbMidiLinkTable> midi_links_;
    std::unique_ptr<MpvDbMidiProgramTable> midi_programs_;
    std::unique_ptr<MpvDbPresetTable> presets_;
    std::unique_ptr<MpvDbPatchLinkTable> patch_links_;
    std::unique_ptr<MpvDbPatchTable> patches_;
    std::unique_ptr<MpvDbModuleTable> modules_;
    std::unique_ptr<MpvDbPerformanceTable> performances_;
    std::unique_ptr<MpvDbUserConfigTable> user_config_;
};
