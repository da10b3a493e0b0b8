// Lays out a new Jet 4 file the way Access does for a fresh database:
//   0 header, 1 global usage map, 2..5 the system tables' definitions,
//   6..16 their usage-map holder and index root pages, 17.. the catalog rows,
//   then per user table: definition, usage-map holder, one root leaf per index.
// Every usage map is an inline map starting at page 0 (512 pages), as in Access files.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <set>

#include "create/create.h"

namespace jet::create {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kUsageRowLen = 69;          // inline map: type, start page, 64 bytes of bits
constexpr uint32_t kDataHeader = 14;           // data page header before the slot table
constexpr uint32_t kIndexEntriesStart = 0x1E0;
// 3616 bytes. A table's index has just its root leaf here, so this is also the limit for all
// entries of one index.
constexpr uint32_t kIndexEntrySpace = kPageSize - kIndexEntriesStart;
// At 4088 bytes the free count that tdef_bytes stores at offset 2 reaches 0. Definitions are
// written to a single page, so build_image refuses longer ones.
constexpr uint32_t kMaxTdefLen = kPageSize - 8;
constexpr uint32_t kMaxTables = 512;

// These objects have no definition page. Their Ids lie far above the page numbers in use, because
// a table's catalog Id is the number of its definition page.
constexpr uint32_t kIdTablesContainer = 0x0F000001;
constexpr uint32_t kIdDatabasesContainer = 0x0F000002;
constexpr uint32_t kIdRelationshipsContainer = 0x0F000003;
constexpr uint32_t kIdRoot = 0x0F000000;
constexpr uint32_t kIdMSysDb = 0x10000000;
constexpr uint32_t kFlagSystem = 0x80000000;

// Written byte by byte, so the result is little-endian on every host. Bits above the low 16 are
// dropped without notice.
void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void app16(Bytes* b, uint32_t v) {
    b->push_back(static_cast<uint8_t>(v));
    b->push_back(static_cast<uint8_t>(v >> 8));
}
void app32(Bytes* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void app_u16s(Bytes* b, const std::u16string& s) {
    for (char16_t c : s) app16(b, c);
}
// The row takes the low byte and the page the rest: page 6, row 1 gives 0x601. A row of 256 or
// more would spill into the page number.
uint32_t rowptr(uint32_t page, uint32_t row) { return (page << 8) | row; }

bool fail(std::string* err, const std::string& why) {
    if (err) *err = why;
    return false;
}

// Decides where encode_row puts a value. A type not listed here counts as fixed, Bool included,
// even though a Bool takes no room in the fixed area.
bool is_var_type(uint8_t t) {
    return t == uint8_t(ColType::Text) || t == uint8_t(ColType::Binary) || t == uint8_t(ColType::Memo) ||
           t == uint8_t(ColType::Ole);
}
bool is_long_value(uint8_t t) { return t == uint8_t(ColType::Memo) || t == uint8_t(ColType::Ole); }

// nullopt means that the length comes from the caller (Text, Binary), that the type has none
// (Memo, Ole), or that user_table refuses it.
std::optional<uint16_t> fixed_size(ColType t) {
    switch (t) {
        case ColType::Bool: return 1;
        case ColType::Byte: return 1;
        case ColType::Int: return 2;
        case ColType::Long: return 4;
        case ColType::Currency: return 8;
        case ColType::Single: return 4;
        case ColType::Double: return 8;
        case ColType::DateTime: return 8;
        case ColType::Guid: return 16;
        default: return std::nullopt;
    }
}

// Folds ASCII letters only, so names that differ in the case of another letter count as different
// names.
char16_t fold(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }
bool same_name(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}
bool name_less(const std::u16string& a, const std::u16string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char16_t x, char16_t y) { return fold(x) < fold(y); });
}

