/*
 * Turns stored rows into values and values into stored rows. Reading takes two steps: parse_row
 * checks the row's tail and records where each column's bytes lie, then decode_cell turns one such
 * range into a Value, fetching further pages for long values. Writing goes the other way:
 * encode_cell makes each column's bytes and build_row lays them out. Cells match TableDef::columns
 * by position, while mask bits go by column number. A Cell holds offsets from the row start, so
 * decoding needs the same row bytes that were parsed.
 */
#include "storage/row.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "storage/pages.h"

namespace jet::storage {

namespace {

bool is_bool(const ColumnDef& c) { return c.type == static_cast<uint8_t>(ColType::Bool); }

// The furthest end of a fixed column, counted from just after the column count. Yes/No columns are
// left out because their value is the mask bit and takes no bytes here.
uint32_t fixed_area_end(const TableDef& td) {
    uint32_t end = 0;
    for (const auto& c : td.columns)
        if (c.is_fixed() && !is_bool(c)) end = std::max<uint32_t>(end, uint32_t{c.fixed_offset} + c.length);
    return end;
}

// Cells are set in place: a scan reuses one row's values, and their buffers.
void set_int(Value* v, int64_t x) {
    v->kind = Value::Kind::Int;
    v->i = x;
    v->d = 0;
    v->text.clear();
    v->bytes.clear();
}
void set_real(Value* v, double x) {
    v->kind = Value::Kind::Real;
    v->i = 0;
    v->d = x;
    v->text.clear();
    v->bytes.clear();
}
void set_null(Value* v) {
    v->kind = Value::Kind::Null;
    v->i = 0;
    v->d = 0;
    v->text.clear();
    v->bytes.clear();
}

// Kept out of line and marked cold, so building the message stays off the path of good rows.
[[gnu::noinline, gnu::cold]] bool too_short(const ColumnDef& c, std::string* err) {
    return fail(err, "damaged row: column " + utf16_to_utf8(c.name) + " too short");
}

}  // namespace

// Cells start out absent and are filled in column order, so after a failure they may be half
// filled and must not be used.
bool parse_row(const TableDef& td, const uint8_t* row, uint32_t len, std::vector<Cell>* cells, std::string* err) {
    cells->assign(td.columns.size(), Cell{});
    if (len < 3) return fail(err, "damaged row: too short");
    uint32_t n = rd16(row);
    uint32_t nm = (n + 7) / 8;
    if (n == 0 || n > 4096 || 2 + nm > len) return fail(err, "damaged row: bad column count");
    const uint8_t* mask = row + len - nm;
    bool has_var = td.num_var_cols > 0;
    uint32_t v = 0, eod = 0, data_end = len - nm;
    // The offset table is read in place: no copy per row.
    auto var_off = [&](uint32_t j) -> uint32_t { return rd16(row + len - nm - 4 - 2 * j); };
    // The tail is read backwards from the row end: mask, count, offsets with the first one last,
    // end of data. For len 40, 10 columns and 2 offsets, the mask is at 38, the count at 36,
    // offset 0 at 34, offset 1 at 32 and the end of data at 30.
    if (has_var) {
        if (2 + nm + 2 > len) return fail(err, "damaged row: no var table");
        v = rd16(row + len - nm - 2);
        if (uint64_t{2} + nm + 2 + 2 * uint64_t{v} + 2 > len) return fail(err, "damaged row: var table too long");
        eod = rd16(row + len - nm - 4 - 2 * v);
        data_end = len - nm - 4 - 2 * v;
        // The end of data may lie below the tail, since build_row puts padding between them.
        if (eod > data_end || eod < 2) return fail(err, "damaged row: bad end of data");
        uint32_t prev = 0;
        for (uint32_t j = 0; j < v; ++j) {
            uint32_t o = var_off(j);
            // Offsets may repeat (an empty value) but never fall. Together with the limit at the
            // end of data this keeps every length computed below from going negative.
            if (o > eod || o < 2 || (j > 0 && o < prev)) return fail(err, "damaged row: bad var offset");
            prev = o;
        }
    }
    // Fixed columns must end where the first variable value begins; without variable columns the
    // mask is the limit.
    uint32_t fixed_limit = has_var ? (v == 0 ? eod : var_off(0)) : data_end;
    for (size_t i = 0; i < td.columns.size(); ++i) {
        const ColumnDef& c = td.columns[i];
        Cell& cell = (*cells)[i];
        // A row may hold fewer columns than the table; a column numbered beyond its count reads as
        // NULL or false. Column 10 is bit 2 of mask byte 1.
        bool bit = c.number < n && ((mask[c.number / 8] >> (c.number % 8)) & 1);
        if (is_bool(c)) {
            cell.present = bit;
            continue;
        }
        if (!bit) continue;
        if (c.is_fixed()) {
            uint32_t off = 2u + c.fixed_offset;
            if (off + c.length > fixed_limit) return fail(err, "damaged row: fixed column beyond the fixed area");
            cell = {true, off, c.length};
        } else {
            // The row has no offset for this column, so it stays absent even though its mask bit
            // is set.
            if (c.var_index >= v) continue;
            uint32_t s = var_off(c.var_index);
            uint32_t e = c.var_index + 1u < v ? var_off(c.var_index + 1u) : eod;
            cell = {true, s, e - s};
        }
    }
    return true;
}

namespace {

// Subtracting 1 from a zero byte borrows and sets its top bit, and ~x drops bytes whose top bit
// was set already. 0x00414243 gives 0xFF404142, which leaves 0x80000000 after both masks;
// 0x41414141 leaves 0.
bool has_zero_byte(uint32_t x) { return ((x - 0x01010101u) & ~x & 0x80808080u) != 0; }

// Four bytes to four UTF-16 units at once (little-endian units, as char16_t holds them here).
void widen4(const uint8_t* src, char16_t* dst) {
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t x;
        std::memcpy(&x, src, 4);
        uint64_t y = x;
        // Spreads the bytes in two steps: 0x44434241 becomes 0x0000444300004241, then
        // 0x0044004300420041.
        y = (y | (y << 16)) & 0x0000FFFF0000FFFFull;
        y = (y | (y << 8)) & 0x00FF00FF00FF00FFull;
        std::memcpy(dst, &y, 8);
    } else {
        for (int j = 0; j < 4; ++j) dst[j] = src[j];
    }
}

}  // namespace

