/*
 * Turns column values into byte strings whose plain byte order is the index order, and keeps them
 * in a tree of pages. A change runs from encode_key through make_entry to ix_insert or ix_remove,
 * which descend from the root to a leaf, edit it and walk back up to correct the parents. A parent
 * holds, beside a child's page number, the last entry below that child; for its final child this
 * may be unknown. Pages are parsed once, shared through the pager as read-only objects, and copied
 * or moved out before an edit. Lookups use the same parsed pages and follow the links between
 * leaves.
 */
#include "storage/index.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "storage/pages.h"
#include "storage/usage_map.h"

namespace jet::storage {

// ============================================================ keys

namespace {

// First byte of a key part. Ascending nulls (0x00) sort before values (0x7F); descending values
// (0x80) sort before nulls (0xFF), so the null position is reversed along with the rest.
constexpr uint8_t kAscFlag = 0x7F, kDescFlag = 0x80, kAscNull = 0x00, kDescNull = 0xFF;

// General legacy (Access 2000-2007) codes for printable ASCII, 0x20..0x7E.
// Empty: an "unprintable" character with the code in kUnprintable.
struct Code {
    // Number of bytes of b in use. It stays 0 for characters without an entry in the table.
    uint8_t n;
    uint8_t b[2];
};
// Fills the table on the first call and returns the same one later. Its 0x7F places are indexed by
// the character itself, so callers must check the range first. Apostrophe and hyphen have no
// entry; text_key handles them before it looks here.
const Code* ascii_codes() {
    static Code t[0x7F];
    static bool init = false;
    if (init) return t;
    auto set = [](char c, std::initializer_list<uint8_t> bytes) {
        Code& x = t[static_cast<unsigned char>(c)];
        x.n = 0;
        for (uint8_t b : bytes) x.b[x.n++] = b;
    };
    set(' ', {0x07});
    set('!', {0x09});
    set('"', {0x0A});
    set('#', {0x0C});
    set('$', {0x0E});
    set('%', {0x10});
    set('&', {0x12});
    set('(', {0x14});
    set(')', {0x16});
    set('*', {0x18});
    set(',', {0x1A});
    set('.', {0x1C});
    set('/', {0x1E});
    set(':', {0x20});
    set(';', {0x22});
    set('?', {0x24});
    set('@', {0x26});
    set('[', {0x27});
    set('\\', {0x29});
    set(']', {0x2A});
    set('+', {0x2C});
    set('<', {0x2E});
    set('=', {0x30});
    set('>', {0x32});
    set('^', {0x2B, 0x02});
    set('_', {0x2B, 0x03});
    set('`', {0x2B, 0x07});
    set('{', {0x2B, 0x09});
    set('|', {0x2B, 0x0B});
    set('}', {0x2B, 0x0D});
    set('~', {0x2B, 0x0F});
    // Digits are two apart: '3' gets 0x36 + 6 = 0x3C, and '9' gets 0x48, just below the 0x4A of
    // 'A', so digits sort before letters.
    for (int d = 0; d < 10; ++d) set(static_cast<char>('0' + d), {static_cast<uint8_t>(0x36 + 2 * d)});
    static const uint8_t letters[26] = {0x4A, 0x4C, 0x4D, 0x4F, 0x51, 0x53, 0x55, 0x57, 0x59, 0x5B, 0x5C, 0x5E, 0x60,
                                        0x62, 0x64, 0x66, 0x68, 0x69, 0x6B, 0x6D, 0x6F, 0x71, 0x73, 0x75, 0x76, 0x78};
    // Both cases share one code, so "Abc" and "ABC" give the same key, and a lookup by key cannot
    // tell them apart.
    for (int i = 0; i < 26; ++i) {
        set(static_cast<char>('A' + i), {letters[i]});
        set(static_cast<char>('a' + i), {letters[i]});
    }
    init = true;
    return t;
}

// Appends flag, character codes, 0x01, optional position groups and a closing 0x00. Ascending "AB"
// becomes 7F 4A 4C 01 00; descending it becomes 80 B5 B3 FE FF 00. Nothing is added to *out unless
// the whole text can be encoded.
bool text_key(std::u16string s, bool asc, Bytes* out, std::string* why) {
    // The cut to 255 comes before the trimming, so spaces that end up last after the cut are
    // dropped too. "A" and "A  " give the same key.
    if (s.size() > 255) s.resize(255);
    while (!s.empty() && s.back() == u' ') s.pop_back();
    const Code* codes = ascii_codes();
    Bytes body;
    Bytes groups;
    uint32_t inline_chars = 0;
    for (char16_t c : s) {
        // These two characters do not take part in the main comparison. They are noted as position
        // groups after the codes, so "co-op" sorts right after "coop" and before "coops".
        if (c == u'\'' || c == u'-') {
            // The position counts characters already coded, not their bytes. In "co-op" two
            // precede the hyphen: 7 + 4 * 2 = 15, with the top bit 0x800F, so the group is 80 0F
            // 06 82.
            uint32_t off = (7 + 4 * inline_chars) | 0x8000;
            groups.push_back(static_cast<uint8_t>(off >> 8));
            groups.push_back(static_cast<uint8_t>(off));
            groups.push_back(0x06);
            groups.push_back(c == u'\'' ? 0x80 : 0x82);
            continue;
        }
        if (c < 0x20 || c > 0x7E) {
            if (why) *why = "text with characters outside printable ASCII cannot be indexed by this engine";
            return false;
        }
        const Code& k = codes[c];
        body.insert(body.end(), k.b, k.b + k.n);
        ++inline_chars;
    }
    // 0x01 is lower than any character code in the table, so a text sorts before its own
    // extensions: "AB" comes before "ABC".
    body.push_back(0x01);
    if (!groups.empty()) {
        body.push_back(0x01);
        body.push_back(0x01);
        body.push_back(0x01);
        body.insert(body.end(), groups.begin(), groups.end());
    }
    if (asc) {
        out->push_back(kAscFlag);
        out->insert(out->end(), body.begin(), body.end());
    } else {
        out->push_back(kDescFlag);
        // This zero is added before the inversion and becomes 0xFF. It makes a descending text
        // without groups sort after the same text with groups, the reverse of the ascending order.
        // The last 0x00 of the key is not inverted.
        body.push_back(0x00);
        for (uint8_t b : body) out->push_back(static_cast<uint8_t>(~b));
    }
    out->push_back(0x00);
    return true;
}

bool text_sort_ok(const ColumnDef& c, uint16_t db_lcid, uint8_t db_ver) {
    uint16_t lcid = c.text_lcid();
    uint8_t ver = c.text_sort_version();
    // A column without a sort order of its own takes the database's. Language and version are
    // replaced together, so they always come from the same source.
    if (lcid == 0) {
        lcid = db_lcid;
        ver = db_ver;
    }
    return lcid == 0x0409 && ver == 0;
}

}  // namespace

// One unsuitable column rejects the whole index, since a key needs a part for every column. The
// types accepted here must match those encode_key_part can encode, or a later write would fail
// there.
bool index_supported(const TableDef& td, const RealIndexDef& ix, uint16_t db_lcid, uint8_t db_ver,
                     std::string* why) {
    if (ix.cols.empty()) {
        if (why) *why = "index without columns";
        return false;
    }
    for (const auto& ic : ix.cols) {
        const ColumnDef* c = td.by_number(ic.number);
        if (!c) {
            if (why) *why = "index on an unknown column";
            return false;
        }
        auto t = static_cast<ColType>(c->type);
        if (t == ColType::Long || t == ColType::Int || t == ColType::Byte || t == ColType::Double ||
            t == ColType::DateTime)
            continue;
        if (t == ColType::Text) {
            if (text_sort_ok(*c, db_lcid, db_ver)) continue;
            if (why) *why = "text index on column " + utf16_to_utf8(c->name) + " uses a sort order other than General (legacy, 1033)";
            return false;
        }
        if (why) *why = "index on column " + utf16_to_utf8(c->name) + " of a type this engine does not index";
        return false;
    }
    return true;
}

// Appends one column's part to *out: a flag byte and then bytes that compare as the values do. For
// a descending column the value bytes are inverted, which reverses their order.
bool encode_key_part(const ColumnDef& c, bool asc, const Value& v, Bytes* out, std::string* why) {
    // A null is the flag byte alone, with no value bytes after it.
    if (v.is_null()) {
        out->push_back(asc ? kAscNull : kDescNull);
        return true;
    }
    auto t = static_cast<ColType>(c.type);
    Bytes val;
    if (t == ColType::Long || t == ColType::Int || t == ColType::Byte) {
        if (v.kind != Value::Kind::Int) {
            if (why) *why = "key value of the wrong kind";
            return false;
        }
        // The high byte goes first and the sign bit is flipped, so negatives sort below positives:
        // -1 gives 7F FF FF FF and 0 gives 80 00 00 00. With its flag, an ascending 5 is 7F 80 00
        // 00 05, and a descending one 80 7F FF FF FA. The cast keeps 32 bits, so the value must
        // already be in range.
        if (t == ColType::Long) {
            auto x = static_cast<uint32_t>(static_cast<int32_t>(v.i));
            put32be(val, x);
            val[0] ^= 0x80;
        } else if (t == ColType::Int) {
            // The same flip on two bytes: -1 becomes 7F FF and 0 becomes 80 00.
            auto x = static_cast<uint16_t>(static_cast<int16_t>(v.i));
            val.push_back(static_cast<uint8_t>((x >> 8) ^ 0x80));
            val.push_back(static_cast<uint8_t>(x));
        } else {
            // One byte without a sign flip, as the value is treated as unsigned.
            val.push_back(static_cast<uint8_t>(v.i));
        }
        out->push_back(asc ? kAscFlag : kDescFlag);
        for (uint8_t b : val) out->push_back(asc ? b : static_cast<uint8_t>(~b));
        return true;
    }
    if (t == ColType::Double || t == ColType::DateTime) {
        if (v.kind != Value::Kind::Real) {
            if (why) *why = "key value of the wrong kind";
            return false;
        }
        uint64_t u;
        std::memcpy(&u, &v.d, sizeof u);
        for (int i = 7; i >= 0; --i) val.push_back(static_cast<uint8_t>(u >> (8 * i)));
        // Positive doubles already compare as their bits do and only need the sign bit set: 1.0
        // starts with BF F0. Negative ones grow with their magnitude, so all bits are inverted:
        // -1.0 starts with 40 0F and -2.0 with 3F FF, which puts -2.0 first.
        if (val[0] & 0x80) {
            for (auto& b : val) b = static_cast<uint8_t>(~b);
        } else {
            val[0] ^= 0x80;
        }
        out->push_back(asc ? kAscFlag : kDescFlag);
        for (uint8_t b : val) out->push_back(asc ? b : static_cast<uint8_t>(~b));
        return true;
    }
    if (t == ColType::Text) {
        if (v.kind != Value::Kind::Text) {
            if (why) *why = "key value of the wrong kind";
            return false;
        }
        return text_key(v.text, asc, out, why);
    }
    if (why) *why = "column type not indexable by this engine";
    return false;
}

// Joins the parts in index column order, so the first column decides and later ones break ties.
// by_def must have a value for each entry of td.columns. On failure *key may hold the parts built
// so far and must not be used.
bool encode_key(const TableDef& td, const RealIndexDef& ix, const std::vector<Value>& by_def, Bytes* key,
                bool* all_null, std::string* why) {
    key->clear();
    *all_null = true;
    for (const auto& ic : ix.cols) {
        // Index columns are named by number, while by_def goes by position in td.columns, so the
        // number is looked up first.
        size_t pos = 0;
        while (pos < td.columns.size() && td.columns[pos].number != ic.number) ++pos;
        if (pos == td.columns.size()) {
            if (why) *why = "index on an unknown column";
            return false;
        }
        const Value& v = by_def[pos];
        if (!v.is_null()) *all_null = false;
        if (!encode_key_part(td.columns[pos], ic.ascending, v, key, why)) return false;
    }
    return true;
}

// The row id goes last with its high byte first: 0x00012303 adds 00 01 23 03. Equal keys then sort
// by row id, and entries of different rows stay distinct.
Bytes make_entry(const Bytes& key, uint32_t rowid) {
    Bytes e = key;
    put32be(e, rowid);
    return e;
}

// ============================================================ pages

namespace {

bool damaged(std::string* err, uint32_t page, const std::string& what) {
    return fail(err, "damaged index page " + std::to_string(page) + ": " + what);
}

}  // namespace

namespace {
bool ix_parse(Pager& pg, uint32_t page, uint32_t tdef, IxPage* out, std::string* err);
}  // namespace

// Parsed pages are kept beside the page cache until the page changes.
bool ix_shared(Pager& pg, uint32_t page, uint32_t tdef, std::shared_ptr<const IxPage>* out, std::string* err) {
    // A page parsed before is reused, but the table number at offset 4 is still compared, because
    // the kept form does not record which table it was parsed for.
    auto d = std::static_pointer_cast<const IxPage>(pg.derived(page));
    if (d) {
        const uint8_t* p = pg.get(page, err);
        if (!p) return false;
        if (rd32(p + 4) != tdef) return damaged(err, page, "belongs to another table");
        *out = std::move(d);
        return true;
    }
    // The new object is handed to the pager only after parsing succeeds, so a damaged page is
    // reported again at the next request and not kept half read.
    auto fresh = std::make_shared<IxPage>();
    if (!ix_parse(pg, page, tdef, fresh.get(), err)) return false;
    pg.set_derived(page, fresh);
    *out = std::move(fresh);
    return true;
}

// Gives the caller a copy to change freely; the object from ix_shared is shared and has to stay as
// it is.
bool ix_read(Pager& pg, uint32_t page, uint32_t tdef, IxPage* out, std::string* err) {
    std::shared_ptr<const IxPage> sp;
    if (!ix_shared(pg, page, tdef, &sp, err)) return false;
    *out = *sp;
    return true;
}

namespace {

bool ix_parse(Pager& pg, uint32_t page, uint32_t tdef, IxPage* out, std::string* err) {
    *out = IxPage{};
    out->pg = page;
    const uint8_t* p = pg.get(page, err);
    if (!p) return false;
    if (p[0] != kPageIndexLeaf && p[0] != kPageIndexNode) return damaged(err, page, "not an index page");
    if (rd32(p + 4) != tdef) return damaged(err, page, "belongs to another table");
    out->leaf = p[0] == kPageIndexLeaf;
    out->free_field = rd16(p + 2);
    out->prev = rd32(p + 12);
    out->next = rd32(p + 16);
    out->tail = out->leaf ? 0 : rd32(p + 20);
    out->prefix = rd16(p + 24);
    uint32_t pfx = out->prefix;
    // The prefix length comes from the file and is used below to slice the first entry, so it is
    // bounded before use.
    if (pfx > kIxSpace) return damaged(err, page, "bad prefix length");
    // A set bit marks where an entry ends, counted from the start of the entry area. Entries of 9
    // and 14 stored bytes set bits 9 and 23: bit 1 of mask byte 1 and bit 7 of mask byte 2.
    const uint8_t* mask = p + 0x1B;
    const uint8_t* ent = p + kIxEntries;
    uint32_t start = 0;
    Bytes first;
    // At least one key byte and the four of the row id; a node entry has four more for the child
    // page.
    uint32_t min_len = out->leaf ? 5 : 9;
    out->ents.reserve(128);
    for (uint32_t i = 0; i < kIxEntries - 0x1B; ++i) {
        uint8_t m = mask[i];
        if (!m) continue;
        for (uint32_t k = 0; k < 8; ++k) {
            if (!(m & (1u << k))) continue;
            uint32_t end = i * 8 + k;
            // Bits are visited in rising order, so the second test can only fail for bit 0, which
            // would mean an empty entry.
            if (end > kIxSpace || end <= start) return damaged(err, page, "bad entry mask");
            Bytes e;
            // The first entry is stored whole and supplies the prefix that later entries leave
            // out. They are put together again here, so code above this level sees complete
            // entries.
            if (first.empty()) {
                e.assign(ent + start, ent + end);
                if (e.size() < pfx) return damaged(err, page, "first entry shorter than the prefix");
                first = e;
            } else {
                e.reserve(pfx + (end - start));
                e.assign(first.begin(), first.begin() + pfx);
                e.insert(e.end(), ent + start, ent + end);
            }
            // Has to come before the child number is read from the last four bytes, which would
            // otherwise start ahead of the buffer.
            if (e.size() < min_len) return damaged(err, page, "entry too short");
            start = end;
            if (out->leaf) {
                // Strict order also excludes duplicates. The binary searches on leaves depend on
                // it.
                if (!out->ents.empty() && !(out->ents.back() < e)) return damaged(err, page, "entries out of order");
                out->ents.push_back(std::move(e));
            } else {
                IxKid kid;
                // The last four bytes are the child page, high byte first; what remains is the
                // last entry found below that child.
                kid.child = rd32be(e.data() + e.size() - 4);
                e.resize(e.size() - 4);
                if (!out->kids.empty() && !(out->kids.back().e < e)) return damaged(err, page, "entries out of order");
                kid.e = std::move(e);
                kid.known = true;
                out->kids.push_back(std::move(kid));
            }
        }
    }
    out->used = start;
    if (!out->leaf) {
        // The tail child is stored in the page head without a key, so its key is marked unknown. A
        // leaf may be empty, as in an index without rows, but a node must lead somewhere.
        if (out->tail) out->kids.push_back(IxKid{{}, false, out->tail});
        if (out->kids.empty()) return damaged(err, page, "node page without children");
    }
    return true;
}

// Byte j of item i as stored: the entry, then a node's child page number.
uint8_t stored_byte(const IxPage& p, size_t i, size_t j) {
    if (p.leaf) return p.ents[i][j];
    const Bytes& e = p.kids[i].e;
    if (j < e.size()) return e[j];
    // Past the entry come the four child bytes: the first takes a shift of 24, the last a shift of
    // 0.
    return static_cast<uint8_t>(p.kids[i].child >> (8 * (3 - (j - e.size()))));
}

uint32_t stored_len(const IxPage& p, size_t i) {
    return static_cast<uint32_t>(p.leaf ? p.ents[i].size() : p.kids[i].e.size() + 4);
}

size_t stored_count(const IxPage& p) {
    if (p.leaf) return p.ents.size();
    // The last child goes into the page head and is not counted, so five children give four stored
    // items. A lone child is the exception and is stored as an item.
    return p.kids.size() <= 1 ? p.kids.size() : p.kids.size() - 1;
}

// The stored items [s, e) of a page, `total` bytes long, the shortest `min_len`:
// the prefix to write (0 whenever they fit without) and the bytes they then take.
// In sorted entries the prefix shared by the first and the last is shared by all.
void pack(const IxPage& p, size_t s, size_t e, uint32_t total, uint32_t min_len, uint32_t* prefix, uint32_t* used) {
    *prefix = 0;
    *used = total;
    if (total <= kIxSpace || e - s < 2) return;
    // The prefix stays at least one byte shorter than the shortest item. An item with no bytes
    // left would end where the one before it ends, and the mask could not show it. The first item
    // keeps its prefix: with 5 shared bytes and 100 items, 5 * 99 = 495 bytes are saved.
    size_t c = 0;
    size_t most = std::min<size_t>(min_len - 1, std::min(stored_len(p, s), stored_len(p, e - 1)));
    while (c < most && stored_byte(p, s, c) == stored_byte(p, e - 1, c)) ++c;
    *prefix = static_cast<uint32_t>(c);
    *used = total - static_cast<uint32_t>(c * (e - s - 1));
}

// Computes what ix_write will use, so fits and the writer cannot disagree. A page without items
// gives 0 for both results.
void layout(const IxPage& p, uint32_t* prefix, uint32_t* used) {
    size_t n = stored_count(p);
    uint32_t total = 0, min_len = UINT32_MAX;
    for (size_t i = 0; i < n; ++i) {
        total += stored_len(p, i);
        min_len = std::min(min_len, stored_len(p, i));
    }
    pack(p, 0, n, total, min_len, prefix, used);
}

bool fits(const IxPage& p) {
    uint32_t pfx, used;
    layout(p, &pfx, &used);
    return used <= kIxSpace;
}

// The packed sizes of the two parts a cut before item k leaves: the items
// before k, and the items from k on, each on a page of its own. A node part
// stores every child but its last (the tail), or its lone child; so a node is
// cut with at least two children on the right, whose tail stays unknown.
class Cuts {
public:
    // Running sums give the length of a range by one subtraction: items of 10, 12 and 9 bytes
    // yield 0, 10, 22, 31. The two minimum arrays hold the shortest item before and from a
    // position. The page is held by reference, so the object is out of date once the page changes.
    explicit Cuts(const IxPage& p) : p_(p), n_(p.leaf ? p.ents.size() : p.kids.size()) {
        size_t m = p.leaf ? n_ : n_ - 1;   // items that a part may store
        sum_.assign(m + 1, 0);
        pre_min_.assign(m + 1, UINT32_MAX);
        suf_min_.assign(m + 1, UINT32_MAX);
        for (size_t i = 0; i < m; ++i) {
            sum_[i + 1] = sum_[i] + stored_len(p, i);
            pre_min_[i + 1] = std::min(pre_min_[i], stored_len(p, i));
        }
        for (size_t i = m; i-- > 0;) suf_min_[i] = std::min(suf_min_[i + 1], stored_len(p, i));
    }
    size_t count() const { return n_; }
    // Cuts that leave both parts non-empty (and a node's right part two children).
    size_t first_cut() const { return 1; }
    // Needs two entries in a leaf or three children in a node; with fewer, the range is empty or
    // the subtraction wraps. split checks this first.
    size_t last_cut() const { return p_.leaf ? n_ - 1 : n_ - 2; }
    uint32_t head(size_t k) const {
        // The left part of a node stores one child fewer than it has, as its last becomes the
        // tail; with k = 1 the lone child is stored.
        size_t e = p_.leaf ? k : std::max<size_t>(k - 1, 1);
        return size(0, e, pre_min_[e]);
    }
    uint32_t tail(size_t k) const { return size(k, sum_.size() - 1, suf_min_[k]); }

private:
    uint32_t size(size_t s, size_t e, uint32_t min_len) const {
        uint32_t pfx, used;
        pack(p_, s, e, sum_[e] - sum_[s], min_len, &pfx, &used);
        return used;
    }
    const IxPage& p_;
    size_t n_;
    std::vector<uint32_t> sum_, pre_min_, suf_min_;
};

// Finds the last entry below a page by following last children, and stops early at a node that
// knows the key of its last child. The depth limit ends the walk when damaged pages form a loop.
bool subtree_max(Pager& pg, uint32_t tdef, uint32_t page, Bytes* out, std::string* err) {
    for (int depth = 0; depth < 32; ++depth) {
        std::shared_ptr<const IxPage> p;
        if (!ix_shared(pg, page, tdef, &p, err)) return false;
        if (p->leaf) {
            if (p->ents.empty()) return damaged(err, page, "empty leaf below a node");
            *out = p->ents.back();
            return true;
        }
        if (p->kids.back().known) {
            *out = p->kids.back().e;
            return true;
        }
        page = p->kids.back().child;
    }
    return damaged(err, page, "index tree too deep");
}

// Every child but the last must carry its key; a lone child is stored as an entry.
bool normalize(Pager& pg, uint32_t tdef, IxPage& p, std::string* err) {
    if (p.leaf) return true;
    for (size_t i = 0; i < p.kids.size(); ++i) {
        // The last of several children may stay unknown, because its key is not written. Looking
        // it up would cost extra page reads.
        bool need = i + 1 < p.kids.size() || p.kids.size() == 1;
        if (need && !p.kids[i].known) {
            if (!subtree_max(pg, tdef, p.kids[i].child, &p.kids[i].e, err)) return false;
            p.kids[i].known = true;
        }
    }
    return true;
}

// Writes p to its page and keeps it as the page's parsed form: p is left empty.
bool ix_write(Pager& pg, uint32_t tdef, IxPage& p, std::string* err) {
    // Keys have to be filled in before the layout is measured, since they count towards the stored
    // lengths.
    if (!normalize(pg, tdef, p, err)) return false;
    uint32_t pfx, used;
    layout(p, &pfx, &used);
    // Checked before the page is opened for change, so entries that do not fit leave its bytes
    // alone.
    if (used > kIxSpace) return damaged(err, p.pg, "internal: entries do not fit");
    uint8_t* w = pg.mut(p.pg, err);
    if (!w) return false;
    // Clears the old mask as well; a leftover bit would be read back as the end of an entry.
    std::memset(w, 0, kPageSize);
    w[0] = p.leaf ? kPageIndexLeaf : kPageIndexNode;
    w[1] = 0x01;
    wr16(w + 2, static_cast<uint16_t>(kIxSpace - used));
    wr32(w + 4, tdef);
    wr32(w + 12, p.prev);
    wr32(w + 16, p.next);
    size_t n = stored_count(p);
    // A lone child is written as an ordinary entry, so the tail field is then 0 and a reader does
    // not count the child twice.
    if (!p.leaf) wr32(w + 20, p.kids.size() > 1 ? p.kids.back().child : 0);
    wr16(w + 24, static_cast<uint16_t>(pfx));
    w[26] = p.leaf ? 0 : 1;
    uint32_t pos = 0;
    for (size_t i = 0; i < n; ++i) {
        const Bytes& e = p.leaf ? p.ents[i] : p.kids[i].e;
        size_t skip = i == 0 ? 0 : pfx;
        uint8_t* at = w + kIxEntries + pos;
        if (skip < e.size()) {
            std::memcpy(at, e.data() + skip, e.size() - skip);
            at += e.size() - skip;
        }
        if (!p.leaf) {
            uint8_t child[4] = {static_cast<uint8_t>(p.kids[i].child >> 24), static_cast<uint8_t>(p.kids[i].child >> 16),
                                static_cast<uint8_t>(p.kids[i].child >> 8), static_cast<uint8_t>(p.kids[i].child)};
            // The prefix can reach into the child number when the entry is short. With an entry of
            // 6 bytes and a prefix of 8, the entry adds nothing and only the last two child bytes
            // are written.
            size_t cskip = skip > e.size() ? skip - e.size() : 0;
            std::memcpy(at, child + cskip, 4 - cskip);
            at += 4 - cskip;
        }
        pos = static_cast<uint32_t>(at - (w + kIxEntries));
        // Sets the bit at the offset just past this item, which is where ix_parse expects an end
        // mark.
        w[0x1B + pos / 8] = static_cast<uint8_t>(w[0x1B + pos / 8] | (1u << (pos % 8)));
    }
    // Keep the parsed form, as a fresh read of these bytes would give it; the
    // caller's page moves there.
    uint32_t page = p.pg;
    auto kept = std::make_shared<IxPage>(std::move(p));
    p = IxPage{};
    kept->tail = kept->leaf ? 0 : rd32(w + 20);
    // The key of the tail child is not in the bytes just written. Dropping it keeps the cached
    // form equal to what parsing the page would give.
    if (kept->tail) {
        kept->kids.back().known = false;
        kept->kids.back().e.clear();
    }
    kept->prefix = static_cast<uint16_t>(pfx);
    kept->used = used;
    kept->free_field = static_cast<uint16_t>(kIxSpace - used);
    // Comes after the last write to the page, since a parsed form is kept only until its page
    // changes.
    pg.set_derived(page, std::move(kept));
    return true;
}

// Two steps belong together: a page is taken from the allocator and then entered in the index's
// own usage map.
bool new_index_page(Pager& pg, const RealIndexDef& ix, uint32_t* page, std::string* err) {
    if (!allocate_page(pg, page, err)) return false;
    return umap_set(pg, ix.usage_map, *page, true, MapPolicy::Owned, err);
}

// Wipes the page, removes it from the index's map and enters it in the global one. The flags
// differ because a bit is cleared in the index's map but set in the global map when a page is
// released. The caller must have unlinked the page from its neighbours.
bool free_index_page(Pager& pg, const RealIndexDef& ix, uint32_t page, std::string* err) {
    uint8_t* w = pg.mut(page, err);
    if (!w) return false;
    std::memset(w, 0, kPageSize);
    if (!umap_set(pg, ix.usage_map, page, false, MapPolicy::Owned, err)) return false;
    return umap_set(pg, kGlobalMap, page, true, MapPolicy::Global, err);
}

// Changes four bytes in place and spares a full rewrite of the neighbour. Loading the page through
// ix_shared first confirms that it is an index page of this table.
bool set_link(Pager& pg, uint32_t tdef, uint32_t page, bool next, uint32_t value, std::string* err) {
    std::shared_ptr<const IxPage> s;
    if (!ix_shared(pg, page, tdef, &s, err)) return false;
    uint8_t* w = pg.mut(page, err);
    if (!w) return false;
    wr32(w + (next ? 16 : 12), value);
    return true;
}

// One page of a descent, copied only when the change reaches it.
struct Level {
    // Holds the shared page until edit is called and is empty afterwards. References obtained
    // through view() before that point must not be used later.
    std::shared_ptr<const IxPage> seen;
    IxPage page;
    bool copied = false;
    size_t pos = 0;   // child taken (nodes)
    const IxPage& view() const { return copied ? page : *seen; }
    // The cache lets go of its parsed page (the page is about to change); when
    // nobody else holds it, it moves here instead of being copied.
    IxPage& edit(Pager& pg) {
        if (!copied) {
            // Dropping the pager's reference first is what lets the count below fall to 1. The
            // object was created as a non-const IxPage, so moving out of it through const_cast is
            // defined.
            pg.set_derived(seen->pg, nullptr);
            if (seen.use_count() == 1) page = std::move(const_cast<IxPage&>(*seen));
            else page = *seen;
            seen.reset();
        }
        copied = true;
        return page;
    }
};

// Fills *path from the root to the leaf where x is or would be inserted, noting in each node which
// child was taken. Callers walk it backwards to carry changes upwards.
bool descend(Pager& pg, uint32_t tdef, uint32_t root, const Bytes& x, std::vector<Level>* path, std::string* err) {
    path->clear();
    uint32_t cur = root;
    std::set<uint32_t> seen;
    while (true) {
        if (!seen.insert(cur).second || path->size() > 32) return damaged(err, cur, "index tree loops");
        Level lv;
        if (!ix_shared(pg, cur, tdef, &lv.seen, err)) return false;
        if (lv.seen->leaf) {
            path->push_back(std::move(lv));
            return true;
        }
        const auto& kids = lv.seen->kids;
        // Takes the first child whose last entry is not below x. With keys 10 and 20 and a tail,
        // 15 leads to the second child and 25 to the tail. The last child is the default, so
        // entries beyond every key still have a place.
        size_t pos = kids.size() - 1;
        for (size_t i = 0; i + 1 < kids.size(); ++i)
            if (kids[i].known && !(kids[i].e < x)) {
                pos = i;
                break;
            }
        lv.pos = pos;
        cur = kids[pos].child;
        path->push_back(std::move(lv));
    }
}

// The page must not be empty, and in a node the key of the last child has to be known.
Bytes last_entry(const IxPage& p) { return p.leaf ? p.ents.back() : p.kids.back().e; }

// Cuts an overfull page: leading runs move to new pages linked in before it
// until what stays fits. Sizes are the packed ones, prefix compression
// included. A cut is taken where both parts fit, as even as it can be; where no
// single cut leaves two fitting parts (a long entry amid short, compressed
// ones), the longest run that fits goes first and the rest is cut again.
// `lefts` gets the new pages in key order.
bool split(Pager& pg, uint32_t tdef, const RealIndexDef& ix, IxPage& p, std::vector<IxKid>* lefts, std::string* err) {
    lefts->clear();
    // The page itself keeps the rightmost items and its number, so the parent's reference to it
    // and its last entry stay valid. Only the new pages on the left have to be announced.
    while (!fits(p)) {
        Cuts c(p);
        // Also guards the unsigned subtraction in last_cut.
        if (c.count() < (p.leaf ? 2u : 3u)) return damaged(err, p.pg, "entries too large to split");
        size_t lo = c.first_cut(), hi = c.last_cut();
        // The head grows with k and the tail shrinks: both limits by bisection.
        size_t a = lo, b = hi;
        // Finds the largest cut whose left part fits. The middle is rounded up, otherwise a range
        // of two would never shrink. If none fits, the result is the first cut, and the check
        // further down reports it.
        while (a < b) {
            size_t m = a + (b - a + 1) / 2;
            if (c.head(m) <= kIxSpace) a = m;
            else b = m - 1;
        }
        size_t head_max = a;
        // Finds the smallest cut whose right part fits; hi + 1 stands for none.
        a = lo, b = hi + 1;
        while (a < b) {
            size_t m = a + (b - a) / 2;
            if (c.tail(m) <= kIxSpace) b = m;
            else a = m + 1;
        }
        size_t tail_min = a;
        size_t k = head_max;
        // A cut in this range satisfies both parts. The search finds the first one where the left
        // part is at least as large as the right.
        if (tail_min <= head_max) {
            a = tail_min, b = head_max;
            while (a < b) {
                size_t m = a + (b - a) / 2;
                if (c.head(m) >= c.tail(m)) b = m;
                else a = m + 1;
            }
            k = a;
            // The cut just before may be more even. Sizes 40/60 there and 55/45 here have larger
            // parts of 60 and 55, so the cut stays; with 48/52 there it would move back by one.
            if (k > tail_min && std::max(c.head(k - 1), c.tail(k - 1)) < std::max(c.head(k), c.tail(k))) --k;
        }
        IxPage l;
        l.leaf = p.leaf;
        if (!new_index_page(pg, ix, &l.pg, err)) return false;
        auto cut = static_cast<std::ptrdiff_t>(k);
        if (p.leaf) {
            l.ents.assign(p.ents.begin(), p.ents.begin() + cut);
            p.ents.erase(p.ents.begin(), p.ents.begin() + cut);
        } else {
            l.kids.assign(p.kids.begin(), p.kids.begin() + cut);
            p.kids.erase(p.kids.begin(), p.kids.begin() + cut);
        }
        // The new page goes between the former left neighbour and p. The right neighbour needs no
        // change, because p keeps its number.
        l.prev = p.prev;
        l.next = p.pg;
        if (p.prev && !set_link(pg, tdef, p.prev, true, l.pg, err)) return false;
        p.prev = l.pg;
        if (!normalize(pg, tdef, l, err)) return false;
        if (!fits(l)) return damaged(err, p.pg, "internal: split part does not fit");
        IxKid kid;
        // Entry and page number are copied before ix_write, which leaves l empty.
        kid.e = last_entry(l);
        kid.known = true;
        kid.child = l.pg;
        if (!ix_write(pg, tdef, l, err)) return false;
        lefts->push_back(std::move(kid));
    }
    return true;
}

// The root keeps its page number: its entries move to new children.
bool split_root(Pager& pg, uint32_t tdef, const RealIndexDef& ix, IxPage& root, std::string* err) {
    // Works on a copy under a new page number, and root changes only after the copy has been cut
    // and written. The children start a new level, so their outer links are 0.
    IxPage right = root;
    right.prev = right.next = 0;
    if (!new_index_page(pg, ix, &right.pg, err)) return false;
    std::vector<IxKid> lefts;
    if (!split(pg, tdef, ix, right, &lefts, err)) return false;
    IxKid rk;
    rk.child = right.pg;
    // The last child of a node may have an unknown key. That is allowed, as this child becomes the
    // last one in the root as well.
    rk.known = right.leaf || right.kids.back().known;
    if (rk.known) rk.e = last_entry(right);
    if (!ix_write(pg, tdef, right, err)) return false;
    // Turns the root into a node over the new pages. It is not written here; settle does that once
    // the root fits.
    root.leaf = false;
    root.ents.clear();
    root.kids = std::move(lefts);
    root.kids.push_back(std::move(rk));
    root.prev = root.next = 0;
    return true;
}

// Writes a changed page of a path; one that no longer fits is cut, and the
// new pages go to `lefts` for its parent to take in. The root grows a level
// instead, as often as needed.
bool settle(Pager& pg, uint32_t tdef, const RealIndexDef& ix, IxPage& p, bool root, std::vector<IxKid>* lefts,
            std::string* err) {
    lefts->clear();
    if (!normalize(pg, tdef, p, err)) return false;
    if (!fits(p)) {
        if (root) {
            // A cut can yield so many children that the new root is too large again, so another
            // level is added. The limit stops a root that never gets small enough.
            for (int grown = 0; !fits(p); ++grown) {
                if (grown > 16) return damaged(err, p.pg, "internal: root does not fit");
                if (!split_root(pg, tdef, ix, p, err)) return false;
            }
        } else if (!split(pg, tdef, ix, p, lefts, err)) {
            return false;
        }
    }
    return ix_write(pg, tdef, p, err);
}

}  // namespace

// Adds one complete entry, key and row id, to the tree. Leaf changes are carried upwards until a
// level needs no change. Pages are written on the way, so after a failure some may already be
// changed, and the caller has to undo the transaction.
bool ix_insert(Pager& pg, uint32_t tdef, const RealIndexDef& ix, const Bytes& x, std::string* err) {
    if (x.size() > kIxMaxEntry) return fail(err, "index key too long");
    std::vector<Level> path;
    if (!descend(pg, tdef, ix.root, x, &path, err)) return false;
    const IxPage& seen = path.back().view();
    // Position and comparisons are worked out while the page is still shared; the call to edit
    // ends the life of `seen`.
    auto at = std::lower_bound(seen.ents.begin(), seen.ents.end(), x) - seen.ents.begin();
    if (at < static_cast<std::ptrdiff_t>(seen.ents.size()) && seen.ents[static_cast<size_t>(at)] == x)
        return damaged(err, seen.pg, "entry already present");
    bool max_changed = at == static_cast<std::ptrdiff_t>(seen.ents.size());
    IxPage& leaf = path.back().edit(pg);
    leaf.ents.insert(leaf.ents.begin() + at, x);
    // x stays the right value on the way up: it is passed on only while it is the largest entry
    // below the page in question.
    Bytes new_max = x;
    std::vector<IxKid> lefts;
    for (size_t lvl = path.size(); lvl-- > 0;) {
        // A node whose child kept its last entry and did not split is unchanged, and so is all above.
        if (lvl + 1 < path.size() && !max_changed && lefts.empty()) break;
        IxPage& p = path[lvl].edit(pg);
        if (lvl + 1 < path.size()) {
            size_t pos = path[lvl].pos;
            bool child_max_changed = max_changed;
            max_changed = false;
            if (child_max_changed) {
                // Done before the new siblings are inserted, because the insertion moves this
                // child to a higher position.
                p.kids[pos].e = new_max;
                p.kids[pos].known = true;
                // The change matters to the next level only if this was the last child; otherwise
                // a later child still holds the largest entry.
                max_changed = pos + 1 == p.kids.size();
            }
            // The pages cut off hold smaller entries than the page they came from, so they go in
            // front of it.
            p.kids.insert(p.kids.begin() + static_cast<std::ptrdiff_t>(pos), lefts.begin(), lefts.end());
        }
        if (!settle(pg, tdef, ix, p, lvl == 0, &lefts, err)) return false;
    }
    return true;
}

// Takes out one complete entry. Pages that become empty are unlinked and freed, while pages that
// are merely less full are left as they are and not merged with a neighbour. As with ix_insert, a
// failure may leave earlier levels already changed.
bool ix_remove(Pager& pg, uint32_t tdef, const RealIndexDef& ix, const Bytes& x, std::string* err) {
    std::vector<Level> path;
    if (!descend(pg, tdef, ix.root, x, &path, err)) return false;
    const IxPage& seen = path.back().view();
    auto at = std::lower_bound(seen.ents.begin(), seen.ents.end(), x) - seen.ents.begin();
    if (at == static_cast<std::ptrdiff_t>(seen.ents.size()) || seen.ents[static_cast<size_t>(at)] != x)
        return fail(err, "damaged index: the entry of the row is missing (index page " + std::to_string(seen.pg) + ")");
    bool max_changed = at + 1 == static_cast<std::ptrdiff_t>(seen.ents.size());
    IxPage& leaf = path.back().edit(pg);
    leaf.ents.erase(leaf.ents.begin() + at);
    Bytes new_max;
    // Tells the level above that the child page it came through is gone, so the reference to it
    // has to be erased.
    bool removed = false;
    // A new last entry can be longer than the old one, or share less with its
    // neighbours: the parent's copy may then no longer fit, and the parent is cut.
    std::vector<IxKid> lefts;
    for (size_t lvl = path.size(); lvl-- > 0;) {
        if (lvl + 1 < path.size() && !removed && !max_changed && lefts.empty()) break;
        IxPage& p = path[lvl].edit(pg);
        if (lvl + 1 < path.size()) {
            size_t pos = path[lvl].pos;
            if (removed) {
                bool was_last = pos + 1 == p.kids.size();
                p.kids.erase(p.kids.begin() + static_cast<std::ptrdiff_t>(pos));
                // With the last child gone, the one before it supplies the largest entry and the
                // parent has to learn it. A node left without children is freed further down
                // instead.
                max_changed = was_last && !p.kids.empty();
                if (max_changed) {
                    if (!p.kids.back().known &&
                        !subtree_max(pg, tdef, p.kids.back().child, &p.kids.back().e, err))
                        return false;
                    p.kids.back().known = true;
                    new_max = p.kids.back().e;
                }
            } else {
                if (max_changed) {
                    p.kids[pos].e = new_max;
                    p.kids[pos].known = true;
                    max_changed = pos + 1 == p.kids.size();
                }
                p.kids.insert(p.kids.begin() + static_cast<std::ptrdiff_t>(pos), lefts.begin(), lefts.end());
            }
        } else if (max_changed && !p.ents.empty()) {
            // At the leaf the new largest entry is the one before the removed entry. An emptied
            // leaf has none and is handled below.
            new_max = p.ents.back();
        }
        bool empty = p.leaf ? p.ents.empty() : p.kids.empty();
        removed = false;
        lefts.clear();
        if (empty) {
            // The root keeps its page number, which the index definition refers to, so it becomes
            // an empty leaf and is not freed.
            if (lvl == 0) {
                p.leaf = true;
                p.ents.clear();
                p.kids.clear();
            } else {
                // The neighbours are joined past the empty page before it is wiped. The links come
                // from the copy in p, and `continue` keeps settle from writing to the freed page.
                if (p.prev && !set_link(pg, tdef, p.prev, true, p.next, err)) return false;
                if (p.next && !set_link(pg, tdef, p.next, false, p.prev, err)) return false;
                if (!free_index_page(pg, ix, p.pg, err)) return false;
                removed = true;
                max_changed = false;
                continue;
            }
        }
        if (!settle(pg, tdef, ix, p, lvl == 0, &lefts, err)) return false;
    }
    return true;
}

namespace {

// Row ids of the entries with exactly `key`, in entry order (equal keys sort
// by row id), from a descent to the first of them; `visit` returns false to stop.
template <class Visit>
bool each_with_key(Pager& pg, uint32_t tdef, const RealIndexDef& ix, const Bytes& key, Visit&& visit,
                   std::string* err) {
    // Four zero bytes make the smallest possible entry for this key, so the search lands on its
    // first row id or just before it.
    Bytes x = key;
    x.insert(x.end(), 4, 0);
    std::shared_ptr<const IxPage> cur;
    std::set<uint32_t> seen;
    uint32_t page = ix.root;
    while (true) {
        if (!seen.insert(page).second || seen.size() > 32) return damaged(err, page, "index tree loops");
        if (!ix_shared(pg, page, tdef, &cur, err)) return false;
        if (cur->leaf) break;
        const auto& kids = cur->kids;
        size_t pos = kids.size() - 1;
        for (size_t i = 0; i + 1 < kids.size(); ++i)
            if (kids[i].known && !(kids[i].e < x)) {
                pos = i;
                break;
            }
        page = kids[pos].child;
    }
    auto it = std::lower_bound(cur->ents.begin(), cur->ents.end(), x);
    size_t i = static_cast<size_t>(it - cur->ents.begin());
    seen.clear();
    while (true) {
        for (; i < cur->ents.size(); ++i) {
            const Bytes& e = cur->ents[i];
            // The length test keeps a longer key that merely begins with the same bytes from
            // counting as a match. As entries are sorted, the first mismatch ends the run.
            if (e.size() != key.size() + 4 || !std::equal(key.begin(), key.end(), e.begin())) return true;
            if (!visit(rd32be(e.data() + key.size()))) return true;
        }
        // Equal keys can continue on the next leaf, and the search position can also be past the
        // end of the first one, so the chain is followed until a mismatch or its end.
        uint32_t nx = cur->next;
        if (!nx) return true;
        if (!seen.insert(nx).second) return damaged(err, nx, "leaf chain loops");
        if (!ix_shared(pg, nx, tdef, &cur, err)) return false;
        if (!cur->leaf) return damaged(err, nx, "leaf chain reaches a node page");
        i = 0;
    }
}

}  // namespace

bool ix_find(Pager& pg, uint32_t tdef, const RealIndexDef& ix, const Bytes& key, std::vector<uint32_t>* rowids,
             std::string* err) {
    // A key without entries is not an error: the result is true with an empty list.
    rowids->clear();
    return each_with_key(pg, tdef, ix, key, [&](uint32_t id) { rowids->push_back(id); return true; }, err);
}

bool ix_key_taken(Pager& pg, uint32_t tdef, const RealIndexDef& ix, const Bytes& key, uint32_t except, bool* taken,
                  std::string* err) {
    *taken = false;
    // The visitor stores its finding in *taken and goes on while the row is the excepted one. With
    // except = 7 and entries for rows 7 and 9, row 7 leaves it false and row 9 sets it and stops.
    return each_with_key(pg, tdef, ix, key, [&](uint32_t id) { return !(*taken = id != except); }, err);
}

}  // namespace jet::storage