// Strict decoding: a cut-off sequence, a stray continuation byte, an overlong form or an encoded
// surrogate gives false, and *out then holds just the part decoded so far.
bool utf8_to_u16(const std::string& s, std::u16string* out) {
    out->clear();
    for (size_t i = 0; i < s.size();) {
        uint8_t c = static_cast<uint8_t>(s[i]);
        uint32_t cp = 0;
        size_t n = 0;
        if (c < 0x80) { cp = c; n = 1; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; n = 2; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; n = 3; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; n = 4; }
        else return false;
        if (i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            uint8_t d = static_cast<uint8_t>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Smallest code point that needs n bytes. C0 80 decodes to 0, which is below 0x80, so this
        // overlong form is refused.
        static const uint32_t min_of[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < min_of[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600 here; its upper bits give 0xD83D and its low ten bits 0xDE00.
            cp -= 0x10000;
            out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out->push_back(static_cast<char16_t>(cp));
        }
        i += n;
    }
    return true;
}

// Object names as Access accepts them: 1..64 characters, no leading space, none of . ! ` [ ]
// and no control characters.
bool check_name(const std::string& what, const std::string& name, std::u16string* out, std::string* err) {
    if (!utf8_to_u16(name, out)) return fail(err, what + " name is not UTF-8 text: \"" + name + "\"");
    if (out->empty()) return fail(err, what + " name is empty");
    // Counts UTF-16 units, so a character outside the basic plane uses up two of the 64.
    if (out->size() > 64) return fail(err, what + " name is longer than 64 characters: \"" + name + "\"");
    if ((*out)[0] == u' ') return fail(err, what + " name starts with a space: \"" + name + "\"");
    if (out->back() == u' ') return fail(err, what + " name ends with a space: \"" + name + "\"");
    for (char16_t c : *out)
        if (c < 0x20 || c == 0x7F || c == u'.' || c == u'!' || c == u'`' || c == u'[' || c == u']')
            return fail(err, what + " name holds a character Access does not allow: \"" + name + "\"");
    return true;
}

// ---- table description shared by the system and the user tables ------------------------

struct ColPlan {
    std::u16string name;
    uint8_t type = 0;
    // Bytes as stored, not characters: a Text column of 32 characters has 64 here. Memo and Ole
    // columns keep 0.
    uint16_t length = 0;
    uint8_t flags = 0, ext = 0;
    bool system = false;
    // filled in by finish()
    uint16_t number = 0, var_index = 0, fixed_offset = 0, col_index = 0;
    bool fixed() const { return !is_var_type(type); }
};

// The stored index, with its own root page and usage map. The order of cols is the sort order of
// the index and may differ from the table's column order. place_maps sets map and root; entries
// stay empty except for the catalog.
struct RealPlan {
    std::vector<uint16_t> cols;   // column numbers, all ascending
    uint8_t flags = 0;
    uint32_t map = 0, root = 0;
    uint32_t unique_count = 0;
    std::vector<Bytes> entries;   // leaf entries of the root page, sorted
};

// The named index. real is a position in TablePlan::reals, so reals must not be reordered once the
// logical indexes are set.
struct LogicalPlan {
    std::u16string name;
    uint32_t number = 0, real = 0;
    uint8_t kind = 0;   // 1 primary key
};

// Filled in stages that must keep their order: columns and indexes first, then finish, then the
// page numbers from place_maps, then row and entry counts. tdef_bytes reads all of them.
struct TablePlan {
    std::u16string name;
    bool system = false;
    std::vector<ColPlan> cols;                 // by column number
    std::vector<RealPlan> reals;
    std::vector<LogicalPlan> logicals;         // in definition order
    // Page numbers of the definition and of the page that holds the usage maps. owned and free_map
    // below are row pointers into that holder page, made by rowptr.
    uint32_t tdef = 0, holder = 0;
    uint32_t owned = 0, free_map = 0;
    std::vector<std::pair<uint16_t, std::pair<uint32_t, uint32_t>>> lv_maps;   // number -> owned, free
    // Gets pages for the catalog table only. The other tables start without rows, so their two
    // maps are written with no bit set.
    std::vector<uint32_t> data_pages;          // pages in the owned and free-space maps
    uint32_t row_count = 0;
    uint32_t holder_rows = 0;

    uint16_t var_count() const {
        uint16_t n = 0;
        for (const auto& c : cols)
            if (!c.fixed()) ++n;
        return n;
    }
    // End of the furthest fixed column. Bool is left out because its length of 1 at offset 0 would
    // claim a byte it never uses. MSysACEs has two Longs at 0 and 4, so its area is 8 bytes.
    uint32_t fixed_area() const {
        uint32_t end = 0;
        for (const auto& c : cols)
            if (c.fixed() && c.type != uint8_t(ColType::Bool)) end = std::max<uint32_t>(end, c.fixed_offset + c.length);
        return end;
    }
    // TDEF order: system tables list their columns and logical indexes by name, as Access does.
    std::vector<const ColPlan*> tdef_columns() const {
        // Returns pointers into cols, valid only while cols is not changed. The columns keep their
        // numbers; just the order of listing changes.
        std::vector<const ColPlan*> v;
        for (const auto& c : cols) v.push_back(&c);
        if (system)
            std::stable_sort(v.begin(), v.end(), [](const ColPlan* a, const ColPlan* b) { return name_less(a->name, b->name); });
        return v;
    }
    std::vector<const LogicalPlan*> tdef_logicals() const {
        std::vector<const LogicalPlan*> v;
        for (const auto& l : logicals) v.push_back(&l);
        if (system)
            std::stable_sort(v.begin(), v.end(), [](const LogicalPlan* a, const LogicalPlan* b) { return name_less(a->name, b->name); });
        return v;
    }
};

// Numbers, var slots and fixed offsets, in column-number order.
void finish(TablePlan* t) {
    // For the Users table, Id gets offset 0 and Uday offset 4, while Uid, Pwd and Qq take var
    // slots 0, 1 and 2. Uday's var_index is 3, the number of var columns ahead of it.
    uint16_t var = 0, off = 0, pos = 0;
    for (auto& c : t->cols) {
        c.number = pos;
        c.col_index = c.system ? 0 : pos;
        ++pos;
        if (c.fixed()) {
            c.var_index = var;   // Access keeps the count of var columns before it here
            if (c.type == uint8_t(ColType::Bool)) {
                c.fixed_offset = 0;   // its value lives in the null mask
            } else {
                c.fixed_offset = off;
                off = static_cast<uint16_t>(off + c.length);
            }
        } else {
            // The slots run without gaps from 0, which lets encode_row use var_index as an array
            // position.
            c.var_index = var++;
            c.fixed_offset = 0;
        }
    }
}

ColPlan syscol(const char16_t* name, ColType type, uint8_t flags) {
    ColPlan c;
    c.name = name;
    c.type = uint8_t(type);
    c.system = true;
    c.flags = flags;
    if (auto fs = fixed_size(type)) c.length = *fs;
    else if (type == ColType::Text || type == ColType::Binary) c.length = 510;
    else c.length = 0;
    return c;
}

// map and root stay 0 until place_maps assigns them.
RealPlan real(std::vector<uint16_t> cols, uint8_t flags) {
    RealPlan r;
    r.cols = std::move(cols);
    r.flags = flags;
    return r;
}

// Column number, flags and index layout of the four system tables as Access 2000 writes them.
TablePlan msys_objects() {
    // The position in this list is the column number. catalog_row fills values by these positions
    // and the index lists below refer to them, so a column moved here must be moved there too.
    TablePlan t;
    t.name = u"MSysObjects";
    t.system = true;
    const uint8_t F = 0x13, V = 0x12;
    t.cols = {syscol(u"Id", ColType::Long, F),          syscol(u"ParentId", ColType::Long, F),
              syscol(u"Name", ColType::Text, V),         syscol(u"Type", ColType::Int, F),
              syscol(u"DateCreate", ColType::DateTime, F), syscol(u"DateUpdate", ColType::DateTime, F),
              syscol(u"Owner", ColType::Binary, 0x32),   syscol(u"Flags", ColType::Long, F),
              syscol(u"Database", ColType::Memo, V),     syscol(u"Connect", ColType::Memo, V),
              syscol(u"ForeignName", ColType::Text, V),  syscol(u"RmtInfoShort", ColType::Binary, V),
              syscol(u"RmtInfoLong", ColType::Ole, V),   syscol(u"Lv", ColType::Ole, V),
              syscol(u"LvProp", ColType::Ole, V),        syscol(u"LvModule", ColType::Ole, V),
              syscol(u"LvExtra", ColType::Ole, V)};
    // build_image adds entries by position: reals[0] is keyed on ParentId and Name, reals[1] on
    // Id.
    t.reals = {real({1, 2}, 0x81), real({0}, 0x81)};
    t.logicals = {{u"ParentIdName", 0, 0, 0}, {u"Id", 1, 1, 1}};
    return t;
}

TablePlan msys_aces() {
    TablePlan t;
    t.name = u"MSysACEs";
    t.system = true;
    t.cols = {syscol(u"ObjectId", ColType::Long, 0x13), syscol(u"SID", ColType::Binary, 0x32),
              syscol(u"ACM", ColType::Long, 0x13), syscol(u"FInheritable", ColType::Bool, 0x13)};
    // Lacks the 0x01 bit that user_table sets for unique indexes, so an ObjectId may occur in
    // several rows. No rows are written for this table, and its leaf starts empty.
    t.reals = {real({0}, 0x88)};
    t.logicals = {{u"ObjectId", 0, 0, 0}};
    return t;
}

TablePlan msys_queries() {
    TablePlan t;
    t.name = u"MSysQueries";
    t.system = true;
    const uint8_t F = 0x13, V = 0x12;
    t.cols = {syscol(u"ObjectId", ColType::Long, F), syscol(u"Attribute", ColType::Byte, F),
              syscol(u"Order", ColType::Binary, V),  syscol(u"Name1", ColType::Text, V),
              syscol(u"Name2", ColType::Text, V),    syscol(u"Expression", ColType::Memo, V),
              syscol(u"Flag", ColType::Int, F),      syscol(u"LvExtra", ColType::Long, F)};
    // One index over the first three columns together, and its logical index is marked as the
    // primary key.
    t.reals = {real({0, 1, 2}, 0x81)};
    t.logicals = {{u"ObjectIdAttribute", 0, 0, 1}};
    return t;
}

TablePlan msys_relationships() {
    TablePlan t;
    t.name = u"MSysRelationships";
    t.system = true;
    const uint8_t F = 0x13, V = 0x12;
    t.cols = {syscol(u"szRelationship", ColType::Text, V), syscol(u"grbit", ColType::Long, F),
              syscol(u"ccolumn", ColType::Long, F),        syscol(u"icolumn", ColType::Long, F),
              syscol(u"szObject", ColType::Text, V),       syscol(u"szColumn", ColType::Text, V),
              syscol(u"szReferencedObject", ColType::Text, V), syscol(u"szReferencedColumn", ColType::Text, V)};
    // Columns 0, 4 and 6 are the relationship name and the two object names, each with an index of
    // its own.
    t.reals = {real({0}, 0x82), real({4}, 0x82), real({6}, 0x82)};
    t.logicals = {{u"szRelationship", 0, 0, 0}, {u"szObject", 1, 1, 0}, {u"szReferencedObject", 2, 2, 0}};
    return t;
}

// ---- the caller's tables --------------------------------------------------------------

bool user_table(const NewTable& nt, TablePlan* t, std::string* err) {
    // Checks and fills in one go, so false leaves *t half built. build_image gives up the whole
    // image in that case.
    t->system = false;
    if (!check_name("table", nt.name, &t->name, err)) return false;
    // The key is thrown away; only whether it can be built matters here. build_image makes it
    // again for the catalog entry. Column and index names go into no index, so they are not held
    // to this character set.
    std::vector<uint8_t> probe;
    if (!text_key_general_legacy(t->name, &probe))
        return fail(err, "table name \"" + nt.name + "\" holds a character the catalog index cannot sort "
                         "(use letters, digits, spaces and plain ASCII punctuation)");
    if (nt.columns.empty()) return fail(err, "table \"" + nt.name + "\" has no columns");
    if (nt.columns.size() > 255) return fail(err, "table \"" + nt.name + "\" has more than 255 columns");
    bool have_auto = false;
    for (const auto& nc : nt.columns) {
        ColPlan c;
        if (!check_name("column", nc.name, &c.name, err)) return false;
        for (const auto& o : t->cols)
            if (same_name(o.name, c.name))
                return fail(err, "table \"" + nt.name + "\" has two columns named \"" + nc.name + "\"");
        c.type = uint8_t(nc.type);
        const std::string where = "column \"" + nc.name + "\" of table \"" + nt.name + "\"";
        if (auto fs = fixed_size(nc.type)) {
            // 0 stands for the type's own size; another value is accepted only when it equals that
            // size, such as 4 for a Long.
            if (nc.length != 0 && nc.length != *fs)
                return fail(err, where + ": length " + std::to_string(nc.length) + " does not fit its type");
            c.length = *fs;
            c.flags = 0x03;
        } else if (nc.type == ColType::Text) {
            int chars = nc.length == 0 ? 255 : nc.length;
            if (chars < 1 || chars > 255) return fail(err, where + ": text length must be 1..255 characters");
            // Callers count characters, the file counts bytes: 32 becomes 64, and the default 255
            // becomes 510.
            c.length = static_cast<uint16_t>(2 * chars);
            c.flags = 0x02;
            c.ext = 0x01;   // Unicode compression, as Access sets it by default
        } else if (nc.type == ColType::Binary) {
            int n = nc.length == 0 ? 255 : nc.length;
            if (n < 1 || n > 255) return fail(err, where + ": binary length must be 1..255 bytes");
            c.length = static_cast<uint16_t>(n);
            c.flags = 0x02;
        } else if (nc.type == ColType::Memo || nc.type == ColType::Ole) {
            c.length = 0;
            c.flags = 0x02;
            c.ext = nc.type == ColType::Memo ? 0x01 : 0x00;
        } else {
            return fail(err, where + ": this column type cannot be created");
        }
        if (nc.autonumber) {
            if (nc.type != ColType::Long) return fail(err, where + ": only a Long column can be an AutoNumber");
            if (have_auto) return fail(err, "table \"" + nt.name + "\" has more than one AutoNumber column");
            have_auto = true;
            // Replaces the 0x03 set above for a Long, which adds the 0x04 bit.
            c.flags = 0x07;
        }
        t->cols.push_back(std::move(c));
    }
    // Must come before the index loop, which reads col->number. Until then every number is 0, and
    // the second column of an index would be taken for a repeat of the first.
    finish(t);

    if (nt.indexes.size() > 32) return fail(err, "table \"" + nt.name + "\" has more than 32 indexes");
    bool have_pk = false;
    for (size_t i = 0; i < nt.indexes.size(); ++i) {
        const NewIndex& ni = nt.indexes[i];
        LogicalPlan l;
        if (!check_name("index", ni.name, &l.name, err)) return false;
        for (const auto& o : t->logicals)
            if (same_name(o.name, l.name))
                return fail(err, "table \"" + nt.name + "\" has two indexes named \"" + ni.name + "\"");
        const std::string where = "index \"" + ni.name + "\" of table \"" + nt.name + "\"";
        if (ni.columns.empty()) return fail(err, where + " names no column");
        // tdef_bytes writes exactly ten column slots for an index.
        if (ni.columns.size() > 10) return fail(err, where + " has more than 10 columns");
        RealPlan r;
        for (const auto& cn : ni.columns) {
            std::u16string n16;
            if (!utf8_to_u16(cn, &n16)) return fail(err, where + " names a column that is not UTF-8 text");
            const ColPlan* col = nullptr;
            for (const auto& c : t->cols)
                if (same_name(c.name, n16)) col = &c;
            if (!col) return fail(err, where + " names a column the table does not have: \"" + cn + "\"");
            if (is_long_value(col->type)) return fail(err, where + ": a Memo or OLE column cannot be indexed");
            // Compared by column number, so a repeat in different letter case is found as well.
            if (std::find(r.cols.begin(), r.cols.end(), col->number) != r.cols.end())
                return fail(err, where + " names column \"" + cn + "\" twice");
            r.cols.push_back(col->number);
        }
        if (ni.primary) {
            if (have_pk) return fail(err, "table \"" + nt.name + "\" has more than one primary key");
            have_pk = true;
            r.flags = 0x89;   // unique, required, and the bit Access 2000 always sets
            l.kind = 1;
        } else {
            r.flags = ni.unique ? 0x81 : 0x80;
        }
        // Each user index has a stored index of its own, so both numbers are simply its position
        // in the list.
        l.number = l.real = static_cast<uint32_t>(i);
        t->reals.push_back(std::move(r));
        t->logicals.push_back(std::move(l));
    }
    return true;
}

// ---- encoders -----------------------------------------------------------------------------

// An inline map. Like Access it starts at page 0 when that covers the pages, otherwise
// at the first page rounded down to a multiple of 8.
Bytes usage_row(const std::vector<uint32_t>& pages, uint32_t bitmap_bytes = 64) {
    // With 64 bytes, page 603 is past the 512 pages a map from 0 can cover, so start becomes 600
    // and bit 3 of the first bitmap byte is set. An empty list keeps start 0 and sets nothing. The
    // pages are not checked against the bitmap's end: the caller must pass pages that fit from
    // start on.
    uint32_t start = 0;
    if (!pages.empty() && *std::max_element(pages.begin(), pages.end()) >= bitmap_bytes * 8)
        start = *std::min_element(pages.begin(), pages.end()) & ~7u;
    Bytes r(5 + bitmap_bytes, 0);
    put32(&r[1], start);
    for (uint32_t p : pages) {
        uint32_t bit = p - start;
        r[5 + bit / 8] = static_cast<uint8_t>(r[5 + bit / 8] | (1u << (bit % 8)));
    }
    return r;
}

// A data page holding `rows` in slot order, packed down from the page end.
bool data_page(uint8_t* page, uint32_t tdef_field, const std::vector<Bytes>& rows) {
    std::memset(page, 0, kPageSize);
    page[0] = 0x01;
    page[1] = 0x01;
    put32(page + 4, tdef_field);
    put16(page + 12, static_cast<uint32_t>(rows.size()));
    uint32_t top = kPageSize;
    for (size_t i = 0; i < rows.size(); ++i) {
        // A row costs its bytes plus a 2-byte slot, and i slots are already taken. The first row
        // may therefore have up to 4080 bytes. A false return leaves the page partly filled.
        if (rows[i].size() + 2 > top - kDataHeader - 2 * i) return false;
        top -= static_cast<uint32_t>(rows[i].size());
        std::memcpy(page + top, rows[i].data(), rows[i].size());
        // A slot holds just the row's start; the row ends where the one before it starts, or at
        // the page end for row 0. Two 69-byte usage rows get 4027 and 3958.
        put16(page + kDataHeader + 2 * i, top);
    }
    put16(page + 2, top - (kDataHeader + 2 * static_cast<uint32_t>(rows.size())));
    return true;
}

// Counts the same costs as data_page, so rows measured at kPageSize or less here are sure to fit
// there.
uint32_t data_page_need(const std::vector<Bytes>& rows) {
    uint32_t n = kDataHeader;
    for (const auto& r : rows) n += static_cast<uint32_t>(r.size()) + 2;
    return n;
}

// An index leaf page; the entries must already be sorted.
bool leaf_page(uint8_t* page, uint32_t tdef, const std::vector<Bytes>& entries) {
    std::memset(page, 0, kPageSize);
    page[0] = 0x04;
    page[1] = 0x01;
    put32(page + 4, tdef);
    uint32_t pos = 0;
    for (const auto& e : entries) {
        if (pos + e.size() > kIndexEntrySpace) return false;
        std::memcpy(page + kIndexEntriesStart + pos, e.data(), e.size());
        pos += static_cast<uint32_t>(e.size());
        // Marks where an entry ends and the next would begin; the first start, 0, has no mark.
        // After a 9-byte entry pos is 9, which sets bit 1 of byte 0x1C. The highest pos, 3616,
        // falls in byte 0x1DF, directly before the entries.
        page[0x1B + pos / 8] = static_cast<uint8_t>(page[0x1B + pos / 8] | (1u << (pos % 8)));
    }
    put16(page + 2, kIndexEntrySpace - pos);
    return true;
}

Bytes tdef_bytes(const TablePlan& t) {
    // Builds the definition as blocks in a fixed order: header with counts, entry counts per
    // stored index, columns, column names, stored indexes, logical indexes, their names,
    // long-value maps. The counts in the header tell how long the blocks are, so each loop must
    // write exactly as many items as counted.
    Bytes b(63, 0);
    b[0] = 0x02;
    b[1] = 0x01;
    put32(&b[12], 1625);
    put32(&b[16], t.row_count);
    put32(&b[20], 0);        // AutoNumber: nothing handed out yet
    b[24] = 0x01;
    b[40] = t.system ? 0x53 : 0x4E;
    put16(&b[41], static_cast<uint32_t>(t.cols.size()));
    put16(&b[43], t.var_count());
    put16(&b[45], static_cast<uint32_t>(t.cols.size()));
    put32(&b[47], static_cast<uint32_t>(t.logicals.size()));
    put32(&b[51], static_cast<uint32_t>(t.reals.size()));
    put32(&b[55], t.owned);
    put32(&b[59], t.free_map);
    for (const auto& r : t.reals) {
        app32(&b, 0);
        app32(&b, r.unique_count);
        app32(&b, 0);
    }
    // One list for the columns, their names and the long-value maps. Names carry no column number,
    // so they can be matched to their columns by position only.
    const auto order = t.tdef_columns();
    for (const ColPlan* c : order) {
        b.push_back(c->type);
        app32(&b, 1625);
        // The true number, whatever the place in the list. This keeps rows and indexes valid for
        // system tables, whose columns are listed by name.
        app16(&b, c->number);
        app16(&b, c->var_index);
        app16(&b, c->col_index);
        b.push_back(0x09);   // collation 1033 "General legacy", as Access writes on every column
        b.push_back(0x04);
        b.push_back(0x00);
        b.push_back(0x00);
        b.push_back(c->flags);
        b.push_back(c->ext);
        app32(&b, 0);
        app16(&b, c->fixed_offset);
        app16(&b, c->length);
    }
    for (const ColPlan* c : order) {
        app16(&b, static_cast<uint32_t>(2 * c->name.size()));
        app_u16s(&b, c->name);
    }
    for (const auto& r : t.reals) {
        app32(&b, 1923);
        // Unused slots are filled too, so an index takes 52 bytes however many columns it has.
        for (size_t k = 0; k < 10; ++k) {
            if (k < r.cols.size()) {
                app16(&b, r.cols[k]);
                b.push_back(0x01);   // ascending
            } else {
                app16(&b, 0xFFFF);
                b.push_back(0x00);
            }
        }
        app32(&b, r.map);
        app32(&b, r.root);
        app32(&b, 0);
        b.push_back(r.flags);
        for (int k = 0; k < 5; ++k) b.push_back(0);
    }
    // Sorted once and used twice, because the names below belong to these entries by position.
    // l->real still counts in the unsorted order of reals written above.
    const auto logicals = t.tdef_logicals();
    for (const LogicalPlan* l : logicals) {
        app32(&b, 1625);
        app32(&b, l->number);
        app32(&b, l->real);
        b.push_back(0);
        app32(&b, 0xFFFFFFFFu);   // not a foreign key
        app32(&b, 0);
        b.push_back(0x04);
        b.push_back(0x04);
        b.push_back(l->kind);
        app32(&b, 0);
    }
    for (const LogicalPlan* l : logicals) {
        app16(&b, static_cast<uint32_t>(2 * l->name.size()));
        app_u16s(&b, l->name);
    }
    for (const ColPlan* c : order) {
        if (!is_long_value(c->type)) continue;
        for (const auto& [num, maps] : t.lv_maps) {
            // lv_maps is in column-number order while this block follows the listing order, hence
            // the search.
            if (num != c->number) continue;
            app16(&b, num);
            app32(&b, maps.first);
            app32(&b, maps.second);
        }
    }
    // Ends the list of long-value maps; a table without Memo or Ole columns has just this mark.
    app16(&b, 0xFFFF);
    // Known only once everything is appended. Past kMaxTdefLen the free count below would wrap,
    // but build_image rejects such a definition before copying it.
    put32(&b[8], static_cast<uint32_t>(b.size()));
    put16(&b[2], kPageSize - static_cast<uint32_t>(b.size()) - 8);
    return b;
}

// One row: values by column number (nullopt = NULL); a Bool's value is its mask bit.
Bytes encode_row(const TablePlan& t, const std::vector<std::optional<Bytes>>& v) {
    // v needs one element per column. For the catalog row of a table named "Users", 2 bytes of
    // count and 30 of fixed values put the name at 32..41. The end offset is 42, and with 11 var
    // offsets, their count and 3 mask bytes the row has 71 bytes.
    const uint32_t n = static_cast<uint32_t>(t.cols.size());
    Bytes r;
    app16(&r, n);
    // The fixed area has its full size in each row; a NULL there leaves zeros and is told apart by
    // the mask alone.
    r.resize(2 + t.fixed_area(), 0);
    Bytes mask((n + 7) / 8, 0);
    std::vector<uint32_t> var_offsets;
    for (const auto& c : t.cols) {
        const auto& val = v[c.number];
        // A set bit means that a value is present. For a Bool, true is therefore passed as any
        // value and false as nullopt.
        if (val) mask[c.number / 8] = static_cast<uint8_t>(mask[c.number / 8] | (1u << (c.number % 8)));
        if (c.fixed() && val && c.type != uint8_t(ColType::Bool))
            std::memcpy(&r[2 + c.fixed_offset], val->data(), std::min<size_t>(val->size(), c.length));
    }
    const uint16_t nvar = t.var_count();
    if (nvar > 0) {
        std::vector<const ColPlan*> vars(nvar);
        for (const auto& c : t.cols)
            if (!c.fixed()) vars[c.var_index] = &c;
        for (const ColPlan* c : vars) {
            // Offsets count from the start of the row. A NULL adds no bytes, so it shares its
            // offset with the next column; an empty value looks the same apart from its mask bit.
            var_offsets.push_back(static_cast<uint32_t>(r.size()));
            if (const auto& val = v[c->number]) r.insert(r.end(), val->begin(), val->end());
        }
        app16(&r, static_cast<uint32_t>(r.size()));   // end of the var data
        // Stored last column first, right after the end offset, so the length of a value is the
        // difference between two neighbouring offsets.
        for (size_t j = var_offsets.size(); j-- > 0;) app16(&r, var_offsets[j]);
        app16(&r, nvar);
    }
    r.insert(r.end(), mask.begin(), mask.end());
    return r;
}

Bytes le32(uint32_t v) {
    Bytes b(4);
    put32(b.data(), v);
    return b;
}
Bytes le16(uint32_t v) {
    Bytes b(2);
    put16(b.data(), v);
    return b;
}
Bytes le_double(double d) {
    Bytes b(8);
    std::memcpy(b.data(), &d, 8);
    return b;
}
Bytes ucs2(const std::u16string& s) {
    Bytes b;
    app_u16s(&b, s);
    return b;
}

// Big-endian with the sign bit flipped, so comparing bytes gives the signed numeric order. 2
// becomes 7F 80 00 00 02, and 0x0F000001 becomes 7F 8F 00 00 01, which sorts after it.
Bytes long_key(uint32_t v) {
    return {0x7F, static_cast<uint8_t>((v >> 24) ^ 0x80), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}
// High byte first, unlike the little-endian pointers in definitions. It closes an index entry, so
// entries with equal keys would sort by page and row.
void append_rowptr_be(Bytes* e, uint32_t page, uint32_t row) {
    e->push_back(static_cast<uint8_t>(page >> 16));
    e->push_back(static_cast<uint8_t>(page >> 8));
    e->push_back(static_cast<uint8_t>(page));
    e->push_back(static_cast<uint8_t>(row));
}

void rc4(const uint8_t* key, size_t keylen, uint8_t* data, size_t n) {
    // The state is set up afresh on each call, and the key stream is XORed in, so a second call
    // with the same key restores the data. keylen must not be 0.
    std::array<uint8_t, 256> s{};
    for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[i % keylen]) & 0xFF;
        std::swap(s[i], s[j]);
    }
    for (size_t k = 0, i = 0, j = 0; k < n; ++k) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        data[k] ^= s[(s[i] + s[j]) & 0xFF];
    }
}

