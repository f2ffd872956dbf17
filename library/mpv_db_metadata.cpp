#include "library/mpv_db_metadata.h"

#include "framework/kel_utf8_converter.h"

// With raw set the text is taken as already in stored form and kept unconverted; otherwise it is
// converted to UTF-8.
std::string MpvDbStoredText(const std::string& text, bool raw) {
    return raw ? text : KelUTF8Converter::ToUtf8(text);
}

// Built with id 0, so it stands for a row not read from the file; both dates are kept exactly as
// given, not set to now.
MpvDbMetadataRow::MpvDbMetadataRow(KelDbTable* table, const std::string& author, const std::string& copyright,
                                   const std::string& comment, const std::string& source,
                                   const std::tm& created, const std::tm& modified, bool raw)
    : KelDbRow(table, 0), auteur(MpvDbStoredText(author, raw)), copyright(MpvDbStoredText(copyright, raw)),
      commentaire(MpvDbStoredText(comment, raw)), source(MpvDbStoredText(source, raw)),
      date_creation(created), date_modification(modified) {}

void MpvDbMetadataRow::RegisterColumns(KelDbTable& table) {
    // Function-local statics are built on the first call and then live for the whole program, so
    // the addresses handed to each table stay valid however many tables register them.
    static const TKelDbColumn<MpvDbMetadataRow, std::string> kAuteur("auteur", &MpvDbMetadataRow::auteur);
    static const TKelDbColumn<MpvDbMetadataRow, std::string> kCopyright("copyright",
                                                                        &MpvDbMetadataRow::copyright);
    static const TKelDbColumn<MpvDbMetadataRow, std::string> kCommentaire("commentaire",
                                                                          &MpvDbMetadataRow::commentaire);
    static const TKelDbColumn<MpvDbMetadataRow, std::string> kSource("source", &MpvDbMetadataRow::source);
    static const TKelDbColumn<MpvDbMetadataRow, std::tm> kCreation("date_creation",
                                                                   &MpvDbMetadataRow::date_creation);
    static const TKelDbColumn<MpvDbMetadataRow, std::tm> kModification("date_modification",
                                                                       &MpvDbMetadataRow::date_modification);
    table.RegisterColumns({&kAuteur, &kCopyright, &kCommentaire, &kSource, &kCreation, &kModification});
}

// Each getter converts the stored UTF-8 back with FromUtf8, so callers never see the stored form.
std::string MpvDbMetadataRow::GetAuthor() const {
    return KelUTF8Converter::FromUtf8(auteur);
}
std::string MpvDbMetadataRow::GetCopyright() const {
    return KelUTF8Converter::FromUtf8(copyright);
}
std::string MpvDbMetadataRow::GetComment() const {
    return KelUTF8Converter::FromUtf8(commentaire);
}
std::string MpvDbMetadataRow::GetSource() const {
    return KelUTF8Converter::FromUtf8(source);
}

void MpvDbMetadataRow::SetAuthor(const std::string& text) {
    SetText(auteur, "auteur", text);
}
void MpvDbMetadataRow::SetCopyright(const std::string& text) {
    SetText(copyright, "copyright", text);
}
void MpvDbMetadataRow::SetComment(const std::string& text) {
    SetText(commentaire, "commentaire", text);
}
void MpvDbMetadataRow::SetSource(const std::string& text) {
    SetText(source, "source", text);
}

// The calls are nested so that both members hold their new values when the innermost step runs a
// single UpdateColumns for the text column and date_modification; a typed table then reports both
// columns in one update message, in that order.
void MpvDbMetadataRow::SetText(std::string& member, const char* column, const std::string& text) {
    KelDbSetAndWrite(date_modification, KelDbNow(), [&] {
        KelDbSetAndWrite(member, KelUTF8Converter::ToUtf8(text),
                         [&] { GetLiveTable().UpdateColumns(*this, column, "date_modification"); });
    });
}
