/*
 * Serves the database as cached 4096-byte pages and makes each statement's changes take effect as
 * a whole or not at all. Taking a lock first compares the journal header and file stamp with what
 * was last seen, and drops the cache if they differ. Between begin and commit, changes live only
 * in the cache, while mut keeps the original bytes of pages already in the file. commit writes
 * those originals to the journal, then the new pages to the file, then marks the journal idle;
 * rollback copies the originals back in memory. The lock lasts until both the statement and the
 * outermost read scope have ended.
 */
#include "storage/pager.h"

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "storage/lock.h"

namespace jet::storage {

namespace {
constexpr size_t kCacheLimit = 32768;   // pages (128 MB) before clean pages are dropped
// 0x80000000 / 4096 is 524288 pages, so the last page ends just below the lock bytes that start at
// 2 GB.
constexpr uint32_t kMaxPages = 0x80000000u / kPageSize;   // Jet 4 files stop at 2 GB

using Clock = std::chrono::steady_clock;

// Short naps first: most locks are held for the length of one statement.
void nap(int round) {
    // The first seven naps add up to 26 ms; after that each one takes 20 ms.
    static const int kMs[] = {1, 1, 2, 2, 5, 5, 10};
    int ms = round < 7 ? kMs[round] : 20;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool busy(const std::string& path, std::string* err) {
    return fail(err, "database is busy: another process kept " + path + " locked for " +
                         std::to_string(Pager::kBusyWaitMs / 1000) + " s; nothing was changed");
}

// Generation 0 means that no journal of the current layout exists, so a random 0 becomes 1.
uint64_t new_generation() {
    std::random_device rd;
    uint64_t g = (uint64_t{rd()} << 32) ^ rd();
    return g ? g : 1;
}

}  // namespace

// rollback releases the lock only when no read scope is open; release covers a scope that was
// never ended.
Pager::~Pager() {
    rollback();
    release();
}

bool Pager::open(const std::string& path, bool sync, std::string* err) {
    path_ = path;
    sync_ = sync;
    if (!File::exists(path)) return fail(err, "database file not found: " + path);
    std::string e1;
    // A failed read-write open falls back to read-only, and only the second error reaches the
    // caller. No lock is taken and no page read yet; the first lock does that through refresh.
    if (!file_.open(path, File::Mode::ReadWrite, &e1)) {
        if (!file_.open(path, File::Mode::ReadOnly, err)) return false;
    }
    return true;
}

// ---- locks ----

bool Pager::begin_read(std::string* err) {
    // Nested scopes, and reads inside a statement, use the lock already held and are only counted.
    if (reads_ > 0 || held_ != Held::None) {
        ++reads_;
        return true;
    }
    if (!lock_for_reading(err)) return false;
    reads_ = 1;
    return true;
}

void Pager::end_read() {
    if (reads_ == 0) return;
    if (--reads_ == 0 && !in_stmt_) release();
}

void Pager::release() {
    if (held_ == Held::None) return;
    unlock(file_, held_ == Held::Exclusive);
    held_ = Held::None;
}

bool Pager::lock_for_reading(std::string* err) {
    auto deadline = Clock::now() + std::chrono::milliseconds(kBusyWaitMs);
    for (int round = 0;; ++round) {
        LockResult r = lock_shared(file_, err);
        if (r == LockResult::Error) return false;
        if (r == LockResult::Busy) {
            if (Clock::now() >= deadline) return busy(path_, err);
            nap(round);
            continue;
        }
        held_ = Held::Shared;
        JournalState js;
        if (!read_journal_state(journal_path(path_), &js, err)) {
            release();
            return false;
        }
        if (!js.hot || !file_.writable()) {
            // A read-only connection cannot recover; the journal tells whether it may read.
            bool changed = false;
            if (js.hot && !recover_from_journal(file_, journal_path(path_), &changed, err)) {
                release();
                return false;
            }
            if (!refresh(js, changed, err)) {
                release();
                return false;
            }
            return true;
        }
        // A crashed writer left its journal: recover under the exclusive lock, then read.
        release();
        // lock_for_writing recovers through settle. The lock is then given up and the loop starts
        // over with a new shared lock and a fresh look at the header, since another process may
        // write in between.
        if (!lock_for_writing(err)) return false;
        release();
    }
}

bool Pager::lock_for_writing(std::string* err) {
    bool from_shared = held_ == Held::Shared;
    bool pending = false;
    auto deadline = Clock::now() + std::chrono::milliseconds(kBusyWaitMs);
    for (int round = 0;; ++round) {
        LockResult r = lock_exclusive(file_, from_shared, &pending, err);
        if (r == LockResult::Ok) break;
        // A reader without the pending byte must not wait. If A holds it and waits for reader B to
        // leave while B waits for the pending byte, neither would move until the deadline, so B
        // fails at once and keeps its shared lock.
        if (r == LockResult::Busy && (Clock::now() < deadline && (pending || !from_shared))) {
            nap(round);
            continue;
        }
        // A reader that wants to write while another writer waits for it gives way at once.
        if (pending) drop_pending(file_, from_shared);
        return r == LockResult::Error ? false : busy(path_, err);
    }
    held_ = Held::Exclusive;
    if (from_shared) return true;   // nobody wrote while we held the shared lock
    if (!settle(err)) {
        release();
        return false;
    }
    return true;
}

bool Pager::settle(std::string* err) {
    JournalState js;
    if (!read_journal_state(journal_path(path_), &js, err)) return false;
    bool changed = false;
    if (js.hot) {
        if (!recover_from_journal(file_, journal_path(path_), &changed, err)) return false;
        // Recovery may have rewritten the header, so the counter and generation to remember are
        // read again.
        if (!read_journal_state(journal_path(path_), &js, err)) return false;
    }
    return refresh(js, changed, err);
}

// The cache survives only if generation, counter and stamp all match. The counter shows a write
// that left length and time alike; the stamp shows a change made without the journal. Must not run
// inside a statement, as it would throw away changed pages.
bool Pager::refresh(const JournalState& js, bool force, std::string* err) {
    FileStamp st;
    if (!file_stamp(file_, &st, err)) return false;
    if (!force && seen_ && js.generation == generation_ && js.counter == counter_ && st == seen_stamp_) return true;
    // Another process changed the file (or this is the first look at it).
    if (st.size % kPageSize != 0)
        return fail(err, "damaged database: file length " + std::to_string(st.size) + " is not a multiple of 4096");
    if (st.size / kPageSize > kMaxPages) return fail(err, "damaged database: file larger than 2 GB");
    cache_.clear();
    derived_.clear();
    ++epoch_;
    // A file of 40960 bytes gives 10 pages, numbered 0 to 9. file_pages_ stays at the length on
    // disk while append moves npages_ ahead.
    file_pages_ = npages_ = static_cast<uint32_t>(st.size / kPageSize);
    generation_ = js.generation;
    counter_ = js.counter;
    seen_stamp_ = st;
    seen_ = true;
    return true;
}

// ---- pages ----

bool Pager::load(uint32_t pg, std::string* err) {
    Page p(new uint8_t[kPageSize]);
    if (!file_.read_at(uint64_t{pg} * kPageSize, p.get(), kPageSize, err)) return false;
    cache_.emplace(pg, std::move(p));
    return true;
}

// The pointer belongs to the cache and dies when the page is dropped, as refresh, trim and
// rollback may do. Appended pages are found in the cache, since the file does not hold them yet.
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

// Call it before changing a page, and again after mark(): a write through an older pointer would
// leave the page's state at the mark unsaved.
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
    // Only the first change saves a copy, so later calls cannot replace the original with changed
    // bytes. Appended pages need none, because rollback simply drops them.
    if (pg < file_pages_ && !orig_.count(pg)) {
        Page o(new uint8_t[kPageSize]);
        std::memcpy(o.get(), p, kPageSize);
        orig_.emplace(pg, std::move(o));
    }
    // This bound is the page count at the mark. With 10 pages in the file and 12 at the mark, page
    // 11 gets a copy here but none in orig_.
    if (marked_ && pg < mark_npages_ && !mark_orig_.count(pg)) {
        Page o(new uint8_t[kPageSize]);
        std::memcpy(o.get(), p, kPageSize);
        mark_orig_.emplace(pg, std::move(o));
    }
    dirty_[pg] = true;
    derived_.erase(pg);
    return p;
}

// The new page is zeroed and exists only in the cache; the file grows when commit writes it.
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

// ---- statements ----

bool Pager::begin(std::string* err) {
    if (in_stmt_) return fail(err, "a statement is already open");
    if (!file_.writable()) return fail(err, "the database is open read-only");
    if (broken_) return fail(err, "the database file could not be written; reopen it");
    if (held_ != Held::Exclusive && !lock_for_writing(err)) return false;
    // Must come before in_stmt_ is set: during a statement trim does nothing, as the cache holds
    // the only copy of changed pages.
    trim();
    in_stmt_ = true;
    orig_.clear();
    dirty_.clear();
    marked_ = false;
    mark_orig_.clear();
    return true;
}

bool Pager::write_journal(uint64_t generation, std::string* err) {
    std::map<uint32_t, const uint8_t*> pages;
    for (const auto& [pg, o] : orig_) pages.emplace(pg, o.get());
    JournalHeader h;
    h.generation = generation;
    h.counter = counter_;
    h.orig_len = uint64_t{file_pages_} * kPageSize;
    h.new_len = uint64_t{npages_} * kPageSize;
    PageHash ph;
    // The hash covers appended pages too, while the records hold only originals. If page 3 of a
    // 10-page file changes and page 10 is appended, there is one record, for page 3, but both
    // pages are hashed, and the lengths are 40960 and 45056.
    for (const auto& [pg, d] : dirty_) {
        (void)d;
        ph.add(pg, cache_[pg].get());
    }
    h.new_hash = ph.value();
    return write_journal_file(journal_path(path_), h, pages, sync_, err);
}

// Puts the file back after a failed write. The originals and the old length are synced even when
// sync_ is off, and commit marks the journal idle only after this succeeds.
bool Pager::restore_originals(std::string* err) {
    for (const auto& [pg, o] : orig_)
        if (!file_.write_at(uint64_t{pg} * kPageSize, o.get(), kPageSize, err)) return false;
    if (!file_.truncate(uint64_t{file_pages_} * kPageSize, err)) return false;
    return file_.sync(err);
}

// The statement is over: its lock goes unless a read scope still holds it.
void Pager::finish_statement() {
    in_stmt_ = false;
    orig_.clear();
    dirty_.clear();
    marked_ = false;
    mark_orig_.clear();
    if (reads_ == 0) release();
}

bool Pager::commit(std::string* err) {
    if (!in_stmt_) return fail(err, "no statement to commit");
    marked_ = false;
    mark_orig_.clear();
    // A statement that changed nothing leaves journal, file and counter alone, so other processes
    // keep their caches.
    if (dirty_.empty()) {
        finish_statement();
        return true;
    }
    uint64_t generation = generation_ ? generation_ : new_generation();
    // The journal must be written before the first page goes to the file; otherwise a crash midway
    // would leave nothing to restore from.
    if (!write_journal(generation, err)) {
        // A journal cut short fails its checksum: it never undoes anything.
        rollback();
        return false;
    }
    if (sync_ && !journal_dir_synced_) {
        // Once per open: the journal may have been made by a run that did not sync.
        File::sync_dir_of(journal_path(path_));
        journal_dir_synced_ = true;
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
    if (ok) ok = sync_ ? file_.sync_data(&e) : file_.flush(&e);
    if (!ok) {
        if (err) *err = e;
        std::string e2;
        // The counter still moves on although the old pages are back: with counter 7, the idle
        // header says 8.
        if (restore_originals(&e2) && mark_journal_idle(journal_path(path_), generation, counter_ + 1, &e2)) {
            ++counter_;
            generation_ = generation;
            seen_ = false;   // the file's time moved: look again at the next lock
        } else {
            // The journal stays hot; whoever locks the file next puts the pages back.
            broken_ = true;
        }
        rollback();
        return false;
    }
    // Not before the writes succeed: restore_originals and rollback above need the old length.
    file_pages_ = npages_;
    // The statement is in the file. Should the idle mark not get there, the
    // journal's hash of the new pages still tells the next reader that it stands.
    (void)mark_journal_idle(journal_path(path_), generation, counter_ + 1, nullptr);
    generation_ = generation;
    ++counter_;
    // Taken while the exclusive lock is still held, so the stamp is that of this statement's own
    // write and the next refresh can keep the cache.
    if (!file_stamp(file_, &seen_stamp_, nullptr)) seen_ = false;
    finish_statement();
    return true;
}

// Works on memory only; after a failed write, commit restores the file itself first. Originals go
// back into the same buffers, and pages past the old end are dropped.
void Pager::rollback() {
    if (!in_stmt_) return;
    derived_.clear();
    for (auto& [pg, o] : orig_) {
        auto it = cache_.find(pg);
        if (it != cache_.end()) std::memcpy(it->second.get(), o.get(), kPageSize);
    }
    for (uint32_t pg = file_pages_; pg < npages_; ++pg) cache_.erase(pg);
    npages_ = file_pages_;
    finish_statement();
}

// Sets a point inside the statement to return to; a later mark replaces it. Outside a statement
// marked_ becomes false and undo_to_mark does nothing.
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
    // With 12 pages at the mark and 14 now, pages 12 and 13 go. Older pages changed since stay in
    // dirty_, so commit writes them with their restored bytes. The mark itself stays set and can
    // be returned to again.
    for (uint32_t pg = mark_npages_; pg < npages_; ++pg) {
        cache_.erase(pg);
        dirty_.erase(pg);
    }
    npages_ = mark_npages_;
    mark_orig_.clear();
}

// All pages go at once, so pointers from get do not outlive a call that finds the cache over its
// limit.
void Pager::trim() {
    if (in_stmt_ || cache_.size() <= kCacheLimit) return;
    cache_.clear();
    derived_.clear();
}

}  // namespace jet::storage
