#pragma once
// A cached row and the counted handle through which everybody holds it.
//
// A table keeps at most one live object per stored row (its row cache), so that all
// holders of row 12 share one object and observers may compare rows by address. The
// object lives while handles to it exist. Deleting a row that somebody still holds only
// marks it: queries skip it, the stored row stays until the last handle goes, and
// ClearDeleted cancels the deletion.
//
// Threads: user-interface thread only; the reference count is a plain int.
class KelDbTable;

class KelDbRow {
  public:
    // id 0 makes a prototype: a row of values to be stored, which never enters a cache.
    KelDbRow(KelDbTable* table, int id);
    // Leaves the cache and, when the row was marked deleted, deletes the stored row.
    virtual ~KelDbRow();
    KelDbRow(const KelDbRow&) = delete;
    KelDbRow& operator=(const KelDbRow&) = delete;

    // Marks the row deleted; a row that nobody holds is destroyed (and deleted) at once.
    virtual void MarkDeleted();
    virtual void ClearDeleted();

    KelDbTable* GetTable() const { return table_; }
    // The table, for a write; throws KelDbException when the table is gone.
    KelDbTable& GetLiveTable() const;
    int GetId() const { return id_; }
    bool IsDeleted() const { return deleted_; }
    int RefCount() const { return refs_; }

    void AddRef() { ++refs_; }
    // Destroys the row when the last handle goes.
    void Release() {
        if (--refs_ == 0) delete this;
    }

  private:
    friend class KelDbTable;
    KelDbTable* table_; // owner; null once the row is detached (its table or its stored row gone)
    int id_;
    int refs_ = 0;
    bool deleted_ = false;
};

// A counted handle to a row (empty or one row).
template <class Row> class TKelRowRef {
  public:
    TKelRowRef() = default;
    explicit TKelRowRef(Row* row) : row_(row) {
        if (row_) row_->AddRef();
    }
    TKelRowRef(const TKelRowRef& other) : TKelRowRef(other.row_) {}
    TKelRowRef(TKelRowRef&& other) noexcept : row_(other.row_) { other.row_ = nullptr; }
    TKelRowRef& operator=(TKelRowRef other) noexcept {
        Row* old = row_;
        row_ = other.row_;
        other.row_ = old; // released by other's destructor
        return *this;
    }
    ~TKelRowRef() { Release(); }

    void Release() {
        Row* row = row_;
        row_ = nullptr;
        if (row) row->Release();
    }
    Row* get() const { return row_; }
    Row* operator->() const { return row_; }
    Row& operator*() const { return *row_; }
    explicit operator bool() const { return row_ != nullptr; }
    bool operator==(const TKelRowRef& other) const { return row_ == other.row_; }

  private:
    Row* row_ = nullptr;
};
