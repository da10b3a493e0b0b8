// Page cache over the database file, with statements made atomic by a
// rollback journal beside the file ("<file>-journal", see journal.h).
//
// Changes stay in memory until commit. Commit first writes the original bytes
// of every changed page (and the old file length) to the journal and syncs
// it, then writes the pages, syncs the file and marks the journal idle.
//
// Other processes may use the file too. Reads happen under a shared lock
// (begin_read/end_read, nested), a statement under the exclusive lock from
// begin() to commit() or rollback(). Whoever takes a lock first rolls back a
// journal left by a crash, and drops the cached pages when the journal's change
// counter (or the file's length or time) says another process changed the file.
// A lock that stays taken by others for kBusyWaitMs fails with "database is busy".
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "storage/bytes.h"
#include "storage/file.h"
#include "storage/journal.h"
#include "storage/lock.h"

namespace jet::storage {

class Pager {
public:
    static constexpr int kBusyWaitMs = 5000;

    Pager() = default;
    ~Pager();
    Pager(const Pager&) = delete;
    Pager& operator=(const Pager&) = delete;

    // Opens an existing file (never creates one). Nothing is read before the first lock.
    bool open(const std::string& path, bool sync, std::string* err);

    // A shared lock held until the matching end_read (also inside a statement).
    bool begin_read(std::string* err);
    void end_read();
    bool writable() const { return file_.writable() && !broken_; }
    // Grows whenever the cached pages were dropped because another process
    // changed the file: what was derived from them must be read again.
    uint64_t epoch() const { return epoch_; }
    const std::string& path() const { return path_; }
    uint32_t page_count() const { return npages_; }

    // The page's bytes, valid until the next rollback or trim.
    const uint8_t* get(uint32_t pg, std::string* err);
    // The page for changing; only inside a statement. Page 0 is never written.
    uint8_t* mut(uint32_t pg, std::string* err);
    // A new zero-filled page at the end of the file.
    bool append(uint32_t* pg, std::string* err);

    bool begin(std::string* err);
    bool commit(std::string* err);
    void rollback();
    bool in_statement() const { return in_stmt_; }

    // Undo point inside a statement: one failed change is taken back alone.
    void mark();
    void undo_to_mark();

    // Drops clean cached pages when the cache has grown large; call only
    // where no page pointer is held.
    void trim();

    static std::string journal_path(const std::string& db) { return db + "-journal"; }

    // Something derived from a page's bytes (a parsed index page), dropped
    // whenever the page changes.
    std::shared_ptr<const void> derived(uint32_t pg) const {
        auto it = derived_.find(pg);
        return it == derived_.end() ? nullptr : it->second;
    }
    void set_derived(uint32_t pg, std::shared_ptr<const void> d) {
        if (derived_.size() > 4096) derived_.clear();
        derived_[pg] = std::move(d);
    }

private:
    using Page = std::unique_ptr<uint8_t[]>;
    enum class Held { None, Shared, Exclusive };
    bool load(uint32_t pg, std::string* err);
    bool lock_for_reading(std::string* err);
    bool lock_for_writing(std::string* err);
    // After a lock is taken: recovery when a journal is hot, then the cache checked.
    bool settle(std::string* err);
    bool refresh(const JournalState& js, bool force, std::string* err);
    void release();
    void finish_statement();
    bool write_journal(uint64_t generation, std::string* err);
    bool restore_originals(std::string* err);

    File file_;
    std::string path_;
    bool sync_ = true;
    bool broken_ = false;
    uint32_t file_pages_ = 0;   // pages on disk
    uint32_t npages_ = 0;       // pages including those appended in this statement
    std::unordered_map<uint32_t, Page> cache_;
    std::unordered_map<uint32_t, std::shared_ptr<const void>> derived_;
    bool in_stmt_ = false;
    Held held_ = Held::None;
    int reads_ = 0;                 // begin_read nesting
    bool seen_ = false;             // the file's state below is known
    bool journal_dir_synced_ = false;
    uint64_t epoch_ = 0;
    uint64_t generation_ = 0, counter_ = 0;
    FileStamp seen_stamp_;          // the file's length and time when last seen
    std::map<uint32_t, Page> orig_;        // statement: original bytes of pages on disk
    std::map<uint32_t, bool> dirty_;       // statement: pages to write
    bool marked_ = false;
    uint32_t mark_npages_ = 0;
    std::map<uint32_t, Page> mark_orig_;   // change: bytes at mark()
};

// A shared lock for the length of one call.
class ReadScope {
public:
    ReadScope(Pager& p, std::string* err) : p_(p), ok_(p.begin_read(err)) {}
    ~ReadScope() {
        if (ok_) p_.end_read();
    }
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;
    explicit operator bool() const { return ok_; }

private:
    Pager& p_;
    bool ok_;
};

}  // namespace jet::storage