namespace jet::storage {

// Searches by row id without knowing the key. The tree is ordered by key, so this reads leaves
// from the first onwards, and the cost grows with the index.
bool ix_find_rowid(Pager& pg, uint32_t tdef, const RealIndexDef& ix, uint32_t rowid, Bytes* entry, bool* found,
                   std::string* err) {
    *found = false;
    std::shared_ptr<const IxPage> cur;
    std::set<uint32_t> seen;
    uint32_t page = ix.root;
    while (true) {
        if (!seen.insert(page).second || seen.size() > 32) return damaged(err, page, "index tree loops");
        if (!ix_shared(pg, page, tdef, &cur, err)) return false;
        if (cur->leaf) break;
        // The first child at each level leads to the leftmost leaf, where the chain starts.
        page = cur->kids.front().child;
    }
    seen.clear();
    while (true) {
        for (const Bytes& e : cur->ents)
            if (rd32be(e.data() + e.size() - 4) == rowid) {
                *entry = e;
                *found = true;
                return true;
            }
        uint32_t nx = cur->next;
        // Reaching the end without a match is still success; callers have to look at *found.
        if (!nx) return true;
        if (!seen.insert(nx).second) return damaged(err, nx, "leaf chain loops");
        if (!ix_shared(pg, nx, tdef, &cur, err)) return false;
        if (!cur->leaf) return damaged(err, nx, "leaf chain reaches a node page");
    }
}

}  // namespace jet::storage
