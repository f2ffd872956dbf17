#pragma once
// The connection to one library file and the failure it reports.
//
// Every statement is SQL text, run at once (no prepared statements survive a call).
// Failures throw KelDbException with the engine's result code and its own error text;
// the layer never retries and never rolls back behind the caller's back, except that a
// KelDbTransaction left without Commit rolls back in its destructor.
//
// Threads: a connection belongs to the user-interface thread that made it. Several
// connections, in this process or in others (a host and its plug-in scanner, several
// instances of the plug-in), may use the same file at once: each one waits up to
// kBusyTimeoutMs for a lock that another holds before it fails with code 5 (busy).
#include <cstdint>
#include <exception>
#include <string>
#include <utility>

struct sqlite3;

class KelDbException : public std::exception {
  public:
    KelDbException(int code, std::string message) : code(code), message(std::move(message)) {}
    // Copying duplicates the text; when that allocation fails the copy throws
    // std::bad_alloc instead.
    KelDbException(const KelDbException&) = default;
    KelDbException& operator=(const KelDbException&) = default;
    ~KelDbException() override = default;
    const char* what() const noexcept override { return message.c_str(); }

    int code; // the engine's result code (14: the file cannot be opened)
    std::string message;
};

// One query's receiver of result rows.
class KelDbCallback {
  public:
    virtual ~KelDbCallback() = default;
    // values[i] is null for an SQL NULL. Returns true to go on.
    virtual bool OnRow(int count, char** values, char** names) = 0;
};

class KelDb {
  public:
    static constexpr int kBusyTimeoutMs = 5000;
    // The result code of a file that cannot be opened.
    static constexpr int kCantOpen = 14;

    // Opens the file for reading and writing. A missing file is created only when
    // `create` is set; otherwise it fails with code 14 and nothing appears on disk.
    // `read_only`: opened as usual (a file in the write-ahead mode needs that) but every
    // statement that would write is refused.
    explicit KelDb(const std::string& path, bool create = false, bool read_only = false);
    virtual ~KelDb();
    KelDb(const KelDb&) = delete;
    KelDb& operator=(const KelDb&) = delete;

    // Runs the text (one or several statements) without a callback.
    void Execute(const char* sql);
    // Formats with the engine's printf-style formatter ("%s" inserts text verbatim, so
    // every value in it must already be quoted by a column writer; "%d" an int) and
    // runs the result, handing each result row to the callback when one is given.
    void ExecuteFormatted(KelDbCallback* callback, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    int LastInsertId() const;

    // "BEGIN IMMEDIATE TRANSACTION;": the write lock is taken (or waited for) at once,
    // so that a transaction that reads before it writes can never find itself locked
    // out by another writer half-way through.
    void BeginTransaction();
    void CommitTransaction();
    void RollbackTransaction();
    // Whether a transaction is open on this connection.
    bool InTransaction() const;

    const std::string& Path() const { return path_; }
    // How long a statement waits for another connection's lock before it fails with code
    // 5 (busy); kBusyTimeoutMs unless changed.
    void SetBusyTimeout(int milliseconds);
    // Opened for reading only: every write fails (code 8).
    bool ReadOnly() const { return read_only_; }
    // The write-ahead log: readers never wait for a writer (an import in another process)
    // and a writer never waits for readers. It needs memory shared by every process that
    // opens the file, so only for a file on this machine's own disks. It stays with the
    // file. False when the engine kept the rollback journal (another connection is using
    // the file in that mode right now).
    bool UseWriteAheadLog();
    // Back to the rollback journal, folding the log into the file first, so that the file
    // alone holds everything (before it is renamed). False while another connection has
    // the file open in the write-ahead mode.
    bool UseRollbackJournal();
    // The statement texts run and the result rows handed to receivers so far: what a
    // piece of work costs the library, as a count that no machine's speed changes.
    uint64_t StatementsRun() const { return statements_; }
    // A number that changes whenever another connection (this process's or another's) has
    // committed a change to the file since the last call; this connection's own commits
    // leave it. -1 when it cannot be read. Never waits for a lock.
    int64_t DataVersion();
    uint64_t RowsRead() const { return rows_; }

    // Copies the whole file, as one consistent state, to a new file at `target` (which
    // must not exist), through the engine's backup interface: other connections may go
    // on writing meanwhile. The copy is made beside the target and renamed into place,
    // so that a failure leaves no file there.
    void BackupTo(const std::string& target);

  private:
    void Run(const char* sql, KelDbCallback* callback);
    static int RowTrampoline(void* context, int count, char** values, char** names);

    sqlite3* handle_ = nullptr;
    std::string path_;
    // Why the last callback stopped a query (an exception it threw), for the error.
    std::string callback_failure_;
    uint64_t statements_ = 0, rows_ = 0;
    bool read_only_ = false;
};

// A shorter wait for locks over a scope: for a write made during a host's call, which
// must not hold the call for long (the caller tries again later when it fails).
class KelDbPatience {
  public:
    KelDbPatience(KelDb& db, int milliseconds) : db_(db) { db_.SetBusyTimeout(milliseconds); }
    ~KelDbPatience() { db_.SetBusyTimeout(KelDb::kBusyTimeoutMs); }
    KelDbPatience(const KelDbPatience&) = delete;
    KelDbPatience& operator=(const KelDbPatience&) = delete;

  private:
    KelDb& db_;
};

// What the engine's full check of the file's pages and indexes finds wrong, in its own
// words (the first problem only); empty for a sound file. Throws KelDbException when the
// file cannot be opened or read at all.
std::string KelDbIntegrityProblem(const std::string& path);

// A transaction for the lifetime of a scope: rolls back in its destructor unless
// committed. The destructor never throws. A read transaction ("BEGIN DEFERRED") holds
// no lock until its first read and then keeps one consistent view of the file.
class KelDbTransaction {
  public:
    enum Kind { kWrite, kRead };
    explicit KelDbTransaction(KelDb& db, Kind kind = kWrite);
    ~KelDbTransaction();
    KelDbTransaction(const KelDbTransaction&) = delete;
    KelDbTransaction& operator=(const KelDbTransaction&) = delete;
    void Commit();

  private:
    KelDb& db_;
    bool open_ = true;
};
