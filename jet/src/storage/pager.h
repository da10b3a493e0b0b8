// Page cache over the database file, with statements made atomic by a
// rollback journal beside the file ("<file>-journal").
//
// Changes stay in memory until commit. Commit first writes the original bytes
// of every changed page (and the old file length) to the journal and syncs
// it, then writes the pages, syncs the file and removes the journal. A journal
// found at open is either complete (the file may be half written: put the
// originals back) or incomplete (the file was not touched yet: drop it).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "storage/bytes.h"
#include "storage/file.h"

namespace jet::storage {

class Pager {
public:
    Pager() = default;
    Pager(const Pager&) = delete;
    Pager& operator=(const Pager&) = delete;

    // Opens an existing file (never creates one) and rolls back a journal left
    // by a crash before anything is read.
    bool open(const std::string& path, bool sync, std::string* err);
    bool writable() const { return file_.writable() && !broken_; }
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
    bool load(uint32_t pg, std::string* err);
    bool recover(std::string* err);
    bool write_journal(std::string* err);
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
    std::map<uint32_t, Page> orig_;        // statement: original bytes of pages on disk
    std::map<uint32_t, bool> dirty_;       // statement: pages to write
    bool marked_ = false;
    uint32_t mark_npages_ = 0;
    std::map<uint32_t, Page> mark_orig_;   // change: bytes at mark()
};

}  // namespace jet::storage
