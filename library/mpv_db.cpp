#include "library/mpv_db.h"

#include <algorithm>
#include <vector>

#include "engine/report.h"
#include "framework/product.h"
#include "library/mpv_db_midi_bank.h"
#include "library/mpv_db_module.h"
#include "library/mpv_db_patch.h"
#include "library/mpv_db_performance.h"
#include "library/mpv_db_preset.h"
#include "library/mpv_db_tree.h"
#include "library/mpv_db_user_config.h"

namespace {

constexpr int kCorrupt = 11; // the engine's code for a malformed file

// Creation scripts of the tables that later versions added. Each is one transaction, so
// that a table never exists without its indexes or its default row.
const char* const kBanqueMidiScript =
    "BEGIN TRANSACTION;\n"
    "CREATE TABLE BanqueMidi (id_banquemidi INTEGER PRIMARY KEY, auteur TEXT, copyright TEXT, commentaire "
    "TEXT, "
    "date_creation DATE, date_modification DATE, num_banque INTEGER NOT NULL);\n"
    "CREATE INDEX BanqueMidi_NumBanque ON BanqueMidi (num_banque);\n"
    "INSERT INTO BanqueMidi (auteur, copyright, commentaire, date_creation, date_modification, num_banque) "
    "VALUES ('" MELLORA_MAKER_NAME "', 'Copyright (c) 2003 " MELLORA_MAKER_NAME ". All rights reserved.', "
    "'The default bank.', "
    "'2003-05-07T02:00:00Z', '2003-05-07T02:00:00Z', 0);\n"
    "COMMIT;\n";

const char* const kProgrammeMidiScript =
    "BEGIN TRANSACTION;\n"
    "CREATE TABLE ProgrammeMidi (id_programmemidi INTEGER PRIMARY KEY, id_banque INTEGER NOT NULL, "
    "id_preset INTEGER NOT NULL, num_programme INTEGER NOT NULL);\n"
    "CREATE INDEX ProgrammeMidi_IdBanque ON ProgrammeMidi (id_banque);\n"
    "CREATE INDEX ProgrammeMidi_IdPreset ON ProgrammeMidi (id_preset);\n"
    "COMMIT;\n";

const char* const kPerformanceScript =
    "BEGIN TRANSACTION;\n"
    "CREATE TABLE Performance (id_performance INTEGER PRIMARY KEY, id_patch INTEGER, id_preset INTEGER, "
    "id_midilink INTEGER, fx_preset_name TEXT, fx_preset_source TEXT, fx_midi_name TEXT, fx_midi_source "
    "TEXT, "
    "polyphony INTEGER, pitch_wheel_range INTEGER);\n"
    "CREATE INDEX Performance_IdPatch ON Performance (id_patch);\n"
    "CREATE INDEX Performance_IdPreset ON Performance (id_preset);\n"
    "CREATE INDEX Performance_IdMidiLink ON Performance (id_midilink);\n"
    "COMMIT;\n";

const char* const kUserConfigScript =
    "CREATE TABLE UserConfig (id_type INTEGER PRIMARY KEY, id_subtype INTEGER NOT NULL, data TEXT);\n";

// Each step of the upgrade that fails says so, and the library goes on as it is.
void DataError(int number) {
    KEL_WARNING("Data error %d was encountered. Please contact %s for assistance.", number, kMakerName);
}

} // namespace

MpvDb::MpvDb(const std::string& path, bool read_only) : KelDb(path, false, read_only) {
    // Each table keeps pointers to the earlier ones it needs.
    tree_ = std::make_unique<MpvDbTreeTable>(this);
    midi_links_ = std::make_unique<MpvDbMidiLinkTable>(this, tree_.get());
    presets_ = std::make_unique<MpvDbPresetTable>(this, tree_.get());
    patch_links_ = std::make_unique<MpvDbPatchLinkTable>(this);
    patches_ = std::make_unique<MpvDbPatchTable>(this, tree_.get(), patch_links_.get());
    modules_ = std::make_unique<MpvDbModuleTable>(this, tree_.get());
    midi_banks_ = std::make_unique<MpvDbMidiBankTable>(this);
    midi_programs_ = std::make_unique<MpvDbMidiProgramTable>(this);
    performances_ = std::make_unique<MpvDbPerformanceTable>(this, tree_.get());
    user_config_ = std::make_unique<MpvDbUserConfigTable>(this);
    CheckFile();
}

