#include "library/kel_db.h"

#include <sqlite3.h>

#include <cstdarg>
#include <memory>

#include "engine/report.h"

namespace {

struct SqliteFree {
    void operator()(char* text) const { sqlite3_free(text); }
};
using SqliteText = std::unique_ptr<char, SqliteFree>;

// What the trampoline needs: the receiver, and where to leave the reason it failed.
struct RowContext {
    KelDbCallback* callback;
    std::string* failure;
};

} // namespace

KelDb::KelDb(const std::string& path, bool create) : path_(path) {
    int flags = SQLITE_OPEN_READWRITE;
    if (create) flags |= SQLITE_OPEN_CREATE;
    const int rc = sqlite3_open_v2(path.c_str(), &handle_, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string text = handle_ ? sqlite3_errmsg(handle_) : "out of memory";
        sqlite3_close(handle_);
        handle_ = nullptr;
        throw KelDbException(kCantOpen, text + ": " + path);
    }
    sqlite3_extended_result_codes(handle_, 0);
    sqlite3_busy_timeout(handle_, kBusyTimeoutMs);
}

KelDb::~KelDb() {
    // Statements never outlive a call, so the connection always closes here; the
    // engine rolls back a transaction that is still open.
    sqlite3_close(handle_);
}

int KelDb::RowTrampoline(void* context, int count, char** values, char** names) {
    auto* row = static_cast<RowContext*>(context);
    // The engine is C: no exception may cross it. A throwing receiver aborts the query
    // and leaves its reason for the error that follows.
    try {
        return row->callback->OnRow(count, values, names) ? 0 : 1;
    } catch (const std::exception& e) {
        *row->failure = e.what();
    } catch (...) {
        *row->failure = "unknown failure while reading a row";
    }
    return 1;
}

void KelDb::Run(const char* sql, KelDbCallback* callback) {
    callback_failure_.clear();
    RowContext context{callback, &callback_failure_};
    char* error = nullptr;
    const int rc =
        sqlite3_exec(handle_, sql, callback ? RowTrampoline : nullptr, callback ? &context : nullptr, &error);
    SqliteText owned(error);
    if (!callback_failure_.empty())
        throw KelDbException(rc == SQLITE_OK ? SQLITE_ABORT : rc, callback_failure_);
    if (error) throw KelDbException(rc, error);
    if (rc != SQLITE_OK) throw KelDbException(rc, sqlite3_errstr(rc));
}

void KelDb::Execute(const char* sql) {
    Run(sql, nullptr);
}

void KelDb::ExecuteFormatted(KelDbCallback* callback, const char* format, ...) {
    va_list args;
    va_start(args, format);
    SqliteText sql(sqlite3_vmprintf(format, args));
    va_end(args);
    if (!sql) throw KelDbException(SQLITE_NOMEM, "out of memory");
    Run(sql.get(), callback);
}

int KelDb::LastInsertId() const {
    return static_cast<int>(sqlite3_last_insert_rowid(handle_));
}

void KelDb::BeginTransaction() {
    Execute("BEGIN IMMEDIATE TRANSACTION;");
}

void KelDb::CommitTransaction() {
    Execute("COMMIT TRANSACTION;");
}

void KelDb::RollbackTransaction() {
    Execute("ROLLBACK TRANSACTION;");
}

bool KelDb::InTransaction() const {
    return sqlite3_get_autocommit(handle_) == 0;
}

KelDbTransaction::KelDbTransaction(KelDb& db, Kind kind) : db_(db) {
    if (kind == kWrite)
        db.BeginTransaction();
    else
        db.Execute("BEGIN DEFERRED TRANSACTION;");
}

KelDbTransaction::~KelDbTransaction() {
    if (!open_ || !db_.InTransaction()) return; // the engine may have ended it on an error
    try {
        db_.RollbackTransaction();
    } catch (const std::exception& e) {
        // Closing the connection rolls back whatever is left; nothing more to do here.
        KEL_LOG("rollback failed: %s", e.what());
    }
}

void KelDbTransaction::Commit() {
    db_.CommitTransaction();
    open_ = false;
}
