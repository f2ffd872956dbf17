#pragma once
// Effect modules whose presets the library files (table Module): the module's internal
// type name and its category; tree type 8.
//
// Threads: user-interface thread only.
#include <string>

#include "library/kel_db_typed_table.h"
#include "library/mpv_db_tree.h"

class MpvDbModuleTable;

class MpvDbModule : public KelDbRow {
  public:
    using Table = MpvDbModuleTable;
    MpvDbModule(MpvDbModuleTable* table, int id);
    MpvDbModule(MpvDbModuleTable* table, const std::string& internal_name, const std::string& category,
                bool raw);

    std::string GetInternalName() const;
    std::string GetCategory() const;

    std::string nom_interne, categorie;
};

class MpvDbModuleTable : public TKelDbTable<MpvDbModule> {
  public:
    MpvDbModuleTable(KelDb* db, MpvDbTreeTable* tree);
    Ref CreateModule(int parent, const std::string& name, const std::string& internal_name,
                     const std::string& category, bool raw);
    // The first module of that internal name (stored form), or an empty handle.
    Ref FindModuleByInternalName(const std::string& internal_name);

  private:
    MpvDbTreeTable* tree_;
};
