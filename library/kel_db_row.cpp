#include "library/kel_db_row.h"

#include <exception>

#include "engine/report.h"
#include "library/kel_db_table.h"

KelDbRow::KelDbRow(KelDbTable* table, int id) : table_(table), id_(id) {
    if (table_ && id_ != 0) table_->Enter(*this);
}

KelDbRow::~KelDbRow() {
    if (!table_ || id_ == 0) return;
    table_->Leave(*this);
    if (!deleted_) return;
    // A destructor cannot report to its caller; the row then stays stored, which loses
    // nothing, and the log says why.
    try {
        table_->DeleteStoredRow(id_);
    } catch (const std::exception& e) {
        KEL_LOG("row %d of %s could not be deleted: %s", id_, table_->GetTableName(), e.what());
    }
}

KelDbTable& KelDbRow::GetLiveTable() const {
    if (!table_) throw KelDbException(21, "the row is no longer part of the library");
    return *table_;
}

void KelDbRow::MarkDeleted() {
    deleted_ = true;
    if (refs_ == 0) delete this;
}

void KelDbRow::ClearDeleted() {
    deleted_ = false;
}