// Replaces the contents of out. After the FF FE mark, the bytes 41 00 34 12 00 42 decode to 'A',
// U+1234, 'B': the first zero starts a two-byte run and the second one ends it. Without the mark
// the bytes are plain two-byte units.
void decode_text_into(const uint8_t* p, uint32_t len, std::u16string* out) {
    if (len >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        // Compressed: one byte per character, a zero byte switches to two-byte runs.
        // Each character takes at least one byte, so len - 2 units are room enough.
        out->resize(len - 2);
        char16_t* d = out->data();
        std::size_t k = 0;
        bool compressed = true;
        uint32_t i = 2;
        while (i < len) {
            if (compressed) {
#if defined(__SSE2__)
                const __m128i zero = _mm_setzero_si128();
                // Only whole blocks without a zero byte are taken, so nothing is read past len. A
                // block holding a zero is left to the narrower loops, the last of which stops
                // exactly on it.
                while (i + 16 <= len) {
                    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
                    if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)) != 0) break;
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + k), _mm_unpacklo_epi8(v, zero));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + k + 8), _mm_unpackhi_epi8(v, zero));
                    i += 16;
                    k += 16;
                }
#endif
                uint32_t x;
                while (i + 4 <= len && (std::memcpy(&x, p + i, 4), !has_zero_byte(x))) {
                    widen4(p + i, d + k);
                    i += 4;
                    k += 4;
                }
                while (i < len && p[i] != 0) d[k++] = p[i++];
                if (i < len) {
                    compressed = false;
                    ++i;
                }
            } else if (p[i] == 0) {
                compressed = true;
                ++i;
            } else {
                // A single byte left over at the end of a two-byte run is dropped.
                if (i + 1 >= len) break;
                d[k++] = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
                i += 2;
            }
        }
        // Cuts the string to the units really written, as switch bytes and two-byte units used up
        // more input than output.
        out->resize(k);
        return;
    }
    // An odd last byte is ignored.
    out->resize(len / 2);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out->data(), p, out->size() * 2);
    } else {
        char16_t* d = out->data();
        for (uint32_t i = 0; i + 1 < len; i += 2) d[i / 2] = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
    }
}

std::u16string decode_text(const uint8_t* p, uint32_t len) {
    std::u16string s;
    decode_text_into(p, len, &s);
    return s;
}