void header_page(uint8_t* p, const std::u16string& password, double created) {
    // The order matters: fields between 0x18 and 0x97 are first set in plain form, then masked
    // together by rc4, and the bytes from 0x98 on are written afterwards so that they stay
    // readable.
    std::memset(p, 0, kPageSize);
    static const uint8_t start[] = {0x00, 0x01, 0x00, 0x00, 'S', 't', 'a', 'n', 'd', 'a', 'r', 'd', ' ',
                                    'J',  'e',  't',  ' ',  'D', 'B', 0x00, 0x01, 0x00, 0x00, 0x00};
    std::memcpy(p, start, sizeof start);
    // What every Access-made Jet 4 file carries at the start of the masked region.
    static const uint8_t region_start[] = {0x00, 0x01, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                                           0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00};
    std::memcpy(p + 0x18, region_start, sizeof region_start);
    put16(p + 0x3C, 1252);   // code page
    put32(p + 0x3E, 0);      // database key: pages stored in clear
    uint8_t mask[4];
    // Whole days only: 36526.5 gives 36526, or 0x8EAE, so the mask is AE 8E 00 00. The first
    // character "A" is then stored as EF 8E, before the second masking by rc4.
    put32(mask, static_cast<uint32_t>(static_cast<int32_t>(created)));
    for (size_t i = 0; i < 40; ++i) {
        uint8_t v = 0;
        // Low byte first; positions past the password's end are zero before the mask. The 40 bytes
        // hold 20 characters, which is the limit build_image enforces.
        if (i / 2 < password.size()) v = static_cast<uint8_t>(password[i / 2] >> (8 * (i % 2)));
        p[0x42 + i] = v ^ mask[i % 4];
    }
    p[0x6A] = 0xA6;          // as in the Access 2000/2003 samples
    p[0x6B] = 0x11;
    put16(p + 0x6E, 1033);   // sort order "General", version 0 ("General legacy") at 0x71
    // Reading the password back needs this date for the mask, so the two must come from the same
    // value.
    std::memcpy(p + 0x72, &created, 8);
    static const uint8_t key[4] = {0xC7, 0xDA, 0x39, 0x6B};
    // Covers 0x18 to 0x97. A field in that range set after this call would stand unmasked among
    // masked ones.
    rc4(key, 4, p + 0x18, 128);
    static const uint8_t tail[] = {0x54, 0x06, 0x00, 0x00, '4', '.', '0', 0x00};
    std::memcpy(p + 0x98, tail, sizeof tail);
    p[0xE00] = 0x01;
    p[0xE01] = 0x01;
    for (uint32_t o = 0xE02; o < kPageSize; o += 2) {
        p[o] = 0x00;
        p[o + 1] = 0x01;
    }
}

