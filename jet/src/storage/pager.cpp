#include "storage/pager.h"

#include <cstring>

#include "storage/journal.h"

namespace jet::storage {

namespace {
constexpr size_t kCacheLimit = 32768;   // pages (128 MB) before clean pages are dropped
constexpr uint32_t kMaxPages = 0x80000000u / kPageSize;   // Jet 4 files stop at 2 GB
}  // namespace

bool Pager::open(const std::string& path, bool sync, std::string* err) {
    path_ = path;
    sync_ = sync;
    if (!File::exists(path)) return fail(err, "database file not found: " + path);
    std::string e1;
    if (!file_.open(path, File::Mode::ReadWrite, &e1)) {
        if (!file_.open(path, File::Mode::ReadOnly, err)) return false;
    }
    bool rolled = false;
    if (!recover_from_journal(file_, journal_path(path), sync, &rolled, err)) return false;
    uint64_t len = 0;
    if (!file_.size(&len, err)) return false;
    if (len % kPageSize != 0)
        return fail(err, "damaged database: file length " + std::to_string(len) + " is not a multiple of 4096");
    if (len / kPageSize > kMaxPages) return fail(err, "damaged database: file larger than 2 GB");
    file_pages_ = npages_ = static_cast<uint32_t>(len / kPageSize);
    return true;
}

bool Pager::load(uint32_t pg, std::string* err) {
    Page p(new uint8_t[kPageSize]);
    if (!file_.read_at(uint64_t{pg} * kPageSize, p.get(), kPageSize, err)) return false;
    cache_.emplace(pg, std::move(p));
    return true;
}

const uint8_t* Pager::get(uint32_t pg, std::string* err) {
    if (pg >= npages_) {
        fail(err, "damaged database: page " + std::to_string(pg) + " is beyond the end of the file");
        return nullptr;
    }
    auto it = cache_.find(pg);
    if (it == cache_.end()) {
        if (!load(pg, err)) return nullptr;
        it = cache_.find(pg);
    }
    return it->second.get();
}

uint8_t* Pager::mut(uint32_t pg, std::string* err) {
    if (!in_stmt_) {
        fail(err, "change outside a statement (begin() was not called)");
        return nullptr;
    }
    if (pg == 0) {
        fail(err, "page 0 is never written");
        return nullptr;
    }
    const uint8_t* cur = get(pg, err);
    if (!cur) return nullptr;
    uint8_t* p = cache_[pg].get();
    if (pg < file_pages_ && !orig_.count(pg)) {
        Page o(new uint8_t[kPageSize]);
        std::memcpy(o.get(), p, kPageSize);
        orig_.emplace(pg, std::move(o));
    }
    if (marked_ && pg < mark_npages_ && !mark_orig_.count(pg)) {
        Page o(new uint8_t[kPageSize]);
        std::memcpy(o.get(), p, kPageSize);
        mark_orig_.emplace(pg, std::move(o));
    }
    dirty_[pg] = true;
    derived_.erase(pg);
    return p;
}

bool Pager::append(uint32_t* pg, std::string* err) {
    if (!in_stmt_) return fail(err, "change outside a statement (begin() was not called)");
    if (npages_ >= kMaxPages) return fail(err, "database full: Jet 4 files cannot grow beyond 2 GB");
    uint32_t n = npages_++;
    derived_.erase(n);
    Page p(new uint8_t[kPageSize]);
    std::memset(p.get(), 0, kPageSize);
    cache_[n] = std::move(p);
    dirty_[n] = true;
    *pg = n;
    return true;
}

bool Pager::begin(std::string* err) {
    if (in_stmt_) return fail(err, "a statement is already open");
    if (!file_.writable()) return fail(err, "the database is open read-only");
    if (broken_) return fail(err, "the database file could not be written; reopen it");
    trim();
    in_stmt_ = true;
    orig_.clear();
    dirty_.clear();
    marked_ = false;
    mark_orig_.clear();
    return true;
}

bool Pager::write_journal(std::string* err) {
    std::map<uint32_t, const uint8_t*> pages;
    for (const auto& [pg, o] : orig_) pages.emplace(pg, o.get());
    return write_journal_file(journal_path(path_), uint64_t{file_pages_} * kPageSize, pages, sync_, err);
}

bool Pager::restore_originals(std::string* err) {
    for (const auto& [pg, o] : orig_)
        if (!file_.write_at(uint64_t{pg} * kPageSize, o.get(), kPageSize, err)) return false;
    if (!file_.truncate(uint64_t{file_pages_} * kPageSize, err)) return false;
    return file_.sync(err);
}

bool Pager::commit(std::string* err) {
    if (!in_stmt_) return fail(err, "no statement to commit");
    marked_ = false;
    mark_orig_.clear();
    if (dirty_.empty()) {
        in_stmt_ = false;
        orig_.clear();
        return true;
    }
    if (!write_journal(err)) {
        File::remove(journal_path(path_), nullptr);
        rollback();
        return false;
    }
    std::string e;
    bool ok = true;
    for (const auto& [pg, d] : dirty_) {
        (void)d;
        if (!file_.write_at(uint64_t{pg} * kPageSize, cache_[pg].get(), kPageSize, &e)) {
            ok = false;
            break;
        }
    }
    if (ok) ok = sync_ ? file_.sync(&e) : file_.flush(&e);
    if (!ok) {
        if (err) *err = e;
        std::string e2;
        if (restore_originals(&e2) && File::remove(journal_path(path_), &e2)) {
            rollback();
        } else {
            // The journal stays; the next open puts the pages back.
            broken_ = true;
            rollback();
        }
        return false;
    }
    std::string e3;
    if (!File::remove(journal_path(path_), &e3)) {
        // The change is in the file, but a leftover journal would undo it at the next open.
        broken_ = true;
        if (err) *err = e3;
        in_stmt_ = false;
        file_pages_ = npages_;
        orig_.clear();
        dirty_.clear();
        return false;
    }
    if (sync_) File::sync_dir_of(path_);
    file_pages_ = npages_;
    in_stmt_ = false;
    orig_.clear();
    dirty_.clear();
    return true;
}

void Pager::rollback() {
    if (!in_stmt_) return;
    derived_.clear();
    for (auto& [pg, o] : orig_) {
        auto it = cache_.find(pg);
        if (it != cache_.end()) std::memcpy(it->second.get(), o.get(), kPageSize);
    }
    for (uint32_t pg = file_pages_; pg < npages_; ++pg) cache_.erase(pg);
    npages_ = file_pages_;
    orig_.clear();
    dirty_.clear();
    marked_ = false;
    mark_orig_.clear();
    in_stmt_ = false;
}

void Pager::mark() {
    marked_ = in_stmt_;
    mark_npages_ = npages_;
    mark_orig_.clear();
}

void Pager::undo_to_mark() {
    if (!marked_) return;
    derived_.clear();
    for (auto& [pg, o] : mark_orig_) {
        auto it = cache_.find(pg);
        if (it != cache_.end()) std::memcpy(it->second.get(), o.get(), kPageSize);
    }
    for (uint32_t pg = mark_npages_; pg < npages_; ++pg) {
        cache_.erase(pg);
        dirty_.erase(pg);
    }
    npages_ = mark_npages_;
    mark_orig_.clear();
}

void Pager::trim() {
    if (in_stmt_ || cache_.size() <= kCacheLimit) return;
    cache_.clear();
    derived_.clear();
}

}  // namespace jet::storage