// Compresses the whole text or nothing, and never writes two-byte runs. At two characters the mark
// eats the gain (4 bytes either way); at three it is 5 bytes against 6. A zero character rules
// compression out because it would read back as a switch.
Bytes encode_text(const std::u16string& s, bool may_compress) {
    Bytes b;
    bool compress = may_compress && s.size() > 2 && s.size() <= 1024;
    if (compress)
        for (char16_t c : s)
            if (c == 0 || c > 0xFF) {
                compress = false;
                break;
            }
    if (compress) {
        b.reserve(s.size() + 2);
        b.push_back(0xFF);
        b.push_back(0xFE);
        for (char16_t c : s) b.push_back(static_cast<uint8_t>(c));
        return b;
    }
    b.reserve(s.size() * 2);
    for (char16_t c : s) {
        b.push_back(static_cast<uint8_t>(c));
        b.push_back(static_cast<uint8_t>(c >> 8));
    }
    return b;
}

// The top two bits of the length word tell where the data is: 0x80 in the field itself, 0x40 in
// one row elsewhere, otherwise in a chain of rows. A field starting 05 00 00 80 holds 5 bytes
// inline and must be at least 17 bytes long.
bool read_long_value(Pager& pg, const uint8_t* f, uint32_t len, Bytes* out, std::string* err) {
    out->clear();
    if (len < 12) return fail(err, "damaged long value: field shorter than 12 bytes");
    uint32_t total = rd32(f) & 0x3FFFFFFF;
    uint8_t kind = f[3] & 0xC0;
    if (kind == 0x80) {
        if (12 + uint64_t{total} > len) return fail(err, "damaged long value: inline data cut short");
        out->assign(f + 12, f + 12 + total);
        return true;
    }
    uint32_t rp = rd32(f + 4);
    std::set<uint32_t> seen;
    // A single-row value enters the loop even with length 0, so its pointer is still checked; it
    // returns from inside. An empty chain value skips the loop.
    while (out->size() < total || kind == 0x40) {
        if (!rp) return fail(err, "damaged long value: chain ends early");
        // Chain rows with no data would not bring the size nearer to total, so only this check
        // ends a loop of them.
        if (!seen.insert(rp).second) return fail(err, "damaged long value: chain loops");
        const uint8_t* p = pg.get(rowptr_page(rp), err);
        if (!p) return false;
        if (p[0] != kPageData) return fail(err, "damaged long value: not on a data page");
        uint32_t s = 0, e = 0;
        if (!dp_row_bounds(p, rowptr_row(rp), &s, &e, err)) return false;
        if (kind == 0x40) {
            if (total > e - s) return fail(err, "damaged long value: row shorter than the value");
            out->assign(p + s, p + s + total);
            return true;
        }
        if (e - s < 4) return fail(err, "damaged long value: chain row too short");
        // Each chain row starts with the pointer to the next one. The last piece is cut to what is
        // missing: a total of 5000 over rows with 4000 data bytes takes 4000, then 1000. Once
        // total is reached the next pointer is not followed.
        rp = rd32(p + s);
        uint32_t piece = std::min<uint32_t>(e - s - 4, total - static_cast<uint32_t>(out->size()));
        out->insert(out->end(), p + s + 4, p + s + 4 + piece);
    }
    return true;
}

bool decode_cell(Pager& pg, const ColumnDef& c, const uint8_t* row, const Cell& cell, Value* out,
                 std::string* err) {
    auto type = static_cast<ColType>(c.type);
    if (type == ColType::Bool) {
        // A Yes/No column has no NULL: a clear bit is 0.
        set_int(out, cell.present ? 1 : 0);
        return true;
    }
    if (!cell.present) {
        set_null(out);
        return true;
    }
    const uint8_t* p = row + cell.off;
    uint32_t n = cell.len;
    // A cell longer than its type needs is accepted and the rest ignored; only a short one fails.
    auto need = [&](uint32_t k) { return n >= k || too_short(c, err); };
    switch (type) {
    case ColType::Byte:
        if (!need(1)) return false;
        set_int(out, p[0]);
        return true;
    case ColType::Int:
        if (!need(2)) return false;
        // The cast through the signed type keeps negatives: FF FF gives -1, not 65535.
        set_int(out, static_cast<int16_t>(rd16(p)));
        return true;
    case ColType::Long:
        if (!need(4)) return false;
        set_int(out, static_cast<int32_t>(rd32(p)));
        return true;
    case ColType::Currency:
        if (!need(8)) return false;
        // The stored integer is passed on unscaled, and encode_cell takes it back the same way.
        set_int(out, static_cast<int64_t>(rd64(p)));
        return true;
    case ColType::Single:
        if (!need(4)) return false;
        set_real(out, rd_float(p));
        return true;
    case ColType::Double:
    case ColType::DateTime:
        if (!need(8)) return false;
        set_real(out, rd_double(p));
        return true;
    case ColType::Text:
        // Into the cell's own buffer: a scan reuses it row after row.
        out->kind = Value::Kind::Text;
        // The other fields are cleared because the reused Value may still hold a different kind.
        out->i = 0;
        out->d = 0;
        out->bytes.clear();
        decode_text_into(p, n, &out->text);
        return true;
    case ColType::Memo:
    case ColType::Ole: {
        // The pieces are joined before decoding, since a two-byte unit or a compressed run may be
        // split between chain rows.
        Bytes b;
        if (!read_long_value(pg, p, n, &b, err)) return false;
        if (type == ColType::Memo) {
            set_null(out);
            out->kind = Value::Kind::Text;
            decode_text_into(b.data(), static_cast<uint32_t>(b.size()), &out->text);
        } else {
            *out = Value{};
            out->kind = Value::Kind::Bytes;
            out->bytes.assign(b.begin(), b.end());
        }
        return true;
    }
    // Types without a case, such as Binary, Guid and Numeric, come out as their raw bytes.
    default:
        *out = Value{};
        out->kind = Value::Kind::Bytes;
        out->bytes.assign(reinterpret_cast<const char*>(p), n);
        return true;
    }
}

