/*
 * Reads and writes the UserConfig rows. Each row holds one text under a type key, with a subtype,
 * and the text is kept in UTF-8 in `data`. GetData and SetData convert between the program's text
 * and that stored form. SetConfigText either adds the row for a type or rewrites the existing
 * row's columns in a single update.
 */
#include "library/mpv_db_user_config.h"

#include "framework/kel_utf8_converter.h"
#include "library/mpv_db_metadata.h"

// The key is a registered column too, but the reader skips the id column: the row takes
// it from its id.
MpvDbUserConfig::MpvDbUserConfig(MpvDbUserConfigTable* table, int id) : KelDbRow(table, id), id_type(id) {}

MpvDbUserConfig::MpvDbUserConfig(MpvDbUserConfigTable* table, int type, int subtype, const std::string& text,
                                 bool raw)
    : KelDbRow(table, 0), id_type(type), id_subtype(subtype), data(MpvDbStoredText(text, raw)) {}

std::string MpvDbUserConfig::GetData() const {
    return KelUTF8Converter::FromUtf8(data);
}

void MpvDbUserConfig::SetData(const std::string& text) {
    // The update lambda writes only the data column, after the UTF-8 form has been assigned.
    KelDbSetAndWrite(data, KelUTF8Converter::ToUtf8(text),
                     [&] { GetLiveTable().UpdateColumns(*this, "data"); });
}

MpvDbUserConfigTable::MpvDbUserConfigTable(KelDb* db) : TKelDbTable(db, "UserConfig", "id_type") {
    using Row = MpvDbUserConfig;
    static const TKelDbColumn<Row, int> kType("id_type", &Row::id_type);
    static const TKelDbColumn<Row, int> kSubtype("id_subtype", &Row::id_subtype);
    static const TKelDbColumn<Row, std::string> kData("data", &Row::data);
    RegisterColumns({&kType, &kSubtype, &kData});
}

MpvDbUserConfigTable::Ref MpvDbUserConfigTable::GetConfig(int type, int subtype) {
    // Both columns must match, so a row of the type stored under another subtype is not returned:
    // asking for (2, 2) while (2, 1) is stored gives an empty Ref.
    return GetFirstRow(KelDbEquals("id_type", type) + " AND " + KelDbEquals("id_subtype", subtype));
}

void MpvDbUserConfigTable::SetConfigText(int type, int subtype, const std::string& text) {
    // Looked up by the type alone, because id_type is the key column.
    Ref row = GetRow(type);
    if (!row) {
        AddRow(MpvDbUserConfig(this, type, subtype, text, false));
        return;
    }
    if (row->id_subtype == subtype) {
        row->SetData(text);
        return;
    }
    // Subtype and text are both set first; the single UpdateColumns call then writes data and
    // id_subtype together.
    KelDbSetAndWrite(row->id_subtype, subtype, [&] {
        KelDbSetAndWrite(row->data, KelUTF8Converter::ToUtf8(text),
                         [&] { UpdateColumns(*row, "data", "id_subtype"); });
    });
}