MpvDb::~MpvDb() {
    user_config_.reset();
    performances_.reset();
    midi_banks_.reset();
    midi_programs_.reset();
    modules_.reset();
    patches_.reset();
    patch_links_.reset();
    presets_.reset();
    midi_links_.reset();
    tree_.reset();
}

void MpvDb::CheckFile() {
    // One consistent view of the file while it is checked; nothing is written. Reading
    // the schema finds a file that is not a library, or one cut short (its header counts
    // more pages than it has).
    KelDbTransaction read(*this, KelDbTransaction::kRead);
    for (KelDbTable* table :
         std::initializer_list<KelDbTable*>{tree_.get(), presets_.get(), midi_links_.get(), patches_.get(),
                                            patch_links_.get(), modules_.get()})
        CheckTable(*table, true);
    for (KelDbTable* table : std::initializer_list<KelDbTable*>{midi_banks_.get(), midi_programs_.get(),
                                                                performances_.get(), user_config_.get()})
        CheckTable(*table, false);
    read.Commit();
}

void MpvDb::CheckTable(KelDbTable& table, bool required) {
    std::string key;
    const std::vector<std::string> stored = table.GetStoredColumnNames(&key);
    const std::string name = table.GetTableName();
    if (stored.empty()) {
        if (required) throw KelDbException(kCorrupt, "The library has no table " + name + ".");
        return;
    }
    if (key != table.GetIdColumn())
        throw KelDbException(kCorrupt, "The library table " + name + " has no integer key " +
                                           table.GetIdColumn() + ".");
    for (const std::string& column : table.GetColumnNames())
        if (std::find(stored.begin(), stored.end(), column) == stored.end())
            throw KelDbException(kCorrupt, "The library table " + name + " has no column " + column + ".");
}

bool MpvDb::CreateTable(KelDbTable& table, const char* script) {
    if (table.TableExists()) return true;
    const bool outside = !InTransaction();
    try {
        Execute(script);
        return true;
    } catch (const KelDbException& e) {
        // A script stops at its failing statement: never leave its transaction open, or
        // every later change would be lost when the library closes.
        if (outside && InTransaction()) {
            try {
                RollbackTransaction();
            } catch (const KelDbException&) {
            }
        }
        KEL_LOG("creating table %s: %s", table.GetTableName(), e.what());
        // Another instance may have made it in the meantime.
        return table.TableExists();
    }
}

bool MpvDb::CreateFolder(int type, const char* name) {
    try {
        const auto folder_type = static_cast<MpvDbTree::EType>(type);
        if (!tree_->GetRootOfType(folder_type)) tree_->CreateNode(name, folder_type, 0, 1, false, false);
        return true;
    } catch (const std::exception& e) {
        KEL_LOG("creating folder %s: %s", name, e.what());
        return false;
    }
}

void MpvDb::Upgrade() {
    if (!CreateTable(*midi_banks_, kBanqueMidiScript)) DataError(1003);
    if (!CreateTable(*midi_programs_, kProgrammeMidiScript)) DataError(1004);
    if (!CreateTable(*performances_, kPerformanceScript)) DataError(1005);
    if (!CreateFolder(MpvDbTree::ePerformanceFolder, "Performances")) DataError(1006);
    if (!CreateFolder(MpvDbTree::eHiddenPresetFolder, "HiddenPresets")) DataError(1007);
    if (!CreateTable(*user_config_, kUserConfigScript)) DataError(1008);
}
