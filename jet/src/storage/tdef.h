// Table definitions (TDEF pages, type 2), possibly spread over continuation pages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/pager.h"

namespace jet::storage {

// Offsets on the first TDEF page.
constexpr uint32_t kTdefRowCount = 16;
constexpr uint32_t kTdefAutoNumber = 20;
constexpr uint32_t kTdefRealIdxStats = 63;

struct ColumnDef {
    uint8_t type = 0;
    uint16_t number = 0;      // null-mask bit, index references
    uint16_t var_index = 0;
    uint16_t col_index = 0;
    uint8_t misc[4] = {0, 0, 0, 0};   // text: LCID (2) + ? + sort version
    uint8_t flags = 0;
    uint8_t ext_flags = 0;
    uint16_t fixed_offset = 0;
    uint16_t length = 0;
    std::u16string name;
    uint32_t lv_owned = 0, lv_free = 0;   // long-value usage maps (Memo/OLE), 0 when absent

    bool is_fixed() const { return (flags & 0x01) != 0; }
    bool is_autonumber() const { return (flags & 0x04) != 0; }
    bool is_guid_autonumber() const { return (flags & 0x40) != 0; }
    bool compressed() const { return (ext_flags & 0x01) != 0; }
    uint16_t text_lcid() const { return static_cast<uint16_t>(misc[0] | (misc[1] << 8)); }
    uint8_t text_sort_version() const { return misc[3]; }
};

struct IndexColumn {
    uint16_t number = 0;   // column number
    bool ascending = true;
};

struct RealIndexDef {
    uint32_t slot = 0;                 // position among the real indexes
    std::vector<IndexColumn> cols;
    uint32_t usage_map = 0;            // row pointer
    uint32_t root = 0;
    uint8_t flags = 0;
    bool unique() const { return (flags & 0x01) != 0; }
    bool ignore_nulls() const { return (flags & 0x02) != 0; }
};

struct LogicalIndexDef {
    uint32_t number = 0;
    uint32_t real = 0;
    uint8_t kind = 0;                  // 1 primary key, 2 foreign-key reference
    uint32_t fk_index = 0xFFFFFFFFu;   // related logical index, -1 when none
    uint32_t fk_table = 0;
    std::u16string name;
};

struct TableDef {
    uint32_t page = 0;
    std::vector<uint32_t> pages;   // TDEF page chain
    uint8_t table_type = 0;
    uint16_t max_cols = 0, num_var_cols = 0, num_cols = 0;
    uint32_t owned_map = 0, free_map = 0;
    std::vector<ColumnDef> columns;     // in definition order
    std::vector<RealIndexDef> real;
    std::vector<LogicalIndexDef> logical;

    const ColumnDef* by_number(uint16_t n) const {
        for (const auto& c : columns)
            if (c.number == n) return &c;
        return nullptr;
    }
};

bool read_tdef(Pager& pg, uint32_t page, TableDef* out, std::string* err);

}  // namespace jet::storage