// Needs one entry in cells per table column, in the same order. The row is built aside and moved
// to out only at the end, so a failure leaves out as it was.
bool build_row(const TableDef& td, const std::vector<CellBytes>& cells, uint32_t min_len, Bytes* out,
               std::string* err) {
    uint32_t n = td.max_cols;
    uint32_t nm = (n + 7) / 8;
    uint32_t fixed_end = fixed_area_end(td);
    // The fixed area has its full width in every row; absent columns leave zeros there.
    Bytes r(2 + fixed_end, 0);
    wr16(r.data(), static_cast<uint16_t>(n));
    Bytes mask(nm, 0);
    for (size_t i = 0; i < td.columns.size(); ++i) {
        const ColumnDef& c = td.columns[i];
        const CellBytes& cb = cells[i];
        if (cb.present) mask[c.number / 8] = static_cast<uint8_t>(mask[c.number / 8] | (1u << (c.number % 8)));
        if (is_bool(c) || !cb.present || !c.is_fixed()) continue;
        if (cb.bytes.size() != c.length) return fail(err, "internal: fixed column of the wrong size");
        std::memcpy(r.data() + 2 + c.fixed_offset, cb.bytes.data(), c.length);
    }
    if (td.num_var_cols > 0) {
        std::vector<uint16_t> offs(td.num_var_cols, 0);
        // An absent column still gets an offset, equal to where the next value starts. With 8
        // bytes before the variable data, a 3-byte value followed by an absent one gives offsets 8
        // and 11 and end of data 11.
        for (uint32_t j = 0; j < td.num_var_cols; ++j) {
            offs[j] = static_cast<uint16_t>(r.size());
            for (size_t i = 0; i < td.columns.size(); ++i) {
                const ColumnDef& c = td.columns[i];
                if (is_bool(c) || c.is_fixed() || c.var_index != j) continue;
                if (cells[i].present) r.insert(r.end(), cells[i].bytes.begin(), cells[i].bytes.end());
                break;
            }
            // Checked after each column, so offsets in a finished row fit their 16 bits.
            if (r.size() > kPageSize) return fail(err, "row too large");
        }
        uint32_t eod = static_cast<uint32_t>(r.size());
        uint32_t tail = 2 + 2 * uint32_t{td.num_var_cols} + 2 + nm;
        // Padding goes after the data, while the end of data keeps its real value, so the last
        // column does not grow. With end of data 11, a tail of 10 and min_len 30, the row is
        // filled to 20 and the tail brings it to 30.
        if (eod + tail < min_len) r.resize(min_len - tail, 0);
        size_t at = r.size();
        r.resize(at + tail, 0);
        wr16(r.data() + at, static_cast<uint16_t>(eod));
        uint32_t total = static_cast<uint32_t>(r.size());
        for (uint32_t j = 0; j < td.num_var_cols; ++j) wr16(r.data() + total - nm - 4 - 2 * j, offs[j]);
        wr16(r.data() + total - nm - 2, td.num_var_cols);
        std::memcpy(r.data() + total - nm, mask.data(), nm);
    } else {
        // Here the padding must come before the mask, which parse_row looks for at the very end.
        if (r.size() + nm < min_len) r.resize(min_len - nm, 0);
        r.insert(r.end(), mask.begin(), mask.end());
    }
    *out = std::move(r);
    return true;
}

