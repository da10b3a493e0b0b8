/*
 * Loads a table definition from its chain of pages into a TableDef. The pages are joined into one
 * buffer, which a Cursor walks in stored order: columns, their names, the two lists of indexes,
 * index names, then long-value maps. A read past the buffer makes the cursor fail for good and
 * return zeros, so the parsing loops run on and the flag is tested after them. Checks that need
 * all columns come last.
 */
#include "storage/tdef.h"

#include <set>

#include "storage/pages.h"

namespace jet::storage {

namespace {

struct Cursor {
    const Bytes& b;
    size_t pos;
    bool ok = true;
    bool need(size_t n) {
        if (!ok || pos + n > b.size()) ok = false;
        return ok;
    }
    uint8_t u8() { return need(1) ? b[pos++] : 0; }
    uint16_t u16() {
        if (!need(2)) return 0;
        uint16_t v = rd16(b.data() + pos);
        pos += 2;
        return v;
    }
    uint32_t u32() {
        if (!need(4)) return 0;
        uint32_t v = rd32(b.data() + pos);
        pos += 4;
        return v;
    }
    void skip(size_t n) {
        if (need(n)) pos += n;
    }
    std::u16string name() {
        uint16_t len = u16();
        std::u16string s;
        // The length counts bytes, so three characters are stored as 6 and an odd number is
        // damage.
        if (len % 2 || !need(len)) {
            ok = false;
            return s;
        }
        for (size_t i = 0; i < len; i += 2) s.push_back(static_cast<char16_t>(rd16(b.data() + pos + i)));
        pos += len;
        return s;
    }
};

}  // namespace

bool read_tdef(Pager& pg, uint32_t page, TableDef* out, std::string* err) {
    *out = TableDef{};
    out->page = page;
    Bytes buf;
    std::set<uint32_t> seen;
    uint32_t cur = page;
    while (cur) {
        // The size limit also stops an overlong chain that never repeats a page.
        if (seen.count(cur) || seen.size() > 64)
            return fail(err, "damaged table definition at page " + std::to_string(page) + ": page chain loops");
        seen.insert(cur);
        const uint8_t* p = pg.get(cur, err);
        if (!p) return false;
        if (p[0] != kPageTdef)
            return fail(err, "damaged database: page " + std::to_string(cur) + " is not a table definition");
        out->pages.push_back(cur);
        // The first page is kept whole, so the fixed positions below count from its start. Later
        // pages add only what follows their 8-byte header, which holds the next page number at 4.
        if (buf.empty()) buf.assign(p, p + kPageSize);
        else buf.insert(buf.end(), p + 8, p + kPageSize);
        cur = rd32(p + 4);
    }
    std::string where = "damaged table definition at page " + std::to_string(page);
    uint32_t tdef_len = rd32(buf.data() + 8);
    // The last fixed field ends at byte 63, so a shorter definition cannot hold them all.
    if (tdef_len > buf.size() || tdef_len < 63) return fail(err, where + ": length " + std::to_string(tdef_len));

    out->table_type = buf[40];
    out->max_cols = rd16(buf.data() + 41);
    out->num_var_cols = rd16(buf.data() + 43);
    out->num_cols = rd16(buf.data() + 45);
    uint32_t n_logical = rd32(buf.data() + 47);
    uint32_t n_real = rd32(buf.data() + 51);
    out->owned_map = rd32(buf.data() + 55);
    out->free_map = rd32(buf.data() + 59);
    if (out->num_cols == 0 || out->num_cols > out->max_cols || out->max_cols > 4096 || n_real > 64 ||
        n_logical > 64 || out->num_var_cols > out->max_cols)
        return fail(err, where + ": bad counts");

    // Skips 12 bytes per real index after the fixed fields: with 3 indexes the columns start at
    // 99.
    Cursor c{buf, 63 + 12 * size_t{n_real}};
    for (uint16_t i = 0; i < out->num_cols; ++i) {
        ColumnDef d;
        d.type = c.u8();
        c.skip(4);
        d.number = c.u16();
        d.var_index = c.u16();
        d.col_index = c.u16();
        for (auto& m : d.misc) m = c.u8();
        d.flags = c.u8();
        d.ext_flags = c.u8();
        c.skip(4);
        d.fixed_offset = c.u16();
        d.length = c.u16();
        // Numbers must stay below max_cols because build_row uses them as bit positions in a mask
        // of that size.
        if (d.number >= out->max_cols) c.ok = false;
        out->columns.push_back(d);
    }
    // Names follow all the column records in the same order, hence the second pass.
    for (auto& d : out->columns) d.name = c.name();
    for (uint32_t i = 0; i < n_real; ++i) {
        RealIndexDef r;
        r.slot = i;
        c.skip(4);
        // All ten places are read, used or not, to keep the cursor in line with the fields after
        // them.
        for (int k = 0; k < 10; ++k) {
            uint16_t num = c.u16();
            uint8_t fl = c.u8();
            if (num != 0xFFFF) r.cols.push_back({num, (fl & 0x01) != 0});
        }
        r.usage_map = c.u32();
        r.root = c.u32();
        c.skip(4);
        r.flags = c.u8();
        c.skip(5);
        out->real.push_back(r);
    }
    for (uint32_t i = 0; i < n_logical; ++i) {
        LogicalIndexDef l;
        c.skip(4);
        l.number = c.u32();
        l.real = c.u32();
        c.skip(1);
        l.fk_index = c.u32();
        l.fk_table = c.u32();
        c.skip(2);
        l.kind = c.u8();
        c.skip(4);
        // This number is a position in the list of real indexes.
        if (l.real >= n_real) c.ok = false;
        out->logical.push_back(l);
    }
    for (auto& l : out->logical) l.name = c.name();
    // Damage up to here fails the read; a map entry cut short below only ends the loop.
    if (!c.ok) return fail(err, where);
    // Long-value column maps, ended by column number 0xFFFF.
    while (c.pos + 2 <= tdef_len) {
        uint16_t num = c.u16();
        if (num == 0xFFFF) break;
        uint32_t owned = c.u32();
        uint32_t freem = c.u32();
        if (!c.ok) break;
        for (auto& d : out->columns)
            if (d.number == num) {
                d.lv_owned = owned;
                d.lv_free = freem;
            }
    }
    for (const auto& r : out->real)
        for (const auto& ic : r.cols)
            if (!out->by_number(ic.number)) return fail(err, where + ": index on an unknown column");
    // Two columns with one number would share a null-mask bit in every row.
    std::set<uint16_t> nums;
    for (const auto& d : out->columns)
        if (!nums.insert(d.number).second) return fail(err, where + ": duplicate column number");
    return true;
}

}  // namespace jet::storage
