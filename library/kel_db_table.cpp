/*
 * Builds every statement for one table from its name, its id column and the columns_ map, runs it
 * through db_, and receives the result rows through callbacks. GetRowsCallback joins each result
 * row to the cache: it reuses and refreshes a cached object, or has the accumulator create one,
 * then fills it with the column readers. DeleteRowsCallback only collects rows during the SELECT;
 * its Delete runs after the query has returned, marking rows that are held and deleting the rest.
 * cache_ holds plain pointers that rows add and remove themselves through Enter, Leave and Forget.
 */
#include "library/kel_db_table.h"

#include <cctype>
#include <cstring>

namespace {

// A plain counter for SELECT COUNT(*).
class CountRowsCallback : public KelDbCallback {
  public:
    bool OnRow(int count, char** values, char** names) override {
        // COUNT(*) yields one column; null text parses as 0.
        if (count > 0) result = KelDbParseInt(values[0]);
        return true;
    }
    int result = 0;
};

// Only a key declared exactly INTEGER (in any case) is the engine-assigned row id.
bool is_integer_type(const char* type) {
    static constexpr char kInteger[] = "INTEGER";
    // A shorter type stops the loop at its terminator, because toupper('\0') matches no letter.
    // "integer" passes, while "INT" and "INTEGER(8)" fail.
    for (int i = 0; i < 7; ++i)
        if (std::toupper(static_cast<unsigned char>(type[i])) != kInteger[i]) return false;
    return type[7] == '\0';
}

// The rows of PRAGMA table_info: a column's name, declared type and key position.
class ColumnNamesCallback : public KelDbCallback {
  public:
    bool OnRow(int count, char** values, char** names) override {
        const char *name = nullptr, *type = "", *pk = "0";
        for (int i = 0; i < count; ++i) {
            // A null field is skipped, so the defaults above stay: a missing pk reads as "0".
            if (!values[i]) continue;
            if (std::strcmp(names[i], "name") == 0) name = values[i];
            if (std::strcmp(names[i], "type") == 0) type = values[i];
            if (std::strcmp(names[i], "pk") == 0) pk = values[i];
        }
        if (!name) return true;
        result.emplace_back(name);
        // Only a column whose pk field is exactly "1" can become the key.
        if (std::strcmp(pk, "1") == 0 && is_integer_type(type)) key = name;
        return true;
    }
    std::vector<std::string> result;
    std::string key;
};

} // namespace

class KelDbTable::GetRowsCallback : public KelDbCallback {
  public:
    GetRowsCallback(KelDbTable& table, KelRowAccumulator& accumulator, int limit)
        : table_(table), accumulator_(accumulator), limit_(limit) {}

    bool OnRow(int count, char** values, char** names) override {
        // Rows past the limit are ignored, so kAllRows (INT_MAX) in effect accepts every row.
        if (accumulator_.Count() >= limit_) return true;
        // The id is 0 when the result has no id column.
        const int id = table_.IdOf(count, values, names);
        KelDbRow* row = table_.FindCached(id);
        // A marked row is skipped only while SkipDeleted is set; otherwise it is returned like a
        // live one.
        if (row && row->IsDeleted() && table_.SkipDeleted()) return true;
        // Add takes row by reference and sets it to the new object when it was null, so the loop
        // below always has a target.
        accumulator_.Add(table_, id, row);
        // A cached row is refreshed from the file every time a query returns it.
        for (int i = 0; i < count; ++i) {
            // The id lives in the row object itself, not in a registered member.
            if (std::strcmp(names[i], table_.id_column_) == 0) continue;
            auto column = table_.columns_.find(names[i]);
            // A column that this program does not know (a later version may have added
            // it) has no member to go to.
            if (column != table_.columns_.end()) column->second->ReadValue(*row, values[i]);
        }
        return true;
    }

  private:
    KelDbTable& table_;
    KelRowAccumulator& accumulator_;
    int limit_;
};

class KelDbTable::DeleteRowsCallback : public KelDbCallback {
  public:
    explicit DeleteRowsCallback(KelDbTable& table) : table_(table) {}

    bool OnRow(int count, char** values, char** names) override {
        const int id = table_.IdOf(count, values, names);
        KelDbRow* row = table_.FindCached(id);
        if (row && !row->IsDeleted()) {
            // The handle adds a reference, so this row outlives MarkDeleted calls on the others.
            cached_.emplace_back(row);
        } else {
            // This id is deleted from the file at once: either no object exists for it, or its
            // object was already marked.
            uncached_.push_back(id);
            if (row) gone_.emplace_back(row);
        }
        return true;
    }

