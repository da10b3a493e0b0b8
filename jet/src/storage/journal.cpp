#include "storage/journal.h"

#include <cstring>
#include <vector>

namespace jet::storage {

namespace {

constexpr char kMagic[8] = {'J', 'E', 'T', 'J', 'R', 'N', 'L', '1'};
constexpr char kEnd[8] = {'J', 'R', 'N', 'L', 'E', 'N', 'D', '1'};
constexpr size_t kHeader = 32;
constexpr size_t kRecord = 4 + kPageSize;
constexpr size_t kTrailer = 16;

uint64_t fnv1a(const uint8_t* p, size_t n, uint64_t h = 0xcbf29ce484222325ULL) {
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ULL;
    }
    return h;
}

}  // namespace

bool write_journal_file(const std::string& path, uint64_t orig_len,
                        const std::map<uint32_t, const uint8_t*>& pages, bool sync, std::string* err) {
    std::vector<uint8_t> buf(kHeader + pages.size() * kRecord + kTrailer);
    uint8_t* p = buf.data();
    std::memcpy(p, kMagic, 8);
    wr32(p + 8, 1);
    wr32(p + 12, kPageSize);
    wr64(p + 16, orig_len);
    wr32(p + 24, static_cast<uint32_t>(pages.size()));
    wr32(p + 28, 0);
    size_t off = kHeader;
    for (const auto& [pg, bytes] : pages) {
        wr32(p + off, pg);
        std::memcpy(p + off + 4, bytes, kPageSize);
        off += kRecord;
    }
    wr64(p + off, fnv1a(p, off));
    std::memcpy(p + off + 8, kEnd, 8);

    File j;
    if (!j.open(path, File::Mode::CreateTruncate, err)) return false;
    if (!j.write_at(0, buf.data(), buf.size(), err)) return false;
    if (sync) {
        if (!j.sync(err)) return false;
        File::sync_dir_of(path);
    } else if (!j.flush(err)) {
        return false;   // out of our buffers before the database changes, synced or not
    }
    return true;
}

bool recover_from_journal(File& db, const std::string& journal, bool sync, bool* rolled_back,
                          std::string* err) {
    *rolled_back = false;
    if (!File::exists(journal)) return true;
    File j;
    if (!j.open(journal, File::Mode::ReadOnly, err)) return false;
    uint64_t len = 0;
    if (!j.size(&len, err)) return false;
    bool valid = false;
    std::vector<uint8_t> buf;
    uint32_t count = 0;
    uint64_t orig_len = 0;
    if (len >= kHeader + kTrailer && len < (uint64_t{1} << 34)) {
        buf.resize(static_cast<size_t>(len));
        if (!j.read_at(0, buf.data(), buf.size(), err)) return false;
        const uint8_t* p = buf.data();
        count = rd32(p + 24);
        orig_len = rd64(p + 16);
        if (std::memcmp(p, kMagic, 8) == 0 && rd32(p + 8) == 1 && rd32(p + 12) == kPageSize &&
            len == kHeader + uint64_t{count} * kRecord + kTrailer &&
            std::memcmp(p + len - 8, kEnd, 8) == 0 &&
            rd64(p + len - kTrailer) == fnv1a(p, static_cast<size_t>(len - kTrailer)) &&
            orig_len % kPageSize == 0) {
            valid = true;
        }
    }
    j.close();
    if (valid) {
        if (!db.writable())
            return fail(err, "the database needs recovery from " + journal + " but cannot be written");
        const uint8_t* p = buf.data();
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* rec = p + kHeader + size_t{i} * kRecord;
            uint32_t pg = rd32(rec);
            if (uint64_t{pg} * kPageSize >= orig_len) continue;   // cannot happen in a journal we wrote
            if (!db.write_at(uint64_t{pg} * kPageSize, rec + 4, kPageSize, err)) return false;
        }
        uint64_t cur = 0;
        if (!db.size(&cur, err)) return false;
        if (cur != orig_len && !db.truncate(orig_len, err)) return false;
        if (!db.sync(err)) return false;
        *rolled_back = true;
    } else if (!db.writable()) {
        // An incomplete journal means the database was never touched; leave the file alone.
        return true;
    }
    if (!File::remove(journal, err)) return false;
    if (sync) File::sync_dir_of(journal);
    return true;
}

}  // namespace jet::storage
