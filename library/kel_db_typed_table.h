#pragma once
// The typed table: rows of one class, handed out as counted handles, and every insert,
// update and delete told to the table's observers as a row message.
//
// A row class `Row` derives from KelDbRow, names its table class as `Row::Table` (which
// derives from TKelDbTable<Row>) and has a constructor (Row::Table*, int id) for rows
// read from the file.
//
// Messages are delivered synchronously while the operation runs and live only for that
// time; an observer that keeps a row keeps a handle. DeleteAll and DeleteWhere are
// silent. Threads: user-interface thread only.
#include <string>
#include <utility>
#include <vector>

#include "framework/kel_subject.h"
#include "library/kel_db_table.h"

template <class Row> class TKelDbTable;

template <class Row> class TKelRowMsg : public KelMsg {
  public:
    TKelRowMsg(TKelDbTable<Row>* table, TKelRowRef<Row> row) : table(table), row(std::move(row)) {}
    TKelDbTable<Row>* table;
    TKelRowRef<Row> row; // empty when the row was not found
};

template <class Row> class TKelRowAddMsg : public TKelRowMsg<Row> {
  public:
    using TKelRowMsg<Row>::TKelRowMsg;
};

template <class Row> class TKelRowDeleteMsg : public TKelRowMsg<Row> {
  public:
    using TKelRowMsg<Row>::TKelRowMsg;
};

template <class Row> class TKelRowUpdateMsg : public TKelRowMsg<Row> {
  public:
    TKelRowUpdateMsg(TKelDbTable<Row>* table, TKelRowRef<Row> row, std::vector<std::string> columns)
        : TKelRowMsg<Row>(table, std::move(row)), columns(std::move(columns)) {}
    std::vector<std::string> columns; // in the order they were written
};

// Collects the rows of a query into the caller's list (emptied first).
template <class Row> class TKelRowAccumulator : public KelRowAccumulator {
  public:
    TKelRowAccumulator(TKelDbTable<Row>& table, std::vector<TKelRowRef<Row>>& list)
        : table_(table), list_(list) {
        list_.clear();
    }
    int Count() const override { return static_cast<int>(list_.size()); }
    void Add(KelDbTable& table, int id, KelDbRow*& row) override {
        Row* typed = row ? static_cast<Row*>(row) : table_.CreateRowObject(id);
        row = typed;
        list_.emplace_back(typed);
    }

  private:
    TKelDbTable<Row>& table_;
    std::vector<TKelRowRef<Row>>& list_;
};

template <class Row> class TKelDbTable : public KelDbTable, public KelSubject {
  public:
    using Ref = TKelRowRef<Row>;
    using List = std::vector<Ref>;

    TKelDbTable(KelDb* db, const char* table_name, const char* id_column)
        : KelDbTable(db, table_name, id_column) {}

    // The object for a stored row (enters the cache); the caller takes a handle at once.
    Row* CreateRowObject(int id) { return new Row(static_cast<typename Row::Table*>(this), id); }

    // The row, or an empty handle when there is no such row.
    Ref GetRow(int id) {
        List list;
        TKelRowAccumulator<Row> accumulator(*this, list);
        GetRowById(id, accumulator);
        return list.empty() ? Ref() : list.front();
    }
    void GetRows(const std::string& where, List& list) {
        TKelRowAccumulator<Row> accumulator(*this, list);
        GetRowsWhere(where, accumulator);
    }
    void GetRows(const char* column, const std::string& value, List& list) {
        TKelRowAccumulator<Row> accumulator(*this, list);
        GetRowsWhereEquals(column, value, accumulator);
    }
    // The first row that matches, or an empty handle.
    Ref GetFirstRow(const std::string& where) {
        List list;
        TKelRowAccumulator<Row> accumulator(*this, list);
        return GetRowWhere(where, accumulator) ? list.front() : Ref();
    }
    Ref GetFirstRow(const char* column, const std::string& value) {
        List list;
        TKelRowAccumulator<Row> accumulator(*this, list);
        return GetRowWhereEquals(column, value, accumulator) ? list.front() : Ref();
    }

    // Stores a copy of the prototype's values and returns the stored row.
    Ref AddRow(const Row& prototype) {
        List list;
        TKelRowAccumulator<Row> accumulator(*this, list);
        InsertRow(prototype, accumulator);
        if (list.empty()) return Ref();
        notify(TKelRowAddMsg<Row>(this, list.front()));
        return list.front();
    }

    void DeleteRow(int id) override {
        // The message's handle goes before the deletion, so that it does not hold the row.
        notify(TKelRowDeleteMsg<Row>(this, GetRow(id)));
        KelDbTable::DeleteRow(id);
    }

    void UpdateColumns(KelDbRow& row, const char* column1) override {
        KelDbTable::UpdateColumns(row, column1);
        Updated(row, {column1});
    }
    void UpdateColumns(KelDbRow& row, const char* column1, const char* column2) override {
        KelDbTable::UpdateColumns(row, column1, column2);
        Updated(row, {column1, column2});
    }
    void UpdateColumns(KelDbRow& row, const char* column1, const char* column2,
                       const char* column3) override {
        KelDbTable::UpdateColumns(row, column1, column2, column3);
        Updated(row, {column1, column2, column3});
    }
    void UpdateColumns(KelDbRow& row, const char* column1, const char* column2, const char* column3,
                       const char* column4) override {
        KelDbTable::UpdateColumns(row, column1, column2, column3, column4);
        Updated(row, {column1, column2, column3, column4});
    }

  private:
    void Updated(KelDbRow& row, std::vector<std::string> columns) {
        notify(TKelRowUpdateMsg<Row>(this, GetRow(row.GetId()), std::move(columns)));
    }
};