    // Rows that somebody holds are only marked; the others go now. A row that nobody
    // else holds is deleted when this callback lets go of it.
    void Delete() {
        for (auto& row : cached_)
            row->MarkDeleted();
        for (int id : uncached_)
            table_.DeleteStoredRow(id);
        // A row asked to be deleted twice is gone from the file now: its object must not
        // delete the id again later, when a new row may have been given it.
        for (auto& row : gone_)
            table_.Forget(*row);
    }

  private:
    KelDbTable& table_;
    // Held, so that marking one row cannot destroy another while the lists are walked.
    std::vector<TKelRowRef<KelDbRow>> cached_, gone_;
    // Ids to delete from the file directly, each through DeleteStoredRow, so OnRowDeleting runs
    // first.
    std::vector<int> uncached_;
};

KelDbTable::KelDbTable(KelDb* db, const char* table_name, const char* id_column)
    : db_(db), table_name_(table_name), id_column_(id_column) {}

KelDbTable::~KelDbTable() {
    // Detached rows see a null table_, so their destructors neither leave the cache nor delete
    // stored rows.
    for (auto& [id, row] : cache_)
        row->table_ = nullptr;
}

void KelDbTable::RegisterColumn(const KelDbColumn& column) {
    // A second column with the same name replaces the first.
    columns_[column.name] = &column;
}

std::vector<std::string> KelDbTable::GetColumnNames() const {
    std::vector<std::string> names;
    for (const auto& [name, column] : columns_)
        names.push_back(name);
    return names;
}

std::vector<std::string> KelDbTable::GetStoredColumnNames(std::string* integer_key) {
    ColumnNamesCallback callback;
    // The table name goes into the statement unquoted.
    db_->ExecuteFormatted(&callback, "PRAGMA table_info(%s);", table_name_);
    if (integer_key) *integer_key = callback.key;
    return callback.result;
}

KelDbRow* KelDbTable::FindCached(int id) const {
    auto found = cache_.find(id);
    // Returns a bare pointer; the caller gets no reference.
    return found == cache_.end() ? nullptr : found->second;
}

void KelDbTable::Enter(KelDbRow& row) {
    // emplace keeps an existing entry, so a second object for the same id never displaces the
    // first.
    cache_.emplace(row.GetId(), &row);
}

void KelDbTable::Forget(KelDbRow& row) {
    Leave(row);
    // With table_ null, the row's destructor returns early and never deletes its id.
    row.table_ = nullptr;
}

void KelDbTable::Leave(KelDbRow& row) {
    auto found = cache_.find(row.GetId());
    // Erases only when the entry is this very object, so a detached object sharing an id cannot
    // remove the live one.
    if (found != cache_.end() && found->second == &row) cache_.erase(found);
}

int KelDbTable::IdOf(int count, char** values, char** names) const {
    for (int i = 0; i < count; ++i)
        if (std::strcmp(names[i], id_column_) == 0) return KelDbParseInt(values[i]);
    return 0;
}

bool KelDbTable::TableExists() {
    try {
        db_->ExecuteFormatted(nullptr, "SELECT * FROM %s;", table_name_);
        return true;
    } catch (const KelDbException&) {
        // Any KelDbException from reading counts as "no table".
        return false;
    }
}

void KelDbTable::GetRowsWhere(const std::string& where, KelRowAccumulator& accumulator) {
    GetRowsCallback callback(*this, accumulator, kAllRows);
    db_->ExecuteFormatted(&callback, "SELECT * FROM %s WHERE %s;", table_name_, where.c_str());
}

bool KelDbTable::GetRowWhere(const std::string& where, KelRowAccumulator& accumulator) {
    GetRowsCallback callback(*this, accumulator, 1);
    db_->ExecuteFormatted(&callback, "SELECT * FROM %s WHERE %s LIMIT 1;", table_name_, where.c_str());
    return accumulator.Count() != 0;
}

void KelDbTable::GetRowsWhereEquals(const char* column, const std::string& value,
                                    KelRowAccumulator& accumulator) {
    GetRowsCallback callback(*this, accumulator, kAllRows);
    // value is inserted as SQL text: a value of 'Ann' from KelDbQuote gives "WHERE name = 'Ann'".
    db_->ExecuteFormatted(&callback, "SELECT * FROM %s WHERE %s = %s;", table_name_, column, value.c_str());
}

