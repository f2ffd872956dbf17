#pragma once
// An untyped table: generates every statement the library needs from the table name,
// the id column name and the registered columns, and keeps the row cache.
//
// The WHERE texts and value texts handed in are SQL: callers build them from column
// names, " = ", " AND ", " OR " and values written by the column writers (integers in
// decimal, strings through KelDbQuote), so that no stored value is ever SQL unquoted.
//
// Threads: user-interface thread only, like the connection.
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "library/kel_db.h"
#include "library/kel_db_column.h"
#include "library/kel_db_row.h"

class KelDbTable;

// Sets a row's member and writes it with `write`; when the write throws, the member gets
// its old value back, so that a row never shows what the file does not hold.
template <class T, class Write> void KelDbSetAndWrite(T& member, T value, Write&& write) {
    T old = std::move(member);
    member = std::move(value);
    try {
        write();
    } catch (...) {
        member = std::move(old);
        throw;
    }
}

// Receives the rows that a query yields.
class KelRowAccumulator {
  public:
    virtual ~KelRowAccumulator() = default;
    virtual int Count() const = 0;
    // Takes the cached row when one is passed, else creates the object for the id
    // (which enters the cache) and hands it back through `row`.
    virtual void Add(KelDbTable& table, int id, KelDbRow*& row) = 0;
};

class KelDbTable {
  public:
    static constexpr int kAllRows = 2147483647;

    KelDbTable(KelDb* db, const char* table_name, const char* id_column);
    // Deletes the row (see kel_db_row.h for rows that are still held).
    virtual void DeleteRow(int id);
    // Deletes every row, silently.
    virtual void DeleteAll();
    // Rows still held lose their table: they live on as plain values and touch no file.
    virtual ~KelDbTable();
    KelDbTable(const KelDbTable&) = delete;
    KelDbTable& operator=(const KelDbTable&) = delete;
    // Writes the named columns of a stored row in one UPDATE.
    virtual void UpdateColumns(KelDbRow& row, const char* column1);
    virtual void UpdateColumns(KelDbRow& row, const char* column1, const char* column2);
    virtual void UpdateColumns(KelDbRow& row, const char* column1, const char* column2, const char* column3);
    virtual void UpdateColumns(KelDbRow& row, const char* column1, const char* column2, const char* column3,
                               const char* column4);
    // Called before a stored row is deleted, to delete what depends on it.
    virtual void OnRowDeleting(int id) {}

    // Whether the table can be read; never throws.
    bool TableExists();
    void GetRowsWhere(const std::string& where, KelRowAccumulator& accumulator);
    bool GetRowWhere(const std::string& where, KelRowAccumulator& accumulator);
    void GetRowsWhereEquals(const char* column, const std::string& value, KelRowAccumulator& accumulator);
    bool GetRowWhereEquals(const char* column, const std::string& value, KelRowAccumulator& accumulator);
    int CountWhereEquals(const char* column, const std::string& value);
    // From the cache when the row is alive, else from the file.
    bool GetRowById(int id, KelRowAccumulator& accumulator);
    void DeleteWhere(const std::string& where);
    // Deletes the stored row now, whoever holds it.
    void DeleteStoredRow(int id);
    // Stores the prototype's values (the engine assigns the id) and accumulates the
    // stored row.
    void InsertRow(const KelDbRow& prototype, KelRowAccumulator& accumulator);

    void RegisterColumn(const KelDbColumn& column);
    void RegisterColumns(std::initializer_list<const KelDbColumn*> columns) {
        for (const KelDbColumn* column : columns)
            RegisterColumn(*column);
    }
    // While set (the default), queries never return a cached row marked deleted.
    void SetSkipDeleted(bool skip) { skip_deleted_ = skip ? 1 : 0; }
    bool SkipDeleted() const { return skip_deleted_ != 0; }

    KelDb* GetDb() const { return db_; }
    const char* GetTableName() const { return table_name_; }
    const char* GetIdColumn() const { return id_column_; }
    // The registered column names in ascending byte order (the order of an INSERT).
    std::vector<std::string> GetColumnNames() const;
    // The columns the file declares for this table (empty when it has no such table),
    // and the name of its integer primary key (empty when it has none).
    std::vector<std::string> GetStoredColumnNames(std::string* integer_key = nullptr);
    KelDbRow* FindCached(int id) const;
    std::size_t CachedRowCount() const { return cache_.size(); }

  protected:
    // The single UPDATE behind the four UpdateColumns slots.
    void UpdateColumnList(KelDbRow& row, const std::vector<const char*>& columns);

  private:
    friend class KelDbRow;
    class GetRowsCallback;
    class DeleteRowsCallback;
    void Enter(KelDbRow& row);
    void Leave(KelDbRow& row);
    // Detaches a row object from the table: it stays a plain value and touches no file.
    void Forget(KelDbRow& row);
    int IdOf(int count, char** values, char** names) const;

    int skip_deleted_ = 1;
    KelDb* db_;
    const char* table_name_;
    const char* id_column_;
    std::map<int, KelDbRow*> cache_;
    // std::string compares as unsigned bytes, shorter prefix first.
    std::map<std::string, const KelDbColumn*> columns_;
};
