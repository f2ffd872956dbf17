/*
 * Keeps module rows whose internal name and category are held in the stored form, with getters
 * that convert them back to the system code page. CreateModule adds the row through the table and
 * then files it in the library tree under a parent node.
 */
#include "library/mpv_db_module.h"

#include "framework/kel_utf8_converter.h"
#include "library/mpv_db_metadata.h"

MpvDbModule::MpvDbModule(MpvDbModuleTable* table, int id) : KelDbRow(table, id) {}

// Both texts are converted to UTF-8 unless `raw` says they already are.
MpvDbModule::MpvDbModule(MpvDbModuleTable* table, const std::string& internal_name,
                         const std::string& category, bool raw)
    : KelDbRow(table, 0), nom_interne(MpvDbStoredText(internal_name, raw)),
      categorie(MpvDbStoredText(category, raw)) {}

std::string MpvDbModule::GetInternalName() const {
    return KelUTF8Converter::FromUtf8(nom_interne);
}

std::string MpvDbModule::GetCategory() const {
    return KelUTF8Converter::FromUtf8(categorie);
}

// The tree table is kept only so that CreateModule can add nodes.
MpvDbModuleTable::MpvDbModuleTable(KelDb* db, MpvDbTreeTable* tree)
    : TKelDbTable(db, "Module", "id_module"), tree_(tree) {
    static const TKelDbColumn<MpvDbModule, std::string> kNomInterne("nom_interne", &MpvDbModule::nom_interne);
    static const TKelDbColumn<MpvDbModule, std::string> kCategorie("categorie", &MpvDbModule::categorie);
    RegisterColumns({&kNomInterne, &kCategorie});
}

MpvDbModuleTable::Ref MpvDbModuleTable::CreateModule(int parent, const std::string& name,
                                                     const std::string& internal_name,
                                                     const std::string& category, bool raw) {
    // A node of type eModule is made, collapsed, only when the row was stored; otherwise the empty
    // handle comes back and the tree is left unchanged.
    Ref module = AddRow(MpvDbModule(this, internal_name, category, raw));
    if (module) tree_->CreateNode(name, MpvDbTree::eModule, module->GetId(), parent, false, raw);
    return module;
}

MpvDbModuleTable::Ref MpvDbModuleTable::FindModuleByInternalName(const std::string& internal_name) {
    // The name is quoted but not converted, so it must already be in the stored form.
    return GetFirstRow("nom_interne", KelDbQuote(internal_name));
}
