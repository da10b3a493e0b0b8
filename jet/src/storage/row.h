// Jet 4 rows: column count, fixed area, variable data, var offset table
// (reversed, from the row end), null mask. Values and their byte forms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jet/engine.h"
#include "storage/pager.h"
#include "storage/tdef.h"

namespace jet::storage {

// Where one column's bytes lie in a row; per TableDef::columns entry.
struct Cell {
    bool present = false;   // null-mask bit (for Yes/No: the value)
    uint32_t off = 0, len = 0;
};

bool parse_row(const TableDef& td, const uint8_t* row, uint32_t len, std::vector<Cell>* cells, std::string* err);

// Decodes a cell; Memo/OLE follow their long-value pages.
bool decode_cell(Pager& pg, const ColumnDef& col, const uint8_t* row, const Cell& cell, Value* out,
                 std::string* err);

std::u16string decode_text(const uint8_t* p, uint32_t len);
void decode_text_into(const uint8_t* p, uint32_t len, std::u16string* out);
Bytes encode_text(const std::u16string& s, bool may_compress);

// One column's stored form for writing: absent (NULL / false) or bytes.
struct CellBytes {
    bool present = false;
    Bytes bytes;
};

// Builds a row with max_cols columns; padding after the variable data brings
// it to at least min_len bytes.
bool build_row(const TableDef& td, const std::vector<CellBytes>& cells, uint32_t min_len, Bytes* out,
               std::string* err);

// The stored form of a value of a column that is not Memo/OLE.
bool encode_cell(const ColumnDef& col, const Value& v, CellBytes* out, std::string* err);

// Reading a long value (Memo/OLE) from its 12-byte header.
bool read_long_value(Pager& pg, const uint8_t* field, uint32_t len, Bytes* out, std::string* err);

}  // namespace jet::storage
