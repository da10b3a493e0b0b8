// The rollback journal file: the original bytes of the pages one statement
// changes, and the file length before it.
//
// Layout (little-endian): "JETJRNL1", u32 version 1, u32 page size,
// u64 original file length, u32 record count, u32 0; then per record u32 page
// number + page bytes; then u64 FNV-1a checksum of all preceding bytes and
// "JRNLEND1". A journal that is short or fails the checksum was never synced,
// so the database was not touched for it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "storage/bytes.h"
#include "storage/file.h"

namespace jet::storage {

bool write_journal_file(const std::string& path, uint64_t orig_len,
                        const std::map<uint32_t, const uint8_t*>& pages, bool sync, std::string* err);

// Rolls the database back from a journal if one exists; removes the journal.
// *rolled_back tells whether pages were restored.
bool recover_from_journal(File& db, const std::string& journal, bool sync, bool* rolled_back,
                          std::string* err);

}  // namespace jet::storage
