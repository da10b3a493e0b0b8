/*
 * Keeps a rollback journal beside the database and uses it to undo a half-written statement.
 * write_journal_file stores page images, the old and new file lengths and a hash of the finished
 * result under an active header; mark_journal_idle clears that state but leaves the file for
 * reuse. recover_from_journal lets a statement stand if the database already hashes to the stored
 * result, and otherwise writes the images back and restores the old length. The journal has to be
 * written before the database pages change, and a rollback has to be synced before the journal
 * goes idle. Generation and counter live in the header in both states.
 */
#include "storage/journal.h"

#include <cstring>
#include <vector>

namespace jet::storage {

namespace {

constexpr char kMagic[8] = {'J', 'E', 'T', 'J', 'R', 'N', 'L', '2'};
constexpr char kEnd[8] = {'J', 'R', 'N', 'L', 'E', 'N', 'D', '2'};
constexpr size_t kHeader = 64;
constexpr size_t kRecords = 512;      // the header has its own sector
// A 4-byte page number and the page image, 4100 bytes with 4096-byte pages. The trailer is an
// 8-byte checksum followed by the 8-byte end mark.
constexpr size_t kRecord = 4 + kPageSize;
constexpr size_t kTrailer = 16;
// 4 MiB holds 1022 records (4190728 bytes with header sector and trailer); a journal of 1023
// records is 4194828 bytes and gets cut.
constexpr uint64_t kKeepAtMost = uint64_t{4} << 20;   // a larger journal is cut back after its statement

constexpr char kMagic1[8] = {'J', 'E', 'T', 'J', 'R', 'N', 'L', '1'};
constexpr char kEnd1[8] = {'J', 'R', 'N', 'L', 'E', 'N', 'D', '1'};
constexpr size_t kHeader1 = 32;

uint64_t fnv1a(const uint8_t* p, size_t n, uint64_t h = 0xcbf29ce484222325ULL) {
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ULL;
    }
    return h;
}

// r must be 1 to 63, since a shift by 64 is undefined.
uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// A word at a time: a journal of many pages is checked without a byte loop.
uint64_t checksum(const uint8_t* p, size_t n) {
    // The length is mixed into the seed. The 0 to 7 bytes left after the last whole word go
    // through fnv1a, which carries on from h and returns it unchanged when none are left.
    uint64_t h = 0x243f6a8885a308d3ULL ^ n;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) h = rotl(h ^ (rd64(p + i) * 0x9e3779b97f4a7c15ULL), 29) * 0xbf58476d1ce4e5b9ULL;
    return fnv1a(p + i, n - i, h);
}

// State 1 means the records may be needed for a rollback, 0 means idle. Bytes 52 to 55 stay zero.
void put_header(uint8_t* p, uint32_t state, const JournalHeader& h, uint32_t count) {
    std::memset(p, 0, kHeader);
    std::memcpy(p, kMagic, 8);
    wr32(p + 8, state);
    wr32(p + 12, kPageSize);
    wr64(p + 16, h.generation);
    wr64(p + 24, h.counter);
    wr64(p + 32, h.orig_len);
    wr64(p + 40, h.new_len);
    wr32(p + 48, count);
    wr64(p + 56, h.new_hash);
}

// An existing journal is opened without truncation, so its old bytes stay past whatever is written
// next. A failure there is not reported, because creating the file is tried next; created tells
// the caller that the directory entry may be new.
bool open_journal(File& j, const std::string& path, bool* created, std::string* err) {
    *created = false;
    if (File::exists(path) && j.open(path, File::Mode::ReadWrite, nullptr)) return true;
    *created = true;
    return j.open(path, File::Mode::CreateTruncate, err);
}