// NULL succeeds with an absent cell, and in a Yes/No column is stored as false. After a failure
// out may already be marked present without full bytes, so it must not be used.
bool encode_cell(const ColumnDef& c, const Value& v, CellBytes* out, std::string* err) {
    auto type = static_cast<ColType>(c.type);
    std::string name = utf16_to_utf8(c.name);
    *out = CellBytes{};
    if (type == ColType::Bool) {
        if (v.kind == Value::Kind::Real) out->present = v.d != 0;
        else if (v.kind == Value::Kind::Int) out->present = v.i != 0;
        else if (v.kind != Value::Kind::Null) return fail(err, "column " + name + " takes a Yes/No value");
        return true;
    }
    if (v.is_null()) return true;
    // A real is taken only when it is whole: 3.0 passes, 3.5 does not. The 9.2e18 limit keeps the
    // cast inside int64_t, where a larger value would be undefined behaviour.
    auto as_int = [&](int64_t lo, int64_t hi, int64_t* r) {
        if (v.kind == Value::Kind::Int) {
            *r = v.i;
        } else if (v.kind == Value::Kind::Real && std::isfinite(v.d) && std::floor(v.d) == v.d &&
                   v.d >= -9.2e18 && v.d <= 9.2e18) {
            *r = static_cast<int64_t>(v.d);
        } else {
            return fail(err, "column " + name + " takes a whole number");
        }
        if (*r < lo || *r > hi) return fail(err, "value out of range for column " + name);
        return true;
    };
    auto as_real = [&](double* r) {
        if (v.kind == Value::Kind::Real) *r = v.d;
        else if (v.kind == Value::Kind::Int) *r = static_cast<double>(v.i);
        else return fail(err, "column " + name + " takes a number");
        return true;
    };
    out->present = true;
    Bytes& b = out->bytes;
    switch (type) {
    case ColType::Byte: {
        int64_t x;
        if (!as_int(0, 255, &x)) return false;
        b.push_back(static_cast<uint8_t>(x));
        return true;
    }
    case ColType::Int: {
        int64_t x;
        if (!as_int(-32768, 32767, &x)) return false;
        b.resize(2);
        wr16(b.data(), static_cast<uint16_t>(x));
        return true;
    }
    case ColType::Long: {
        int64_t x;
        if (!as_int(INT32_MIN, INT32_MAX, &x)) return false;
        b.resize(4);
        wr32(b.data(), static_cast<uint32_t>(x));
        return true;
    }
    case ColType::Currency: {
        int64_t x;
        if (!as_int(INT64_MIN, INT64_MAX, &x)) return false;
        b.resize(8);
        wr64(b.data(), static_cast<uint64_t>(x));
        return true;
    }
    case ColType::Single: {
        double d;
        if (!as_real(&d)) return false;
        b.resize(4);
        wr_float(b.data(), static_cast<float>(d));
        return true;
    }
    case ColType::Double:
    case ColType::DateTime: {
        double d;
        if (!as_real(&d)) return false;
        b.resize(8);
        wr_double(b.data(), d);
        return true;
    }
    case ColType::Text: {
        if (v.kind != Value::Kind::Text) return fail(err, "column " + name + " takes text");
        // The column length is in bytes at two per character, so length 100 allows 50 characters
        // even when compression would make more fit.
        if (v.text.size() * 2 > c.length)
            return fail(err, "text too long for column " + name + " (at most " + std::to_string(c.length / 2) +
                                 " characters)");
        if (c.is_fixed()) {
            // Fixed-length text is stored uncompressed and padded with spaces.
            std::u16string s = v.text;
            s.resize(c.length / 2, u' ');
            b = encode_text(s, false);
            // Adds the last byte when the length is odd; build_row insists on the exact size.
            b.resize(c.length, 0);
        } else {
            b = encode_text(v.text, c.compressed());
        }
        return true;
    }
    case ColType::Binary:
    case ColType::Guid:
    case ColType::Numeric: {
        if (v.kind != Value::Kind::Bytes) return fail(err, "column " + name + " takes raw bytes");
        // Fixed columns need exactly their length, variable ones at most that.
        if (c.is_fixed() ? v.bytes.size() != c.length : v.bytes.size() > c.length)
            return fail(err, "wrong size of value for column " + name);
        b.assign(v.bytes.begin(), v.bytes.end());
        return true;
    }
    // Memo and OLE columns end up here too.
    default:
        return fail(err, "column " + name + " has a type this engine does not write");
    }
}

}  // namespace jet::storage
