#pragma once
// Column descriptions: the SQL name of a column and the member of the row class that
// holds its value, with the value kind's text forms.
//
//   kind     member        read (text from the file, null when absent)      written as
//   int      int           leading decimal integer, 0 when none or absent   decimal
//   enum     an int enum   as int                                           as int
//   bool     bool          true when the text begins with one of "TtYy1"    'T' or NULL
//   string   std::string   unchanged (UTF-8), empty when absent             quoted, ' doubled
//   date     std::tm       UTC text to local time, zero when unreadable     UTC text or NULL
//
// A date is stored as Coordinated Universal Time, "YYYY-MM-DDThh:mm:ssZ", and held as
// local broken-down time; a date whose years-since-1900 field is 0 is "no date" (NULL).
//
// Column objects are static, one per column, made once and registered with the table
// object when it is built. Threads: the objects never change; the value functions use
// the process's time zone (read at every call), may run on any thread, and order their
// time conversions with one lock.
#include <ctime>
#include <string>
#include <type_traits>

class KelDbRow;

void KelDbReadValue(int& value, const char* text);
void KelDbReadValue(bool& value, const char* text);
void KelDbReadValue(std::string& value, const char* text);
void KelDbReadValue(std::tm& value, const char* text);
void KelDbWriteValue(int value, std::string& sql);
void KelDbWriteValue(bool value, std::string& sql);
void KelDbWriteValue(const std::string& value, std::string& sql);
void KelDbWriteValue(const std::tm& value, std::string& sql);

template <class E>
requires std::is_enum_v<E>
void KelDbReadValue(E& value, const char* text) {
    int number = 0;
    KelDbReadValue(number, text);
    value = static_cast<E>(number);
}
template <class E>
requires std::is_enum_v<E>
void KelDbWriteValue(E value, std::string& sql) {
    KelDbWriteValue(static_cast<int>(value), sql);
}

// The leading decimal integer of a text (optional blanks and sign, then digits; 0 when
// there are none), clamped to the int range.
int KelDbParseInt(const char* text);
// A string as an SQL literal: enclosed in single quotes, each single quote doubled.
std::string KelDbQuote(const std::string& value);
// A WHERE term: the column, " = " and the value as its column writer puts it.
std::string KelDbEquals(const char* column, int value);
std::string KelDbEquals(const char* column, const std::string& value);
// The current time as the local broken-down time a row stores.
std::tm KelDbNow();
// The stored (UTC) text of a date, without quotes; empty for "no date".
std::string KelDbFormatDate(const std::tm& local);

class KelDbColumn {
  public:
    explicit KelDbColumn(const char* name) : name(name) {}
    virtual ~KelDbColumn() = default;
    KelDbColumn(const KelDbColumn&) = delete;
    KelDbColumn& operator=(const KelDbColumn&) = delete;

    // Sets the row's member from the engine's text (null: absent).
    virtual void ReadValue(KelDbRow& row, const char* text) const = 0;
    // Appends the member's SQL literal.
    virtual void WriteValue(const KelDbRow& row, std::string& sql) const = 0;

    const char* const name; // the SQL column name, static
};

// The column of `Row` held in the member `member` (a member of Row or of a base of it).
template <class Row, class T> class TKelDbColumn : public KelDbColumn {
  public:
    TKelDbColumn(const char* name, T Row::*member) : KelDbColumn(name), member_(member) {}
    void ReadValue(KelDbRow& row, const char* text) const override {
        KelDbReadValue(static_cast<Row&>(row).*member_, text);
    }
    void WriteValue(const KelDbRow& row, std::string& sql) const override {
        KelDbWriteValue(static_cast<const Row&>(row).*member_, sql);
    }

  private:
    T Row::*member_;
};