// The first layout: rolled back as it was, then removed.
bool recover_v1(File& db, const std::string& journal, const std::vector<uint8_t>& buf, bool* changed,
                std::string* err) {
    const uint8_t* p = buf.data();
    uint64_t len = buf.size();
    bool valid = false;
    uint32_t count = 0;
    uint64_t orig_len = 0;
    if (len >= kHeader1 + kTrailer) {
        count = rd32(p + 24);
        orig_len = rd64(p + 16);
        // This layout must fill its file exactly: two records give 32 + 2 * 4100 + 16 = 8248
        // bytes. The length test comes first, so the reads near the end stay inside the buffer.
        valid = rd32(p + 8) == 1 && rd32(p + 12) == kPageSize &&
                len == kHeader1 + uint64_t{count} * kRecord + kTrailer && std::memcmp(p + len - 8, kEnd1, 8) == 0 &&
                rd64(p + len - kTrailer) == fnv1a(p, static_cast<size_t>(len - kTrailer)) && orig_len % kPageSize == 0;
    }
    if (!db.writable()) {
        if (valid) return fail(err, "the database needs recovery from " + journal + " but cannot be written");
        return true;   // never synced, so the database was not touched
    }
    if (valid) {
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* rec = p + kHeader1 + size_t{i} * kRecord;
            uint32_t pg = rd32(rec);
            if (uint64_t{pg} * kPageSize >= orig_len) continue;
            if (!db.write_at(uint64_t{pg} * kPageSize, rec + 4, kPageSize, err)) return false;
        }
        uint64_t cur = 0;
        if (!db.size(&cur, err)) return false;
        if (cur != orig_len && !db.truncate(orig_len, err)) return false;
        // The restored pages must be on disk before the journal is removed, or a power cut could
        // lose both.
        if (!db.sync(err)) return false;
        *changed = true;
    }
    if (!File::remove(journal, err)) return false;
    File::sync_dir_of(journal);
    return true;
}

}  // namespace

// The result depends on the order of calls. Writer and recovery must both add the journaled pages
// in record order, then the appended pages in ascending order.
void PageHash::add(uint32_t pg, const uint8_t* bytes) {
    h_ = rotl(h_ ^ (pg * 0x9e3779b97f4a7c15ULL), 31) * 0xbf58476d1ce4e5b9ULL;
    h_ ^= checksum(bytes, kPageSize);
    h_ *= 0x94d049bb133111ebULL;
}

// Looks at the header alone, without checking the checksum, so a hot journal may still prove
// invalid in recovery. A missing file is a success with the default state.
bool read_journal_state(const std::string& path, JournalState* out, std::string* err) {
    *out = JournalState{};
    if (!File::exists(path)) return true;
    File j;
    if (!j.open(path, File::Mode::ReadOnly, err)) return false;
    out->exists = true;
    uint64_t len = 0;
    if (!j.size(&len, err)) return false;
    uint8_t h[kHeader] = {};
    if (len >= 8 && !j.read_at(0, h, static_cast<size_t>(len < kHeader ? len : kHeader), err)) return false;
    if (len >= 8 && std::memcmp(h, kMagic1, 8) == 0) {
        // The first layout has no idle state here; its file is removed after recovery, so its
        // presence counts as hot.
        out->hot = true;
    } else if (len >= kHeader && std::memcmp(h, kMagic, 8) == 0) {
        out->hot = rd32(h + 8) != 0;
        out->generation = rd64(h + 16);
        out->counter = rd64(h + 24);
    }
    return true;
}

bool write_journal_file(const std::string& path, const JournalHeader& hdr,
                        const std::map<uint32_t, const uint8_t*>& pages, bool sync, std::string* err) {
    // Two pages take 512 + 2 * 4100 + 16 = 8728 bytes. The map yields pages in ascending order,
    // which fixes the record order.
    std::vector<uint8_t> buf(kRecords + pages.size() * kRecord + kTrailer, 0);
    uint8_t* p = buf.data();
    put_header(p, 1, hdr, static_cast<uint32_t>(pages.size()));
    size_t off = kRecords;
    for (const auto& [pg, bytes] : pages) {
        wr32(p + off, pg);
        std::memcpy(p + off + 4, bytes, kPageSize);
        off += kRecord;
    }
    // Covers the whole header sector and all records, so a torn write of any of them makes the
    // journal invalid.
    wr64(p + off, checksum(p, off));
    std::memcpy(p + off + 8, kEnd, 8);

    File j;
    bool created = false;
    if (!open_journal(j, path, &created, err)) return false;
    if (!j.write_at(0, buf.data(), buf.size(), err)) return false;
    if (!sync) return j.flush(err);   // out of our buffers before the database changes
    if (!j.sync_data(err)) return false;
    if (created) File::sync_dir_of(path);   // the journal must still be there after a power cut
    return true;
}

// Overwrites just the 64 header bytes; the old records stay but are ignored because the state is
// 0.
bool mark_journal_idle(const std::string& path, uint64_t generation, uint64_t counter, std::string* err) {
    File j;
    bool created = false;
    if (!open_journal(j, path, &created, err)) return false;
    uint8_t h[kHeader];
    JournalHeader hdr;
    hdr.generation = generation;
    hdr.counter = counter;
    put_header(h, 0, hdr, 0);
    if (!j.write_at(0, h, kHeader, err)) return false;
    uint64_t len = 0;
    // Trimming is optional: if the size cannot be read, the step is skipped and the call can still
    // succeed.
    if (j.size(&len, nullptr) && len > kKeepAtMost && !j.truncate(kRecords, err)) return false;
    return j.flush(err);
}

