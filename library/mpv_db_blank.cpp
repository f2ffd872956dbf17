#include "library/mpv_db_blank.h"

#include <filesystem>
#include <system_error>

#include "library/kel_db.h"

namespace {

// Ids are never given twice (AUTOINCREMENT), so that a row object still held for a row
// that is gone can never be taken for a new row. Siblings never share a comparison key
// (nom_minuscule): CreateNode relies on the index to refuse a second one. Children are
// listed through the parent index, in id order.
const char* const kFactoryTables =
    "CREATE TABLE Arbre (id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL, item INTEGER, type "
    "INTEGER NOT "
    "NULL, "
    "ouvert BOOLEAN, nom TEXT NOT NULL, nom_minuscule TEXT NOT NULL);\n"
    "CREATE UNIQUE INDEX Arbre_Name ON Arbre (nom_minuscule, parent);\n"
    "CREATE INDEX Arbre_Parent ON Arbre (parent);\n"
    "CREATE INDEX Arbre_Type ON Arbre (type, item);\n"
    "CREATE TABLE Preset (id_preset INTEGER PRIMARY KEY AUTOINCREMENT, auteur TEXT, copyright TEXT, "
    "commentaire TEXT, "
    "source TEXT, date_creation DATE, date_modification DATE, id_patch INTEGER);\n"
    "CREATE INDEX Preset_IdPatch ON Preset (id_patch);\n"
    "CREATE TABLE MidiLink (id_midilink INTEGER PRIMARY KEY AUTOINCREMENT, auteur TEXT, copyright TEXT, "
    "commentaire TEXT, "
    "source TEXT, date_creation DATE, date_modification DATE, id_patch INTEGER);\n"
    "CREATE INDEX MidiLink_IdPatch ON MidiLink (id_patch);\n"
    "CREATE TABLE Patch (id_patch INTEGER PRIMARY KEY AUTOINCREMENT, auteur TEXT, copyright TEXT, "
    "commentaire TEXT, "
    "source TEXT, date_creation DATE, date_modification DATE, subpatch BOOLEAN, nombre_entrees INTEGER, "
    "nombre_sorties INTEGER, id_preset_defaut INTEGER, id_midi_link_defaut INTEGER);\n"
    "CREATE TABLE PatchLink (id_patchlink INTEGER PRIMARY KEY AUTOINCREMENT, id_patch INTEGER NOT NULL, "
    "id_subpatch INTEGER NOT NULL);\n"
    "CREATE INDEX PatchLink_IdPatch ON PatchLink (id_patch);\n"
    "CREATE INDEX PatchLink_IdSubpatch ON PatchLink (id_subpatch);\n"
    "CREATE TABLE Module (id_module INTEGER PRIMARY KEY AUTOINCREMENT, nom_interne TEXT, categorie TEXT);\n"
    "CREATE INDEX Module_NomInterne ON Module (nom_interne);\n"
    "INSERT INTO Arbre (id, parent, item, type, ouvert, nom, nom_minuscule) VALUES\n"
    "  (1, 0, 0, 1, 'T', 'Library', 'library'),\n"
    "  (2, 1, 0, 2, 'T', 'Instruments', 'instruments'),\n"
    "  (3, 1, 0, 3, NULL, 'Effects', 'effects'),\n"
    "  (4, 1, 0, 4, NULL, 'Sub-Patches', 'sub-patches'),\n"
    "  (5, 1, 0, 6, NULL, 'Imports', 'imports');\n";

} // namespace

void MpvDbCreateBlankLibrary(const std::string& path) {
    std::error_code error;
    if (std::filesystem::exists(path, error) || error)
        throw KelDbException(KelDb::kCantOpen, "a file is in the way: " + path);
    try {
        KelDb db(path, true);
        KelDbTransaction transaction(db);
        db.Execute(kFactoryTables);
        transaction.Commit();
    } catch (...) {
        std::filesystem::remove(path, error);
        throw;
    }
}
