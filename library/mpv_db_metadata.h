#pragma once
// What presets, MIDI link maps and patches have in common: author, rights notice,
// comment, the stored body text (`source`) and the two dates.
//
// Members hold the stored form (UTF-8); getters give and setters take the system code
// page. Each text setter also stamps date_modification with the current time and writes
// both columns in one UPDATE (one update message naming both).
//
// Threads: user-interface thread only.
#include <ctime>
#include <string>

#include "library/kel_db_table.h"

class MpvDbMetadataRow : public KelDbRow {
  public:
    MpvDbMetadataRow(KelDbTable* table, int id) : KelDbRow(table, id) {}
    // A prototype's values; the texts are UTF-8 already when `raw` is set.
    MpvDbMetadataRow(KelDbTable* table, const std::string& author, const std::string& copyright,
                     const std::string& comment, const std::string& source, const std::tm& created,
                     const std::tm& modified, bool raw);

    std::string GetAuthor() const;
    std::string GetCopyright() const;
    std::string GetComment() const;
    std::string GetSource() const;
    const std::tm& GetCreationDate() const { return date_creation; }
    const std::tm& GetModificationDate() const { return date_modification; }
    void SetAuthor(const std::string& text);
    void SetCopyright(const std::string& text);
    void SetComment(const std::string& text);
    void SetSource(const std::string& text);

    std::string auteur, copyright, commentaire, source;
    std::tm date_creation{}, date_modification{};

    // Registers the six shared columns with a table of a derived row class.
    static void RegisterColumns(KelDbTable& table);

  private:
    void SetText(std::string& member, const char* column, const std::string& text);
};

// The text as a row stores it: unchanged when raw, else converted to UTF-8.
std::string MpvDbStoredText(const std::string& text, bool raw);
