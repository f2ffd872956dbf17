#pragma once
// Small stored settings (table UserConfig), keyed by `id_type` (the primary key, so one
// row per type) with a subtype:
//   (2, 1)  an older version's settings text, read when the instrument is made
//   (2, 2)  the instrument's current sound as preset text, kept across sessions
//   (3, 1)  the program bank as state text
//
// Threads: user-interface thread only.
#include <string>

#include "library/kel_db_typed_table.h"

class MpvDbUserConfigTable;

class MpvDbUserConfig : public KelDbRow {
  public:
    using Table = MpvDbUserConfigTable;
    MpvDbUserConfig(MpvDbUserConfigTable* table, int id);
    MpvDbUserConfig(MpvDbUserConfigTable* table, int type, int subtype, const std::string& text, bool raw);

    std::string GetData() const;
    void SetData(const std::string& text);

    int id_type = 0, id_subtype = 0;
    std::string data;
};

class MpvDbUserConfigTable : public TKelDbTable<MpvDbUserConfig> {
  public:
    explicit MpvDbUserConfigTable(KelDb* db);
    Ref GetConfig(int type, int subtype);
    // Stores the text under (type, subtype). The row of that type is rewritten in place
    // when it exists, whatever its subtype: so (2, 2) takes the place of a stored (2, 1)
    // in one statement, and a kill between two statements can never lose both texts.
    void SetConfigText(int type, int subtype, const std::string& text);
};