// The id of a user table is 0 until its definition page is known. type is 3 for containers, 2 for
// the database object and 1 for tables.
struct CatalogRow {
    uint32_t id, parent;
    std::u16string name;
    int16_t type;
    uint32_t flags;
};

}  // namespace

// Works in passes: plan the tables, number the pages, sort the catalog entries, then encode.
// Contents refer to each other by page number, so nothing is encoded for good until all pages are
// numbered. *out is assigned only at the end and keeps its old content on failure.
bool build_image(const std::u16string& password, const std::vector<NewTable>& tables, double created,
                 std::vector<uint8_t>* out, std::string* err) {
    if (password.size() > 20) return fail(err, "the database password is longer than 20 characters");
    // Zero bytes fill the rest of the password field, so a NUL inside could not be told from the
    // end.
    if (password.find(u'\0') != std::u16string::npos) return fail(err, "the database password holds a NUL character");
    // Written as a negated range so that NaN, for which each comparison is false, is refused too.
    // The range also keeps the conversion to int32_t in header_page valid.
    if (!(created >= 1.0 && created < 2958466.0))   // 1899-12-31 .. 9999-12-31
        return fail(err, "the creation date is out of range");
    if (tables.size() > kMaxTables) return fail(err, "too many tables");

    // The order fixes the definition pages 2 to 5, and sys[0] must stay the catalog table.
    std::vector<TablePlan> sys = {msys_objects(), msys_aces(), msys_queries(), msys_relationships()};
    for (auto& t : sys) finish(&t);
    std::vector<TablePlan> user(tables.size());
    for (size_t i = 0; i < tables.size(); ++i) {
        if (!user_table(tables[i], &user[i], err)) return false;
        for (const auto& s : sys)
            if (same_name(s.name, user[i].name))
                return fail(err, "table name \"" + tables[i].name + "\" is taken by a system table");
        for (size_t j = 0; j < i; ++j)
            if (same_name(user[j].name, user[i].name))
                return fail(err, "two tables are named \"" + tables[i].name + "\"");
    }

    // Page numbers. System tables: definitions on 2..5, then for each its holder page and index roots.
    uint32_t next = 2;
    // next hands out each page number once; its final value is the number of pages in the file.
    for (auto& t : sys) t.tdef = next++;
    // The rows numbered here must match the order in which build_image later collects the maps:
    // owned, free, a pair per Memo or Ole column, one per index. MSysObjects gets holder page 6,
    // rows 0 and 1, then 2 to 15 for seven long-value columns, then 16 and 17 for the indexes with
    // roots 7 and 8.
    auto place_maps = [](TablePlan* t, uint32_t* next_page) {
        t->holder = (*next_page)++;
        uint32_t row = 0;
        t->owned = rowptr(t->holder, row++);
        t->free_map = rowptr(t->holder, row++);
        t->lv_maps.clear();
        for (const auto& c : t->cols)
            if (is_long_value(c.type)) {
                uint32_t o = rowptr(t->holder, row++);
                uint32_t f = rowptr(t->holder, row++);
                t->lv_maps.push_back({c.number, {o, f}});
            }
        for (auto& r : t->reals) {
            r.map = rowptr(t->holder, row++);
            r.root = (*next_page)++;
        }
        t->holder_rows = row;
    };
    for (auto& t : sys) place_maps(&t, &next);

    // The catalog: containers, the database object, the system tables, then the caller's tables.
    TablePlan& objects = sys[0];
    std::vector<CatalogRow> catalog = {
        {kIdTablesContainer, kIdRoot, u"Tables", 3, kFlagSystem},
        {kIdDatabasesContainer, kIdRoot, u"Databases", 3, kFlagSystem},
        {kIdRelationshipsContainer, kIdRoot, u"Relationships", 3, kFlagSystem},
        {kIdMSysDb, kIdDatabasesContainer, u"MSysDb", 2, kFlagSystem},
    };
    for (const auto& t : sys) catalog.push_back({t.tdef, kIdTablesContainer, t.name, 1, kFlagSystem});
    // Four fixed objects and four system tables come first, so this is 8. User table i is catalog
    // row 8 + i.
    const size_t first_user_row = catalog.size();
    for (const auto& t : user) catalog.push_back({0, kIdTablesContainer, t.name, 1, 0});

    std::vector<Bytes> cat_rows;
    auto catalog_row = [&](const CatalogRow& c) {
        // Positions not set below, such as Owner at 6, stay NULL.
        std::vector<std::optional<Bytes>> v(objects.cols.size());
        v[0] = le32(c.id);
        v[1] = le32(c.parent);
        v[2] = ucs2(c.name);
        v[3] = le16(static_cast<uint16_t>(c.type));
        v[4] = le_double(created);
        v[5] = le_double(created);
        v[7] = le32(c.flags);
        return encode_row(objects, v);
    };
    // Row sizes do not depend on the Id, so the catalog pages can be counted before the Ids are known.
    std::vector<std::vector<size_t>> cat_page_rows(1);
    {
        std::vector<Bytes> on_page;
        for (size_t i = 0; i < catalog.size(); ++i) {
            Bytes r = catalog_row(catalog[i]);
            on_page.push_back(r);
            // A full page, or the 256th row, starts a new page with this row; the row number has
            // just one byte in a row pointer. A name of 64 characters makes a row of 189 bytes, so
            // a row fits an empty page in any case.
            if (data_page_need(on_page) > kPageSize || on_page.size() > 255) {
                on_page = {r};
                cat_page_rows.emplace_back();
            }
            cat_page_rows.back().push_back(i);
        }
    }
    // These pages come before the user tables, whose numbers therefore depend on how many catalog
    // pages there are.
    for (size_t k = 0; k < cat_page_rows.size(); ++k) objects.data_pages.push_back(next++);

    for (size_t i = 0; i < user.size(); ++i) {
        TablePlan& t = user[i];
        t.tdef = next++;
        place_maps(&t, &next);
        // Each map takes 71 bytes with its slot, so 57 fit. With 32 indexes and the table's own
        // two maps, 23 rows are left, enough for 11 Memo or Ole columns.
        if (t.holder_rows * (kUsageRowLen + 2) + kDataHeader > kPageSize)
            return fail(err, "table \"" + tables[i].name + "\" has too many indexes and Memo/OLE columns");
        // Replaces the 0 set earlier; it must happen before the index entries and the final rows
        // are built.
        catalog[first_user_row + i].id = t.tdef;
    }
    const uint32_t page_count = next;

    // Catalog rows and the two catalog indexes.
    objects.row_count = static_cast<uint32_t>(catalog.size());
    // Page and slot of each catalog row. The slot is its place in cat_page_rows, the same order in
    // which the rows are handed to data_page at the end.
    std::vector<std::pair<uint32_t, uint32_t>> where(catalog.size());
    for (size_t k = 0; k < cat_page_rows.size(); ++k)
        for (size_t s = 0; s < cat_page_rows[k].size(); ++s)
            where[cat_page_rows[k][s]] = {objects.data_pages[k], static_cast<uint32_t>(s)};
    for (size_t i = 0; i < catalog.size(); ++i) {
        // The parent comes first in the key, so all objects of one container stand together,
        // sorted by name.
        Bytes by_name = long_key(catalog[i].parent);
        Bytes name_key;
        if (!text_key_general_legacy(catalog[i].name, &name_key))
            return fail(err, "a table name cannot be sorted by the catalog index");
        by_name.insert(by_name.end(), name_key.begin(), name_key.end());
        append_rowptr_be(&by_name, where[i].first, where[i].second);
        objects.reals[0].entries.push_back(by_name);
        Bytes by_id = long_key(catalog[i].id);
        append_rowptr_be(&by_id, where[i].first, where[i].second);
        objects.reals[1].entries.push_back(by_id);
    }
    for (auto& r : objects.reals) {
        // Plain byte order, which is what the keys are made for and what leaf_page expects.
        std::sort(r.entries.begin(), r.entries.end());
        // Each entry counts as unique: Ids differ, and no two objects under one parent share a
        // name.
        r.unique_count = static_cast<uint32_t>(r.entries.size());
        size_t used = 0;
        for (const auto& e : r.entries) used += e.size();
        // The root leaf must hold everything, as no further index pages are made. The Id index
        // alone takes 9 bytes a row, so more than 401 catalog rows cannot fit.
        if (used > kIndexEntrySpace) return fail(err, "too many tables for a new database");
    }

    // Global map: a set bit is a free page; every page of the file is in use.
    const uint32_t map_bytes = 64 * ((page_count + 511) / 512);
    // Both map rows, their slots and the page header must fit on page 1. That allows 62 blocks, or
    // 31744 pages.
    if (5 + map_bytes + 2 + kUsageRowLen + 2 + kDataHeader + 2 > kPageSize) return fail(err, "too many tables");
    std::vector<uint32_t> free_pages;
    // Numbers past the end of the file but inside the map are marked free, so the bitmap's last
    // block is fully described.
    for (uint32_t p = page_count; p < map_bytes * 8; ++p) free_pages.push_back(p);

    Bytes img(static_cast<size_t>(page_count) * kPageSize, 0);
    auto page = [&](uint32_t n) { return img.data() + static_cast<size_t>(n) * kPageSize; };
    header_page(page(0), password, created);
    // The size test above already covers both rows, so the result is not looked at. The second row
    // is left all zero.
    data_page(page(1), 1, {usage_row(free_pages, map_bytes), Bytes(kUsageRowLen, 0)});

    // Pointers into sys and user, so neither vector may grow from here on.
    std::vector<TablePlan*> all;
    for (auto& t : sys) all.push_back(&t);
    for (auto& t : user) all.push_back(&t);
    for (size_t i = 0; i < all.size(); ++i) {
        TablePlan& t = *all[i];
        Bytes def = tdef_bytes(t);
        // Tested before the copy, which would otherwise run into the following page.
        if (def.size() > kMaxTdefLen) {
            const std::string name = i >= sys.size() ? tables[i - sys.size()].name : std::string("MSys");
            return fail(err, "the definition of table \"" + name + "\" does not fit on one page");
        }
        std::memcpy(page(t.tdef), def.data(), def.size());
        std::vector<Bytes> maps;
        // For the catalog both maps list the same pages; for other tables both are empty.
        maps.push_back(usage_row(t.data_pages));   // owned pages
        maps.push_back(usage_row(t.data_pages));   // pages with room
        for (size_t k = 0; k < t.lv_maps.size(); ++k) {
            maps.push_back(usage_row({}));
            maps.push_back(usage_row({}));
        }
        // Each index owns just its root page. This row must be the one that place_maps put in
        // r.map.
        for (const auto& r : t.reals) maps.push_back(usage_row({r.root}));
        // Holder pages carry 0 as their owner, while the catalog's data pages below carry its
        // definition page.
        if (!data_page(page(t.holder), 0, maps)) return fail(err, "usage maps do not fit their page");
        for (const auto& r : t.reals)
            if (!leaf_page(page(r.root), t.tdef, r.entries)) return fail(err, "too many tables for a new database");
    }
    for (size_t k = 0; k < cat_page_rows.size(); ++k) {
        std::vector<Bytes> rows;
        // Encoded again, now with the final Ids. An Id has a fixed size, so the rows still fit the
        // pages chosen earlier.
        for (size_t i : cat_page_rows[k]) rows.push_back(catalog_row(catalog[i]));
        if (!data_page(page(objects.data_pages[k]), objects.tdef, rows)) return fail(err, "catalog rows do not fit");
    }
    *out = std::move(img);
    return true;
}

}  // namespace jet::create
