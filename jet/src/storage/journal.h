// The rollback journal "<file>-journal": the original bytes of the pages one
// statement changes, and the file length before it.
//
// The journal file stays between statements; a statement's end is marked by
// rewriting its header as idle, which needs no sync and no change to the
// folder. Layout (little-endian):
//   0  "JETJRNL2", u32 state (1 hot, 0 idle), u32 page size,
//   16 u64 generation (random, chosen when the file is made), u64 change counter,
//   32 u64 original file length, u64 new file length, u32 record count, u32 0,
//   56 u64 hash of the new bytes of every page the statement writes;
//   512 per record u32 page number + original page bytes; then u64 checksum of
//   everything before it and "JRNLEND2".
// The counter grows by one with every statement that changed the file, so that
// other processes know to drop what they cached.
//
// A hot journal whose checksum fails was never synced, so the database was not
// touched for it. One that is whole is rolled back, unless the file already
// holds every new page (the statement's own sync finished and only the idle
// header was lost): then the statement stands.
//
// Journals of the first layout ("JETJRNL1", removed after each statement) are
// still rolled back.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "storage/bytes.h"
#include "storage/file.h"

namespace jet::storage {

struct JournalState {
    bool exists = false;
    bool hot = false;           // a statement may be half written: recover before reading
    uint64_t generation = 0;    // 0: no journal of the current layout
    uint64_t counter = 0;
};

// Reads only the header.
bool read_journal_state(const std::string& path, JournalState* out, std::string* err);

// Hash of the pages a statement writes, each with its number, in ascending order.
class PageHash {
public:
    void add(uint32_t pg, const uint8_t* bytes);
    uint64_t value() const { return h_; }

private:
    uint64_t h_ = 0x6a09e667f3bcc908ULL;
};

struct JournalHeader {
    uint64_t generation = 0;
    uint64_t counter = 0;
    uint64_t orig_len = 0;
    uint64_t new_len = 0;
    uint64_t new_hash = 0;
};

// Writes a hot journal (synced when `sync`, else only handed to the OS).
bool write_journal_file(const std::string& path, const JournalHeader& h,
                        const std::map<uint32_t, const uint8_t*>& pages, bool sync, std::string* err);

// Ends the statement: the header becomes idle with the given counter.
bool mark_journal_idle(const std::string& path, uint64_t generation, uint64_t counter, std::string* err);

// Recovers the database from a hot journal if there is one, and syncs the
// pages it restores. *changed tells whether pages were restored. Needs the
// exclusive lock.
bool recover_from_journal(File& db, const std::string& journal, bool* changed, std::string* err);

}  // namespace jet::storage