bool KelDbTable::GetRowWhereEquals(const char* column, const std::string& value,
                                   KelRowAccumulator& accumulator) {
    GetRowsCallback callback(*this, accumulator, 1);
    db_->ExecuteFormatted(&callback, "SELECT * FROM %s WHERE %s = %s LIMIT 1;", table_name_, column,
                          value.c_str());
    return accumulator.Count() != 0;
}

int KelDbTable::CountWhereEquals(const char* column, const std::string& value) {
    CountRowsCallback callback;
    db_->ExecuteFormatted(&callback, "SELECT COUNT(*) FROM %s WHERE %s = %s;", table_name_, column,
                          value.c_str());
    // Stays 0 when the query returns no row.
    return callback.result;
}

bool KelDbTable::GetRowById(int id, KelRowAccumulator& accumulator) {
    KelDbRow* row = FindCached(id);
    // Only a live cached row is served without a query; a marked one goes to the file, where
    // GetRowsCallback skips it while SkipDeleted is set, so the call then returns false.
    if (row && !row->IsDeleted()) {
        accumulator.Add(*this, id, row);
    } else {
        GetRowsCallback callback(*this, accumulator, 1);
        db_->ExecuteFormatted(&callback, "SELECT * FROM %s WHERE %s = %d LIMIT 1;", table_name_, id_column_,
                              id);
    }
    return accumulator.Count() != 0;
}

void KelDbTable::DeleteRow(int id) {
    DeleteRowsCallback callback(*this);
    db_->ExecuteFormatted(&callback, "SELECT * FROM %s WHERE %s = %d;", table_name_, id_column_, id);
    // Deleting only after the SELECT has returned keeps the file unchanged while its rows are
    // being read.
    callback.Delete();
}

void KelDbTable::DeleteWhere(const std::string& where) {
    DeleteRowsCallback callback(*this);
    db_->ExecuteFormatted(&callback, "SELECT * FROM %s WHERE %s;", table_name_, where.c_str());
    callback.Delete();
}

void KelDbTable::DeleteAll() {
    DeleteRowsCallback callback(*this);
    db_->ExecuteFormatted(&callback, "SELECT * FROM %s;", table_name_);
    callback.Delete();
}

void KelDbTable::DeleteStoredRow(int id) {
    // Runs before the DELETE, so dependent rows go while this one still exists.
    OnRowDeleting(id);
    db_->ExecuteFormatted(nullptr, "DELETE FROM %s WHERE %s = %d;", table_name_, id_column_, id);
}

void KelDbTable::InsertRow(const KelDbRow& prototype, KelRowAccumulator& accumulator) {
    std::string names, values;
    // Names and values are built in one pass in map order, so they stay aligned: "a, b" with "1,
    // 'x'".
    for (const auto& [name, column] : columns_) {
        if (!names.empty()) {
            names += ", ";
            values += ", ";
        }
        names += name;
        column->WriteValue(prototype, values);
    }
    const std::string sql =
        "INSERT INTO " + std::string(table_name_) + " (" + names + ") VALUES (" + values + ");";
    db_->Execute(sql.c_str());
    // Reads the new row back by the id the engine assigned, so the accumulated row holds exactly
    // what was stored.
    GetRowById(db_->LastInsertId(), accumulator);
}

void KelDbTable::UpdateColumnList(KelDbRow& row, const std::vector<const char*>& names) {
    std::string sql = "UPDATE " + std::string(table_name_) + " SET ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto column = columns_.find(names[i]);
        // An unknown name throws before any SQL runs, so nothing is partly written.
        if (column == columns_.end())
            throw KelDbException(21, std::string("no column ") + names[i] + " in " + table_name_);
        if (i > 0) sql += ", ";
        sql += names[i];
        sql += " = ";
        column->second->WriteValue(row, sql);
    }
    // Updates only the stored row whose id matches the object's id.
    sql += " WHERE " + std::string(id_column_) + " = " + std::to_string(row.GetId()) + ";";
    db_->Execute(sql.c_str());
}

void KelDbTable::UpdateColumns(KelDbRow& row, const char* column1) {
    UpdateColumnList(row, {column1});
}

void KelDbTable::UpdateColumns(KelDbRow& row, const char* column1, const char* column2) {
    UpdateColumnList(row, {column1, column2});
}

void KelDbTable::UpdateColumns(KelDbRow& row, const char* column1, const char* column2, const char* column3) {
    UpdateColumnList(row, {column1, column2, column3});
}

void KelDbTable::UpdateColumns(KelDbRow& row, const char* column1, const char* column2, const char* column3,
                               const char* column4) {
    UpdateColumnList(row, {column1, column2, column3, column4});
}
