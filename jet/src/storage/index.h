// Index keys (Jet 4 byte forms) and the index B-tree: leaf pages (type 4)
// and node pages (type 3), entries sorted by their bytes, the last child of
// a node with more than one child kept in the page's tail field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jet/engine.h"
#include "storage/pager.h"
#include "storage/tdef.h"

namespace jet::storage {

// ---- keys ----

// Whether keys of this index can be built (column types, text sort order).
bool index_supported(const TableDef& td, const RealIndexDef& ix, uint16_t db_lcid, uint8_t db_sort_version,
                     std::string* why);
// One column's part of a key; false (with *why) when the value has no known code.
bool encode_key_part(const ColumnDef& col, bool ascending, const Value& v, Bytes* out, std::string* why);
// The key of a row; values are given per TableDef::columns entry.
bool encode_key(const TableDef& td, const RealIndexDef& ix, const std::vector<Value>& by_def, Bytes* key,
                bool* all_null, std::string* why);
// Key bytes + the row id as 3-byte big-endian page and 1-byte row.
Bytes make_entry(const Bytes& key, uint32_t rowid);

// ---- pages ----

constexpr uint32_t kIxEntries = 0x1E0;
constexpr uint32_t kIxSpace = kPageSize - kIxEntries;   // 3616
constexpr uint32_t kIxMaxEntry = 1100;                    // keeps at least three entries per page

struct IxKid {
    Bytes e;            // the child's last entry (key + row id); unknown for a tail read from disk
    bool known = false;
    uint32_t child = 0;
};

struct IxPage {
    uint32_t pg = 0;
    bool leaf = true;
    uint32_t prev = 0, next = 0;
    std::vector<Bytes> ents;    // leaf entries
    std::vector<IxKid> kids;    // node children, the tail last
    // As read, for the verifier:
    uint32_t tail = 0;
    uint16_t prefix = 0;
    uint16_t free_field = 0;
    uint32_t used = 0;          // bytes of entry space in use
};

bool ix_read(Pager& pg, uint32_t page, uint32_t tdef, IxPage* out, std::string* err);

// ---- tree operations ----

bool ix_insert(Pager& pg, uint32_t tdef, const RealIndexDef& ix, const Bytes& entry, std::string* err);
bool ix_remove(Pager& pg, uint32_t tdef, const RealIndexDef& ix, const Bytes& entry, std::string* err);
// The entry of a row found by its row id alone (a walk over all leaves), for
// rows whose key this engine cannot build.
bool ix_find_rowid(Pager& pg, uint32_t tdef, const RealIndexDef& ix, uint32_t rowid, Bytes* entry, bool* found,
                   std::string* err);
// Row ids of all entries whose key is exactly `key`.
bool ix_find(Pager& pg, uint32_t tdef, const RealIndexDef& ix, const Bytes& key, std::vector<uint32_t>* rowids,
             std::string* err);
// Whether a row other than `except` has an entry with exactly `key` (row ids
// are never 0, so 0 excepts none). Reads the first one or two such entries only.
bool ix_key_taken(Pager& pg, uint32_t tdef, const RealIndexDef& ix, const Bytes& key, uint32_t except, bool* taken,
                  std::string* err);

}  // namespace jet::storage
