#include "library/kel_db.h"

#include <sqlite3.h>

#include <cstdarg>
#include <memory>

#include "engine/report.h"
#include "framework/files.h"

namespace {

struct SqliteFree {
    void operator()(char* text) const { sqlite3_free(text); }
};
using SqliteText = std::unique_ptr<char, SqliteFree>;

// What the trampoline needs: the receiver, and where to leave the reason it failed.
struct RowContext {
    KelDbCallback* callback;
    std::string* failure;
    uint64_t* rows;
};

} // namespace

KelDb::KelDb(const std::string& path, bool create, bool read_only) : path_(path), read_only_(read_only) {
    int flags = SQLITE_OPEN_READWRITE;
    if (create && !read_only) flags |= SQLITE_OPEN_CREATE;
    const int rc = sqlite3_open_v2(path.c_str(), &handle_, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string text = handle_ ? sqlite3_errmsg(handle_) : "out of memory";
        sqlite3_close(handle_);
        handle_ = nullptr;
        throw KelDbException(kCantOpen, text + ": " + path);
    }
    sqlite3_extended_result_codes(handle_, 0);
    sqlite3_busy_timeout(handle_, kBusyTimeoutMs);
    if (read_only) sqlite3_exec(handle_, "PRAGMA query_only = ON;", nullptr, nullptr, nullptr);
}

namespace {

// The first column of the first row.
class FirstValue : public KelDbCallback {
  public:
    bool OnRow(int count, char** values, char**) override {
        if (text.empty() && count > 0 && values[0]) text = values[0];
        return true;
    }
    std::string text;
};

} // namespace

void KelDb::SetBusyTimeout(int milliseconds) {
    sqlite3_busy_timeout(handle_, milliseconds);
}

bool KelDb::UseWriteAheadLog() {
    FirstValue mode;
    ExecuteFormatted(&mode, "PRAGMA journal_mode = WAL;");
    return mode.text == "wal";
}

bool KelDb::UseRollbackJournal() {
    FirstValue mode;
    ExecuteFormatted(&mode, "PRAGMA journal_mode = DELETE;");
    return mode.text == "delete";
}

KelDb::~KelDb() {
    // Statements never outlive a call, so the connection always closes here; the
    // engine rolls back a transaction that is still open.
    sqlite3_close(handle_);
}

int KelDb::RowTrampoline(void* context, int count, char** values, char** names) {
    auto* row = static_cast<RowContext*>(context);
    ++*row->rows;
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
    ++statements_;
    RowContext context{callback, &callback_failure_, &rows_};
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

int64_t KelDb::DataVersion() {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle_, "PRAGMA data_version;", -1, &statement, nullptr) != SQLITE_OK) return -1;
    int64_t version = -1;
    if (sqlite3_step(statement) == SQLITE_ROW) version = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return version;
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

void KelDb::BackupTo(const std::string& target) {
    std::string reason;
    if (!kel_whole_file_target_usable(target, reason) || kel_file_exists(target))
        throw KelDbException(kCantOpen, "a file is in the way: " + target);
    // A consistent copy in memory (the backup waits out other connections' writes), then
    // written as a whole file: a full disk or a killed process leaves no half backup.
    sqlite3* copy = nullptr;
    int rc = sqlite3_open_v2(":memory:", &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK) {
        if (sqlite3_backup* backup = sqlite3_backup_init(copy, "main", handle_, "main")) {
            // Another connection's write lock makes a step busy: wait for it as any
            // statement does.
            for (int waited = 0;; waited += 50) {
                rc = sqlite3_backup_step(backup, -1);
                if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || waited >= kBusyTimeoutMs) break;
                sqlite3_sleep(50);
            }
            sqlite3_backup_finish(backup);
            if (rc == SQLITE_DONE) rc = SQLITE_OK;
        } else {
            rc = sqlite3_errcode(copy);
        }
    }
    std::string text = copy ? sqlite3_errmsg(copy) : "out of memory";
    if (rc != SQLITE_OK && rc != SQLITE_ERROR) text = sqlite3_errstr(rc);
    if (rc == SQLITE_OK) {
        sqlite3_int64 size = 0;
        unsigned char* bytes = sqlite3_serialize(copy, "main", &size, 0);
        if (!bytes) {
            rc = SQLITE_NOMEM;
            text = sqlite3_errstr(rc);
        } else if (!kel_write_whole_file(target, bytes, static_cast<std::size_t>(size), false, &reason)) {
            rc = SQLITE_CANTOPEN;
            text = reason;
        }
        sqlite3_free(bytes);
    }
    sqlite3_close(copy);
    if (rc != SQLITE_OK) throw KelDbException(rc, text + ": " + target);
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

std::string KelDbIntegrityProblem(const std::string& path) {
    FirstValue first;
    KelDb db(path, false, true);
    db.ExecuteFormatted(&first, "PRAGMA integrity_check(1);");
    return first.text == "ok" ? std::string() : first.text;
}