bool recover_from_journal(File& db, const std::string& journal, bool* changed, std::string* err) {
    *changed = false;
    if (!File::exists(journal)) return true;
    std::vector<uint8_t> buf;
    {
        File j;
        if (!j.open(journal, File::Mode::ReadOnly, err)) return false;
        uint64_t len = 0;
        if (!j.size(&len, err)) return false;
        if (len >= (uint64_t{1} << 34)) len = 0;   // no journal of ours is this long
        buf.resize(static_cast<size_t>(len));
        if (len && !j.read_at(0, buf.data(), buf.size(), err)) return false;
    }
    if (buf.size() >= 8 && std::memcmp(buf.data(), kMagic1, 8) == 0) return recover_v1(db, journal, buf, changed, err);

    const uint8_t* p = buf.data();
    bool ours = buf.size() >= kHeader && std::memcmp(p, kMagic, 8) == 0;
    JournalHeader h;
    uint32_t count = 0;
    bool valid = false;
    if (ours) {
        h.generation = rd64(p + 16);
        h.counter = rd64(p + 24);
    }
    if (ours && rd32(p + 8) == 1 && rd32(p + 12) == kPageSize && buf.size() >= kRecords + kTrailer) {
        h.orig_len = rd64(p + 32);
        h.new_len = rd64(p + 40);
        count = rd32(p + 48);
        h.new_hash = rd64(p + 56);
        uint64_t end = kRecords + uint64_t{count} * kRecord;
        // The journal may be longer than its contents, as a reused file keeps its old tail, so the
        // trailer is found from count. The bounds test must come first; count is widened to 64
        // bits so that a garbage value cannot wrap past it.
        valid = end + kTrailer <= buf.size() && std::memcmp(p + end + 8, kEnd, 8) == 0 &&
                rd64(p + end) == checksum(p, static_cast<size_t>(end)) && h.orig_len % kPageSize == 0 &&
                h.new_len % kPageSize == 0 && h.new_len >= h.orig_len;
    }
    // An idle journal also lands here and has its counter raised. A file without our magic is left
    // untouched.
    if (!valid) {
        // Never synced, so the database was not touched for it.
        if (ours && db.writable()) return mark_journal_idle(journal, h.generation, h.counter + 1, err);
        return true;
    }
    // Did the statement reach the file in full? Then it stands.
    uint64_t cur = 0;
    if (!db.size(&cur, err)) return false;
    // The length is a cheap first test; a different size already rules out a finished statement,
    // and the hash is skipped.
    if (cur == h.new_len) {
        PageHash now;
        std::vector<uint8_t> page(kPageSize);
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t pg = rd32(p + kRecords + size_t{i} * kRecord);
            if (!db.read_at(uint64_t{pg} * kPageSize, page.data(), kPageSize, err)) return false;
            now.add(pg, page.data());
        }
        // Appended pages have no record, as there was nothing to save. Growing from 40960 to 49152
        // bytes adds pages 10 and 11 to the hash.
        for (uint64_t pg = h.orig_len / kPageSize; pg < h.new_len / kPageSize; ++pg) {
            if (!db.read_at(pg * kPageSize, page.data(), kPageSize, err)) return false;
            now.add(static_cast<uint32_t>(pg), page.data());
        }
        if (now.value() == h.new_hash) {
            *changed = true;   // others must drop what they cached before it
            if (!db.writable()) return true;
            return mark_journal_idle(journal, h.generation, h.counter + 1, err);
        }
    }
    if (!db.writable())
        return fail(err, "the database needs recovery from " + journal + " but cannot be written");
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* rec = p + kRecords + size_t{i} * kRecord;
        uint32_t pg = rd32(rec);
        if (uint64_t{pg} * kPageSize >= h.orig_len) continue;   // cannot happen in a journal we wrote
        if (!db.write_at(uint64_t{pg} * kPageSize, rec + 4, kPageSize, err)) return false;
    }
    // Drops pages the statement appended. cur was read before the writes above, which all lie
    // below orig_len, so equal lengths need no change.
    if (cur != h.orig_len && !db.truncate(h.orig_len, err)) return false;
    // Synced whether or not statements sync: the journal is about to go idle.
    if (!db.sync_data(err)) return false;
    *changed = true;
    return mark_journal_idle(journal, h.generation, h.counter + 1, err);
}

}  // namespace jet::storage
