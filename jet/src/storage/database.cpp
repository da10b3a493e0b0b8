/*
 * Opens a database file, reads its catalog and table definitions, and reads, finds and changes
 * table rows. Opening checks the header, the password and the structures of each user table; table
 * objects are then made once and kept by definition page. Reads run inside a ReadScope and first
 * make sure the definition is current. A change needs a running statement: it turns values into
 * cells, builds the index keys, places the row, then adjusts index entries, long values and
 * counters. A change that fails is undone to the mark set at its start. Columns have two orders,
 * definition order and visible position, and the code converts between them at its edges.
 */
#include "storage/database.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <set>

#include "storage/index.h"
#include "storage/pages.h"
#include "storage/usage_map.h"

namespace jet {

std::unique_ptr<Database> Database::open(const std::string& path, const std::u16string& password,
                                         const OpenOptions& opts, std::string* err) {
    auto db = std::make_unique<storage::DatabaseImpl>();
    // On failure the half-opened object is destroyed here, so the caller gets either a fully
    // opened database or null.
    if (!db->open_impl(path, password, opts, err)) return nullptr;
    return db;
}

}  // namespace jet

namespace jet::storage {

namespace {

// Stands where a data page of a table has the page of its definition, so dp_owner tells long-value
// pages from row pages.
constexpr uint32_t kLvalOwner = 0x4C41564C;   // "LVAL"
// Limits the pointers scan_raw follows for one row, so a ring of overflow rows in a damaged file
// ends in an error and not in an endless loop.
constexpr uint32_t kMaxOverflowHops = 8;

bool is_long_value(const ColumnDef& c) {
    return c.type == static_cast<uint8_t>(ColType::Memo) || c.type == static_cast<uint8_t>(ColType::Ole);
}

// Exact comparison: texts that differ only in letter case differ, and so do the integer 1 and the
// real 1.0. prepare_cells relies on this to store a memo again when only its case has changed.
bool same_value(const Value& a, const Value& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    case Value::Kind::Null: return true;
    case Value::Kind::Int: return a.i == b.i;
    case Value::Kind::Real: return a.d == b.d;
    case Value::Kind::Text: return a.text == b.text;
    case Value::Kind::Bytes: return a.bytes == b.bytes;
    }
    return false;
}

// Collects the differences of all units before deciding, so the time taken does not show where the
// first difference lies. Only a difference in length returns early.
bool consttime_equal(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    char16_t acc = 0;
    for (size_t i = 0; i < a.size(); ++i) acc = static_cast<char16_t>(acc | (a[i] ^ b[i]));
    return acc == 0;
}

}  // namespace

// ============================================================ database

bool DatabaseImpl::open_impl(const std::string& path, const std::u16string& password, const OpenOptions& opts,
                             std::string* err) {
    if (!pager_.open(path, opts.sync, err)) return false;
    // Held for the rest of the opening, so the header, the catalog and the structures are all read
    // within one scope.
    ReadScope rs(pager_, err);
    if (!rs) return false;
    // Page 0 holds the header and page 2 the definition of the system catalog, so fewer than three
    // pages cannot work.
    if (pager_.page_count() < 3) return fail(err, "damaged database: file too short");
    const uint8_t* p0 = pager_.get(0, err);
    if (!p0) return false;
    if (!parse_header(p0, &header_, err)) return false;
    if (!consttime_equal(header_.password, password)) return fail(err, "wrong database password");
    // The order matters: check_structures walks the catalog that read_catalog has just filled.
    return read_catalog(err) && check_structures(err);
}

// What every statement on a table goes through: the global map, each user
// table's definition, page maps and index roots. A damaged one refuses the file
// here with its reason, rather than each statement on it failing later.
bool DatabaseImpl::check_structures(std::string* err) {
    std::vector<uint32_t> pages;
    // Callees write here, so that each reason can be returned with the table and the structure it
    // concerns in front.
    std::string e;
    // The page lists are not used; reading a map to its end is the check.
    if (!umap_pages(pager_, kGlobalMap, &pages, &e)) return fail(err, "global usage map: " + e);
    for (const auto& c : catalog_) {
        if (c.system) continue;
        std::string where = "table " + utf16_to_utf8(c.name);
        // Also puts the table into the cache, so later lookups find its definition already read.
        TableImpl* t = table_at(c, &e);
        if (!t) return fail(err, where + ": " + e);
        const TableDef& td = t->def();
        if (!umap_pages(pager_, td.owned_map, &pages, &e)) return fail(err, where + ": map of its pages: " + e);
        if (td.free_map && !umap_pages(pager_, td.free_map, &pages, &e))
            return fail(err, where + ": map of its free space: " + e);
        for (const auto& col : td.columns) {
            // A 0 means that the column has no such map, so there is nothing to check.
            for (uint32_t m : {col.lv_owned, col.lv_free})
                if (m && !umap_pages(pager_, m, &pages, &e))
                    return fail(err, where + ": long values of column " + utf16_to_utf8(col.name) + ": " + e);
        }
        for (const auto& ix : td.real) {
            IxPage root;
            if (!ix_read(pager_, ix.root, td.page, &root, &e))
                return fail(err, where + ": index #" + std::to_string(ix.slot) + ": " + e);
            if (ix.usage_map && !umap_pages(pager_, ix.usage_map, &pages, &e))
                return fail(err, where + ": index #" + std::to_string(ix.slot) + ": map of its pages: " + e);
        }
    }
    return true;
}

// Reads the system catalog as an ordinary table whose definition is at page 2, then picks out the
// entries that are tables.
bool DatabaseImpl::read_catalog(std::string* err) {
    TableDef td;
    if (!read_tdef(pager_, 2, &td, err)) return false;
    TableImpl sys(this, td, "MSysObjects", true);
    // Positions are looked up by name, and one missing column is enough to refuse the file,
    // because the scan below indexes rows with them unchecked.
    int c_id = sys.column_index("Id"), c_parent = sys.column_index("ParentId"), c_name = sys.column_index("Name"),
        c_type = sys.column_index("Type"), c_flags = sys.column_index("Flags");
    if (c_id < 0 || c_parent < 0 || c_name < 0 || c_type < 0 || c_flags < 0)
        return fail(err, "damaged database: the system catalog lacks its columns");
    struct Obj {
        int64_t id, parent, type, flags;
        std::u16string name;
    };
    std::vector<Obj> objs;
    bool ok = sys.scan(
        [&](RowId, const Row& r) {
            // The scan reuses one row for each call, so the fields needed later are copied out.
            Obj o{r[c_id].i, r[c_parent].i, r[c_type].i, r[c_flags].i, r[c_name].text};
            objs.push_back(std::move(o));
            return true;
        },
        err);
    if (!ok) return false;
    // The container that holds the tables is an object in the same catalog and may come after
    // them, hence one pass to collect and another to choose. If it is not found, -1 turns the
    // parent test off and type alone decides.
    int64_t tables_id = -1;
    for (const auto& o : objs)
        if (o.parent == 0x0F000000 && o.name == u"Tables") tables_id = o.id;
    catalog_.clear();
    for (const auto& o : objs) {
        if (o.type != 1 || (tables_id >= 0 && o.parent != tables_id)) continue;
        CatalogEntry e;
        e.name = o.name;
        // The low 24 bits of an object's id are the page of its definition; a row pointer has the
        // same width for its page.
        e.tdef = static_cast<uint32_t>(o.id) & 0x00FFFFFF;
        auto fl = static_cast<uint32_t>(o.flags);
        e.system = (fl & 0x80000000u) || (fl & 0x2u);
        catalog_.push_back(std::move(e));
    }
    return true;
}

std::vector<std::string> DatabaseImpl::table_names() {
    std::vector<std::string> out;
    for (const auto& e : catalog_)
        if (!e.system) out.push_back(utf16_to_utf8(e.name));
    return out;
}

// Returns the cached object or reads the definition and keeps it. tables_ owns the object and
// holds it by pointer, so the address returned stays good when more tables are added. A failed
// read is not cached, and the next call tries again.
TableImpl* DatabaseImpl::table_at(const CatalogEntry& e, std::string* err) {
    auto it = tables_.find(e.tdef);
    if (it != tables_.end()) return it->second.get();
    ReadScope rs(pager_, err);
    if (!rs) return nullptr;
    TableDef td;
    if (!read_tdef(pager_, e.tdef, &td, err)) return nullptr;
    auto t = std::make_unique<TableImpl>(this, std::move(td), utf16_to_utf8(e.name), e.system);
    TableImpl* raw = t.get();
    tables_.emplace(e.tdef, std::move(t));
    return raw;
}

// Finds tables without regard to letter case, system tables included; those can be read, but
// init() gives them a refusal for writes. Null means either no such name or a definition that
// could not be read, as the reason is dropped.
Table* DatabaseImpl::table(std::string_view name) {
    std::u16string n = utf8_to_utf16(name);
    for (const auto& e : catalog_)
        if (equal_fold(e.name, n)) return table_at(e, nullptr);
    return nullptr;
}

// ============================================================ table: schema

TableImpl::TableImpl(DatabaseImpl* db, TableDef td, std::string name, bool system)
    : db_(db), name_(std::move(name)), system_(system) {
    init(std::move(td));
}

// Another process changed the file since the definition was read: read it
// again, as the page maps it names may have moved.
bool TableImpl::current(std::string* err) {
    // The same epoch means that the definition still describes the file. scan_raw, read,
    // find_equal and the three change methods ask this before they use td_.
    if (epoch_ == db_->pager().epoch()) return true;
    TableDef td;
    // If this fails, the old definition and its epoch stay, so the next call tries to read it
    // again.
    if (!read_tdef(db_->pager(), td_.page, &td, err)) return false;
    init(std::move(td));
    return true;
}

// Derives all that depends on the definition: column positions, visible columns and indexes, the
// reason for refusing writes and the shortest row. It clears each of them first because current()
// runs it again on a living object.
void TableImpl::init(TableDef td) {
    td_ = std::move(td);
    epoch_ = db_->pager().epoch();
    columns_.clear();
    indexes_.clear();
    refusal_.clear();
    min_row_len_ = 0;
    // pos_def_ maps a visible position to the place in td_.columns, and def_pos_ maps back. With
    // col_index values 2, 0, 1 in definition order, pos_def_ is 1, 2, 0 and def_pos_ is 2, 0, 1.
    // Mixing up the two would put values into the wrong columns.
    std::vector<size_t> order(td_.columns.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return td_.columns[a].col_index < td_.columns[b].col_index; });
    pos_def_ = order;
    def_pos_.assign(td_.columns.size(), -1);
    for (size_t pos = 0; pos < order.size(); ++pos) {
        const ColumnDef& c = td_.columns[order[pos]];
        def_pos_[order[pos]] = static_cast<int>(pos);
        Column col;
        col.name = utf16_to_utf8(c.name);
        col.type = static_cast<ColType>(c.type);
        col.number = c.number;
        col.length = c.length;
        col.autonumber = c.is_autonumber() || c.is_guid_autonumber();
        col.fixed = c.is_fixed();
        columns_.push_back(col);
    }
    const Header& h = db_->header();
    std::vector<std::string> why(td_.real.size());
    real_ok_.assign(td_.real.size(), false);
    // Each index's verdict is kept: find_equal uses only supported indexes, and one unsupported
    // index is enough to refuse writes below, since its entries could not be kept in step with the
    // rows.
    for (size_t i = 0; i < td_.real.size(); ++i)
        real_ok_[i] = index_supported(td_, td_.real[i], h.sort_lcid, h.sort_version, &why[i]);
    // Logical indexes are the named ones; several may share one real index, which holds the
    // columns and the order.
    for (const auto& l : td_.logical) {
        const RealIndexDef& r = td_.real[l.real];
        Index ix;
        ix.name = utf16_to_utf8(l.name);
        // An index names its columns by number, which is neither of the two orders, so the number
        // is looked up in the definition and turned into a visible position.
        for (const auto& ic : r.cols) {
            for (size_t d = 0; d < td_.columns.size(); ++d)
                if (td_.columns[d].number == ic.number) ix.columns.push_back(def_pos_[d]);
            ix.ascending.push_back(ic.ascending);
        }
        ix.unique = r.unique();
        ix.primary = l.kind == 1;
        ix.maintainable = real_ok_[l.real];
        indexes_.push_back(ix);
    }
    // The first reason found is kept and an empty text means that writing is allowed. Reading is
    // not affected by it.
    if (!db_->pager().writable()) {
        refusal_ = "the database is open read-only";
    } else if (system_) {
        refusal_ = "table " + name_ + " is a system table";
    } else {
        for (size_t i = 0; i < td_.real.size() && refusal_.empty(); ++i) {
            if (real_ok_[i]) continue;
            // Used when no logical index refers to this real one, so the message still names
            // something.
            std::string iname = "#" + std::to_string(i);
            for (const auto& l : td_.logical)
                if (l.real == i) iname = utf16_to_utf8(l.name);
            refusal_ = "table " + name_ + " cannot be written: index " + iname + ": " + why[i];
        }
        for (const auto& l : td_.logical)
            if (refusal_.empty() && l.kind == 2 && l.fk_index != 0xFFFFFFFFu)
                refusal_ = "table " + name_ + " cannot be written: relationship " + utf16_to_utf8(l.name) +
                           " is enforced by Access, and this engine does not check it";
    }
    std::vector<CellBytes> none(td_.columns.size());
    Bytes r;
    // Length of a row without any cell present. place_row takes a page out of the free map when
    // not even such a row would fit; if the build fails, the length stays 0.
    if (build_row(td_, none, 0, &r, nullptr)) min_row_len_ = static_cast<uint32_t>(r.size());
}

// Gives the counter stored in the definition page without visiting rows. A failed read also gives
// 0.
uint32_t TableImpl::row_count() const {
    ReadScope rs(db_->pager(), nullptr);
    if (!rs) return 0;
    const uint8_t* p = db_->pager().get(td_.page, nullptr);
    return p ? rd32(p + kTdefRowCount) : 0;
}

// The last number handed out: with 41 stored, the next row without a number gets 42.
uint32_t TableImpl::autonumber_counter() const {
    ReadScope rs(db_->pager(), nullptr);
    if (!rs) return 0;
    const uint8_t* p = db_->pager().get(td_.page, nullptr);
    return p ? rd32(p + kTdefAutoNumber) : 0;
}

int TableImpl::column_index(std::string_view name) const {
    for (size_t i = 0; i < columns_.size(); ++i)
        if (equal_fold_utf8(columns_[i].name, name)) return static_cast<int>(i);
    return -1;
}

// ============================================================ table: reading

bool TableImpl::scan_raw(const std::function<bool(RowId, const uint8_t*, uint32_t)>& cb, std::string* err) {
    ReadScope rs(db_->pager(), err);
    if (!rs) return false;
    if (!current(err)) return false;
    Pager& pg = db_->pager();
    std::vector<uint32_t> pages;
    if (!umap_pages(pg, td_.owned_map, &pages, err)) return false;
    // Rows are handed out from copies, so they stay in place whatever the callback reads or
    // changes through the pager. A row added to the current page during the scan is not seen,
    // since the count comes from the copy too.
    uint8_t page[kPageSize];
    uint8_t target[kPageSize];
    for (uint32_t n : pages) {
        const uint8_t* p = pg.get(n, err);
        if (!p) return false;
        // The map alone is not trusted: a page that belongs to something else would be read with
        // the wrong definition.
        if (p[0] != kPageData || dp_owner(p) != td_.page)
            return fail(err, "damaged database: page " + std::to_string(n) + " of table " + name_ +
                                 " is not one of its data pages");
        std::memcpy(page, p, kPageSize);
        if (!dp_check(page, err)) return false;
        unsigned count = dp_count(page);
        for (unsigned i = 0; i < count; ++i) {
            uint16_t slot = dp_slot(page, i);
            // Targets of moved rows carry this flag as well, set by place_row. Skipping them here
            // is what keeps a moved row from being reported twice; they are reached through their
            // header slot alone.
            if (slot & kSlotDeleted) continue;
            uint32_t s = 0, e = 0;
            if (!dp_row_bounds(page, i, &s, &e, err)) return false;
            const uint8_t* row = page + s;
            uint32_t len = e - s;
            uint32_t hops = 0;
            while (slot & kSlotOverflow) {
                // The pointer takes four bytes, so a shorter row cannot hold one.
                if (len < 4 || ++hops > kMaxOverflowHops)
                    return fail(err, "damaged database: bad overflow row on page " + std::to_string(n));
                // Must be read before the copy below, because from the second hop on row points
                // into target itself.
                uint32_t rp = rd32(row);
                const uint8_t* tp = pg.get(rowptr_page(rp), err);
                if (!tp) return false;
                if (tp[0] != kPageData || dp_owner(tp) != td_.page)
                    return fail(err, "damaged database: overflow row of table " + name_ + " points elsewhere");
                std::memcpy(target, tp, kPageSize);
                uint32_t ts = 0, te = 0;
                if (!dp_row_bounds(target, rowptr_row(rp), &ts, &te, err)) return false;
                // Only the overflow flag of the target matters from here on; its deleted flag is
                // normal for a moved row.
                slot = dp_slot(target, rowptr_row(rp));
                row = target + ts;
                len = te - ts;
            }
            // A callback that returns false ends the scan early, and that counts as success.
            if (!cb(make_rowptr(n, i), row, len)) return true;
        }
    }
    return true;
}

bool TableImpl::decode_by_def(const uint8_t* row, uint32_t len, std::vector<Value>* out, std::string* err) {
    std::vector<Cell> cells;
    return decode_by_def(row, len, out, &cells, err);
}

// Values come out in definition order, the order that the index and cell code works with.
// decode_to_row does the same work for callers that want visible positions.
bool TableImpl::decode_by_def(const uint8_t* row, uint32_t len, std::vector<Value>* out, std::vector<Cell>* cells,
                              std::string* err) {
    if (!parse_row(td_, row, len, cells, err)) return false;
    out->resize(td_.columns.size());
    for (size_t i = 0; i < td_.columns.size(); ++i)
        if (!decode_cell(db_->pager(), td_.columns[i], row, (*cells)[i], &(*out)[i], err)) return false;
    return true;
}

// cells stays in definition order although the row is in visible order. Both buffers belong to the
// caller, so a scan does not allocate them for each row.
bool TableImpl::decode_to_row(const uint8_t* row, uint32_t len, Row* out, std::vector<Cell>* cells,
                              std::string* err) {
    if (!parse_row(td_, row, len, cells, err)) return false;
    out->resize(columns_.size());
    for (size_t pos = 0; pos < columns_.size(); ++pos) {
        size_t d = pos_def_[pos];
        if (!decode_cell(db_->pager(), td_.columns[d], row, (*cells)[d], &(*out)[pos], err)) return false;
    }
    return true;
}

// Moves the values out of by_def, which must not be used afterwards.
bool TableImpl::to_row(std::vector<Value>& by_def, Row* out) const {
    out->resize(columns_.size());
    for (size_t pos = 0; pos < columns_.size(); ++pos) (*out)[pos] = std::move(by_def[pos_def_[pos]]);
    return true;
}

// Decodes each row of scan_raw into one shared Row; a callback that wants to keep a row must copy
// it.
bool TableImpl::scan(const std::function<bool(RowId, const Row&)>& cb, std::string* err) {
    // One row and its cell buffers serve the whole scan.
    std::vector<Cell> cells;
    Row row;
    std::string e2;
    // scan_raw takes a false from its callback for a wish to stop and returns true. This flag is
    // how a row that could not be decoded still becomes an error.
    bool stopped_bad = false;
    bool ok = scan_raw(
        [&](RowId id, const uint8_t* p, uint32_t len) {
            if (!decode_to_row(p, len, &row, &cells, &e2)) {
                stopped_bad = true;
                return false;
            }
            return cb(id, row);
        },
        err);
    if (stopped_bad) return fail(err, e2);
    return ok;
}

// Finds where the row for an id lies. loc->hdr is the slot that the id names and loc->data the
// slot that holds the bytes; they differ only for a moved row. bytes, when given, receives a copy
// that later page changes do not touch.
bool TableImpl::locate(RowId id, Loc* loc, Bytes* bytes, std::string* err) {
    Pager& pg = db_->pager();
    uint32_t page = rowptr_page(id), row = rowptr_row(id);
    std::string missing = "row " + std::to_string(id) + " does not exist in table " + name_;
    // Page 0 is the file header and holds no rows, so an id of 0 never names one.
    if (page == 0 || page >= pg.page_count()) return fail(err, missing);
    const uint8_t* p = pg.get(page, err);
    if (!p) return false;
    if (p[0] != kPageData || dp_owner(p) != td_.page || row >= dp_count(p)) return fail(err, missing);
    uint16_t slot = dp_slot(p, row);
    // An id that names the target of a moved row ends here too, because targets carry the deleted
    // flag.
    if (slot & kSlotDeleted) return fail(err, missing);
    uint32_t s = 0, e = 0;
    if (!dp_row_bounds(p, row, &s, &e, err)) return false;
    loc->hdr = id;
    loc->data = id;
    loc->overflow = false;
    if (slot & kSlotOverflow) {
        if (e - s < 4) return fail(err, "damaged database: bad overflow row");
        uint32_t rp = rd32(p + s);
        const uint8_t* tp = pg.get(rowptr_page(rp), err);
        if (!tp) return false;
        if (tp[0] != kPageData || dp_owner(tp) != td_.page)
            return fail(err, "damaged database: overflow row of table " + name_ + " points elsewhere");
        // One hop is the rule: update_impl makes the header slot point at a new target instead of
        // chaining from the old one.
        if (dp_slot(tp, rowptr_row(rp)) & kSlotOverflow)
            return fail(err, "damaged database: overflow row points to another overflow row");
        if (!dp_row_bounds(tp, rowptr_row(rp), &s, &e, err)) return false;
        loc->overflow = true;
        loc->data = rp;
        p = tp;
    }
    if (bytes) bytes->assign(p + s, p + e);
    return true;
}

bool TableImpl::read(RowId id, Row* out, std::string* err) {
    ReadScope rs(db_->pager(), err);
    if (!rs) return false;
    if (!current(err)) return false;
    Loc loc;
    Bytes b;
    if (!locate(id, &loc, &b, err)) return false;
    std::vector<Value> by_def;
    if (!decode_by_def(b.data(), static_cast<uint32_t>(b.size()), &by_def, err)) return false;
    return to_row(by_def, out);
}

// Looks a value up through an index. An empty list is a firm answer that no row matches, while
// nullopt means that the index cannot answer and the caller has to scan. Turning one into the
// other would either lose rows or scan for nothing.
std::optional<std::vector<RowId>> TableImpl::find_equal(int col, const Value& key, std::string* err) {
    ReadScope rs(db_->pager(), err);
    if (!rs) return std::nullopt;
    if (!current(err)) return std::nullopt;
    if (col < 0 || static_cast<size_t>(col) >= columns_.size()) return std::nullopt;
    size_t d = pos_def_[static_cast<size_t>(col)];
    const ColumnDef& c = td_.columns[d];
    const RealIndexDef* ix = nullptr;
    for (size_t i = 0; i < td_.real.size(); ++i)
        if (real_ok_[i] && td_.real[i].cols.size() == 1 && td_.real[i].cols[0].number == c.number) {
            ix = &td_.real[i];
            break;
        }
    if (!ix) return std::nullopt;
    std::vector<RowId> none;
    if (key.is_null()) return none;   // NULL equals nothing
    Value k = key;
    auto t = static_cast<ColType>(c.type);
    if (t == ColType::Text) {
        if (k.kind != Value::Kind::Text) return std::nullopt;
        // The column length is in bytes and a character takes two: with a length of 100, a key of
        // 51 characters cannot be in the table.
        if (k.text.size() * 2 > c.length) return none;
    } else if (t == ColType::Double || t == ColType::DateTime) {
        // Stored values in these columns are reals, so an integer key is converted before it is
        // encoded.
        if (k.kind == Value::Kind::Int) k = Value::real(static_cast<double>(k.i));
        if (k.kind != Value::Kind::Real) return std::nullopt;
        if (k.d != k.d) return none;   // NaN equals nothing
        if (k.d == 0) k.d = 0.0;       // -0 and +0 are one value, with one key
    } else {
        // The remaining types are looked up as integers. The limits are those of the column, so
        // 300 against a Byte column is known to match nothing without a search.
        int64_t lo = t == ColType::Byte ? 0 : t == ColType::Int ? -32768 : INT32_MIN;
        int64_t hi = t == ColType::Byte ? 255 : t == ColType::Int ? 32767 : INT32_MAX;
        if (k.kind == Value::Kind::Real) {
            // The range test comes first, because converting a real outside int64_t is undefined.
            // The round trip then shows whether the real is whole: 3.0 goes on as 3, and 3.5
            // equals no integer.
            if (!(k.d >= -9.2e18 && k.d <= 9.2e18) || static_cast<double>(static_cast<int64_t>(k.d)) != k.d) return none;
            k = Value::integer(static_cast<int64_t>(k.d));
        }
        if (k.kind != Value::Kind::Int) return std::nullopt;
        if (k.i < lo || k.i > hi) return none;
    }
    Bytes kb;
    // A key that cannot be encoded, for example some text, is left to the caller's scan.
    if (!encode_key_part(c, ix->cols[0].ascending, k, &kb, nullptr)) return std::nullopt;
    std::vector<uint32_t> ids;
    if (!ix_find(db_->pager(), td_.page, *ix, kb, &ids, err)) return std::nullopt;
    std::vector<RowId> out;
    // Each hit is read back and compared with the key, so an entry alone does not put a row into
    // the result.
    for (uint32_t id : ids) {
        Loc loc;
        Bytes b;
        std::vector<Value> by_def;
        if (!locate(id, &loc, &b, err) || !decode_by_def(b.data(), static_cast<uint32_t>(b.size()), &by_def, err))
            return std::nullopt;   // the index disagrees with the rows: let the caller scan
        const Value& v = by_def[d];
        bool eq = t == ColType::Text ? (v.kind == Value::Kind::Text && equal_fold(v.text, k.text))
                  : (t == ColType::Double || t == ColType::DateTime) ? (v.kind == Value::Kind::Real && v.d == k.d)
                                                                      : (v.kind == Value::Kind::Int && v.i == k.i);
        if (eq) out.push_back(id);
    }
    return out;
}

// ============================================================ table: writing

bool TableImpl::check_writable(std::string* err) const {
    if (!refusal_.empty()) return fail(err, refusal_);
    if (!db_->pager().in_statement()) return fail(err, "change outside a statement (begin() was not called)");
    return true;
}

// Changes the counters in the definition page; a null autonumber leaves that one as it is.
bool TableImpl::set_counters(int32_t row_delta, const uint32_t* autonumber, std::string* err) {
    uint8_t* p = db_->pager().mut(td_.page, err);
    if (!p) return false;
    uint32_t rc = rd32(p + kTdefRowCount);
    // A count already at 0 with rows present stays at 0 (the verifier reports it).
    if (!(row_delta < 0 && rc == 0)) wr32(p + kTdefRowCount, rc + static_cast<uint32_t>(row_delta));
    if (autonumber) wr32(p + kTdefAutoNumber, *autonumber);
    return true;
}

// Called for a key that was in the index nowhere before the change. Each real index has 12 bytes
// of figures with the count at offset 4, so slot 2 has it 28 bytes after the base.
bool TableImpl::bump_unique_count(const RealIndexDef& ix, std::string* err) {
    uint8_t* p = db_->pager().mut(td_.page, err);
    if (!p) return false;
    uint32_t off = kTdefRealIdxStats + 12 * ix.slot + 4;
    wr32(p + off, rd32(p + off) + 1);
    return true;
}

// Stores the bytes on a page with room, or on a new page entered in the table's maps, and returns
// the row's id. It may have changed pages by the time it fails; the mark set by the calling change
// takes care of that.
bool TableImpl::place_row(const Bytes& row, bool overflow_target, uint32_t* rowid, std::string* err) {
    Pager& pg = db_->pager();
    auto len = static_cast<uint32_t>(row.size());
    uint32_t page = 0;
    if (td_.free_map) {
        std::vector<uint32_t> fp;
        if (!umap_pages(pg, td_.free_map, &fp, err)) return false;
        // Goes from the back and skips entries beyond the end of the file. The page is checked
        // before use, as the free map is only a hint and may be out of date.
        for (auto it = fp.rbegin(); it != fp.rend(); ++it) {
            if (*it >= pg.page_count()) continue;
            const uint8_t* p = pg.get(*it, err);
            if (!p) return false;
            if (p[0] == kPageData && dp_owner(p) == td_.page && dp_check(p, nullptr) && dp_count(p) < kMaxSlots &&
                dp_gap(p) >= len + 2)
                page = *it;
            break;   // only the last page with free space is tried
        }
    }
    // 0 can stand for "none found" because page 0 is the file header.
    if (!page) {
        if (!allocate_page(pg, &page, err)) return false;
        uint8_t* w = pg.mut(page, err);
        if (!w) return false;
        dp_init(w, td_.page);
        // Without this entry scan_raw would not visit the page and its rows would be lost to every
        // scan.
        if (!umap_set(pg, td_.owned_map, page, true, MapPolicy::Owned, err)) return false;
        if (td_.free_map && !umap_set(pg, td_.free_map, page, true, MapPolicy::Hint, err)) return false;
    }
    uint8_t* w = pg.mut(page, err);
    if (!w) return false;
    unsigned slot = 0;
    if (!dp_add_row(w, row.data(), len, &slot)) return fail(err, "internal: row does not fit the chosen page");
    // Hides the row from scans and from locate() under its own id; only the header slot that
    // points to it leads here.
    if (overflow_target) dp_set_slot(w, slot, static_cast<uint16_t>(dp_slot(w, slot) | kSlotDeleted));
    if (td_.free_map && (dp_count(w) >= kMaxSlots || dp_gap(w) < min_row_len_ + 2) &&
        !umap_set(pg, td_.free_map, page, false, MapPolicy::Hint, err))
        return false;
    *rowid = make_rowptr(page, slot);
    return true;
}

// Fills the 12-byte field kept in the row: a length whose top two bits tell the form, then a row
// pointer. 0x80000000 means that the data follows in the field, 0x40000000 that it is one row
// elsewhere, and neither bit that it is a chain of rows.
bool TableImpl::write_long_value(const ColumnDef& col, const Bytes& data, Bytes* field, std::string* err) {
    field->assign(12, 0);
    auto len = static_cast<uint32_t>(data.size());
    // A longer length would run into the two bits that tell the form.
    if (len > 0x3FFFFFFF) return fail(err, "value too large for column " + utf16_to_utf8(col.name));
    // Short data stays in the row: 10 bytes give a field of 22 and touch no other page.
    if (len <= 64) {
        wr32(field->data(), len | 0x80000000u);
        field->insert(field->end(), data.begin(), data.end());
        return true;
    }
    if (!col.lv_owned)
        return fail(err, "column " + utf16_to_utf8(col.name) + " has no long-value page map; cannot store the value");
    Pager& pg = db_->pager();
    // Rows go on LVAL pages of this column; a value longer than one row is a chain.
    auto put = [&](const Bytes& row, uint32_t* rp) {
        auto rl = static_cast<uint32_t>(row.size());
        uint32_t page = 0;
        if (col.lv_free) {
            std::vector<uint32_t> fp;
            if (!umap_pages(pg, col.lv_free, &fp, err)) return false;
            if (!fp.empty() && fp.back() < pg.page_count()) {
                const uint8_t* p = pg.get(fp.back(), err);
                if (!p) return false;
                if (p[0] == kPageData && dp_owner(p) == kLvalOwner && dp_check(p, nullptr) &&
                    dp_count(p) < kMaxSlots && dp_gap(p) >= rl + 2)
                    page = fp.back();
            }
        }
        if (!page) {
            if (!allocate_page(pg, &page, err)) return false;
            uint8_t* w = pg.mut(page, err);
            if (!w) return false;
            dp_init(w, kLvalOwner);
            if (!umap_set(pg, col.lv_owned, page, true, MapPolicy::Owned, err)) return false;
            if (col.lv_free && !umap_set(pg, col.lv_free, page, true, MapPolicy::Hint, err)) return false;
        }
        uint8_t* w = pg.mut(page, err);
        if (!w) return false;
        unsigned slot = 0;
        if (!dp_add_row(w, row.data(), rl, &slot)) return fail(err, "internal: long value row does not fit");
        // A page with less than 64 bytes left is not offered again, so that later values do not
        // keep trying it.
        if (col.lv_free && (dp_count(w) >= kMaxSlots || dp_gap(w) < 64) &&
            !umap_set(pg, col.lv_free, page, false, MapPolicy::Hint, err))
            return false;
        *rp = make_rowptr(page, slot);
        return true;
    };
    uint32_t rp = 0;
    if (len <= kMaxRowSize) {
        if (!put(data, &rp)) return false;
        wr32(field->data(), len | 0x40000000u);
        wr32(field->data() + 4, rp);
        return true;
    }
    // Four bytes of each row go to the pointer to the next piece, and the count is rounded up: two
    // full pieces and one byte more make three rows.
    constexpr uint32_t piece = kMaxRowSize - 4;
    uint32_t pieces = (len + piece - 1) / piece;
    uint32_t next = 0;
    // Written from the last piece to the first, since each row holds the place of the one after
    // it. The last piece holds 0, and next ends as the place of the first, which goes into the
    // field.
    for (uint32_t k = pieces; k-- > 0;) {
        uint32_t off = k * piece;
        uint32_t n = std::min(piece, len - off);
        Bytes row(4);
        wr32(row.data(), next);
        row.insert(row.end(), data.begin() + off, data.begin() + off + n);
        if (!put(row, &next)) return false;
    }
    wr32(field->data(), len);
    wr32(field->data() + 4, next);
    return true;
}

// Flags the rows of one long value as deleted. A field shorter than its header, or one with the
// data inside, owns no other rows.
bool TableImpl::free_long_value(const uint8_t* f, uint32_t len, std::string* err) {
    if (len < 12) return true;
    uint8_t kind = f[3] & 0xC0;
    if (kind == 0x80) return true;
    Pager& pg = db_->pager();
    uint32_t rp = rd32(f + 4);
    std::set<uint32_t> seen;
    // The set ends the walk when a damaged chain comes back to a row already seen.
    while (rp && seen.insert(rp).second) {
        const uint8_t* p = pg.get(rowptr_page(rp), err);
        if (!p) return false;
        // A pointer to anything but a row on a long-value page ends the walk without an error:
        // nothing foreign is flagged, and the row that holds the value can still be changed or
        // deleted.
        if (p[0] != kPageData || dp_owner(p) != kLvalOwner || rowptr_row(rp) >= dp_count(p)) return true;
        uint32_t s = 0, e = 0;
        if (!dp_row_bounds(p, rowptr_row(rp), &s, &e, err)) return false;
        // Read before the slot is flagged; only the chain form has a next pointer, and in a single
        // row these bytes are data.
        uint32_t next = (kind == 0x00 && e - s >= 4) ? rd32(p + s) : 0;
        uint8_t* w = pg.mut(rowptr_page(rp), err);
        if (!w) return false;
        dp_set_slot(w, rowptr_row(rp), static_cast<uint16_t>(dp_slot(w, rowptr_row(rp)) | kSlotDeleted | kSlotOverflow));
        rp = next;
    }
    return true;
}

bool TableImpl::free_long_values(const uint8_t* row, uint32_t len, std::string* err) {
    std::vector<Cell> cells;
    if (!parse_row(td_, row, len, &cells, err)) return false;
    for (size_t i = 0; i < td_.columns.size(); ++i)
        if (is_long_value(td_.columns[i]) && cells[i].present &&
            !free_long_value(row + cells[i].off, cells[i].len, err))
            return false;
    return true;
}

// Turns a row in visible order into values and cells in definition order. For an insert both old
// arguments are null; for an update both are needed, as the second pass uses them together.
// *new_counter comes in as the stored counter and is written back only on success.
bool TableImpl::prepare_cells(const Row& values, const std::vector<Value>* old_by_def, const Bytes* old_row,
                              std::vector<Value>* by_def, std::vector<CellBytes>* cells, uint32_t* new_counter,
                              std::string* err) {
    // The loops below index values by position without a check, so the count has to match exactly.
    if (values.size() != columns_.size())
        return fail(err, "table " + name_ + " has " + std::to_string(columns_.size()) + " columns, " +
                             std::to_string(values.size()) + " values given");
    std::vector<Cell> old_cells;
    if (old_row && !parse_row(td_, old_row->data(), static_cast<uint32_t>(old_row->size()), &old_cells, err))
        return false;
    by_def->assign(td_.columns.size(), Value{});
    cells->assign(td_.columns.size(), CellBytes{});
    uint32_t counter = *new_counter;
    // Values and plain cells first, so that nothing is written for a value that is refused.
    for (size_t d = 0; d < td_.columns.size(); ++d) {
        const ColumnDef& c = td_.columns[d];
        Value v = values[static_cast<size_t>(def_pos_[d])];
        auto t = static_cast<ColType>(c.type);
        if (c.is_autonumber() && t == ColType::Long) {
            // A missing number is filled in: an insert takes the next one, an update keeps the one
            // that the row has.
            if (v.is_null()) {
                if (old_by_def) {
                    v = (*old_by_def)[d];
                } else {
                    if (counter >= static_cast<uint32_t>(INT32_MAX))
                        return fail(err, "AutoNumber of table " + name_ + " is exhausted");
                    v = Value::integer(static_cast<int64_t>(++counter));
                }
            } else if (v.kind == Value::Kind::Int && v.i > 0 && v.i <= INT32_MAX &&
                       static_cast<uint32_t>(v.i) > counter) {
                // A number given by the caller moves the counter up: with the counter at 10,
                // storing 25 makes the next automatic number 26. Smaller numbers leave it alone.
                counter = static_cast<uint32_t>(v.i);
            }
        } else if (c.is_guid_autonumber() && t == ColType::Guid && v.is_null()) {
            if (old_by_def) {
                v = (*old_by_def)[d];
            } else {
                std::random_device rd;
                std::string g(16, '\0');
                for (auto& ch : g) ch = static_cast<char>(rd() & 0xFF);
                // Marks a random GUID of version 4. The version is in byte 7 because the first
                // three fields are stored low byte first; byte 8 carries the variant.
                g[7] = static_cast<char>((g[7] & 0x0F) | 0x40);
                g[8] = static_cast<char>((g[8] & 0x3F) | 0x80);
                v = Value{};
                v.kind = Value::Kind::Bytes;
                v.bytes = g;
            }
        }
        (*by_def)[d] = v;
        if (is_long_value(c)) {
            // The cell keeps its default and is not present, which is how a Null is stored for
            // this column.
            if (v.is_null()) continue;
            bool want_text = t == ColType::Memo;
            if (want_text ? v.kind != Value::Kind::Text : v.kind != Value::Kind::Bytes)
                return fail(err, "column " + utf16_to_utf8(c.name) + (want_text ? " takes text" : " takes raw bytes"));
            // Only the type is checked here; the pages are written in the second pass, once each
            // column has been accepted.
            continue;
        }
        if (!encode_cell(c, v, &(*cells)[d], err)) return false;
    }
    // Long values: keep the stored form when unchanged, else write new pages.
    for (size_t d = 0; d < td_.columns.size(); ++d) {
        const ColumnDef& c = td_.columns[d];
        const Value& v = (*by_def)[d];
        if (!is_long_value(c) || v.is_null()) continue;
        CellBytes& cb = (*cells)[d];
        cb.present = true;
        if (old_by_def && old_cells[d].present && same_value((*old_by_def)[d], v)) {
            // Copies the old field with its pointer, so no page is written. update_impl compares
            // these same bytes to see that the value was kept; were they to differ, it would free
            // rows that the new field still points to.
            cb.bytes.assign(old_row->data() + old_cells[d].off,
                            old_row->data() + old_cells[d].off + old_cells[d].len);
            continue;
        }
        Bytes data;
        if (c.type == static_cast<uint8_t>(ColType::Memo)) data = encode_text(v.text, c.compressed());
        else data.assign(v.bytes.begin(), v.bytes.end());
        if (!write_long_value(c, data, &cb.bytes, err)) return false;
    }
    *new_counter = counter;
    return true;
}

namespace {

// What one real index needs for one row. keys_for fills one per real index, in the order of
// td.real.
struct KeyOf {
    Bytes key;
    bool all_null = false;
    bool skip = false;      // ignore-nulls index, all columns NULL: no entry
    bool unknown = false;   // the engine cannot build this key (text outside ASCII)
    std::string why;
};

// Keys of a row. With `strict` a key that cannot be built is an error, else it is marked unknown.
bool keys_for(const TableDef& td, const std::vector<Value>& by_def, bool strict, std::vector<KeyOf>* out,
              std::string* err) {
    out->assign(td.real.size(), KeyOf{});
    for (size_t i = 0; i < td.real.size(); ++i) {
        KeyOf& k = (*out)[i];
        if (!encode_key(td, td.real[i], by_def, &k.key, &k.all_null, &k.why)) {
            if (strict) return fail(err, k.why);
            k.unknown = true;
            continue;
        }
        k.skip = td.real[i].ignore_nulls() && k.all_null;
        // Four more bytes are needed for the row id that make_entry adds to the key.
        if (k.key.size() + 4 > kIxMaxEntry) return fail(err, "index key too long");
    }
    return true;
}

// Compares the values when their key cannot be built. same_value is exact, so even a change of
// letter case counts as a change and the update is refused.
bool same_index_values(const TableDef& td, const RealIndexDef& ix, const std::vector<Value>& a,
                       const std::vector<Value>& b) {
    for (const auto& ic : ix.cols)
        for (size_t d = 0; d < td.columns.size(); ++d)
            if (td.columns[d].number == ic.number && !same_value(a[d], b[d])) return false;
    return true;
}

// Removes a row's entry; one whose key cannot be built is found by its row id.
bool remove_entry(Pager& pg, const TableDef& td, size_t i, const KeyOf& k, uint32_t id, std::string* err) {
    if (k.skip) return true;
    if (!k.unknown) return ix_remove(pg, td.page, td.real[i], make_entry(k.key, id), err);
    Bytes e;
    bool found = false;
    if (!ix_find_rowid(pg, td.page, td.real[i], id, &e, &found, err)) return false;
    // An ignore-nulls index may hold no entry for the row.
    if (!found) return td.real[i].ignore_nulls() ? true : fail(err, "damaged index: the entry of the row is missing");
    return ix_remove(pg, td.page, td.real[i], e, err);
}

bool is_primary(const TableDef& td, size_t real) {
    for (const auto& l : td.logical)
        if (l.real == real && l.kind == 1) return true;
    return false;
}

}  // namespace

// Checks all indexes before it places the row. Long values may already be on their pages when a
// check fails; insert() undoes them.
bool TableImpl::insert_impl(const Row& values, RowId* out, std::string* err) {
    Pager& pg = db_->pager();
    uint32_t counter = autonumber_counter();
    uint32_t old_counter = counter;
    std::vector<Value> by_def;
    std::vector<CellBytes> cells;
    if (!prepare_cells(values, nullptr, nullptr, &by_def, &cells, &counter, err)) return false;
    std::vector<KeyOf> keys;
    if (!keys_for(td_, by_def, true, &keys, err)) return false;
    // Whether each key was already there, noted before any entry is added; afterwards it would
    // always look taken and the count of distinct keys would not grow.
    std::vector<bool> existed(td_.real.size(), false);
    for (size_t i = 0; i < td_.real.size(); ++i) {
        const RealIndexDef& ix = td_.real[i];
        if (is_primary(td_, i) && !keys[i].all_null) {
            // every primary key column must have a value
            for (const auto& ic : ix.cols)
                for (size_t d = 0; d < td_.columns.size(); ++d)
                    if (td_.columns[d].number == ic.number && by_def[d].is_null())
                        return fail(err, "primary key column " + utf16_to_utf8(td_.columns[d].name) + " needs a value");
        } else if (is_primary(td_, i)) {
            return fail(err, "the primary key of table " + name_ + " needs a value");
        }
        if (keys[i].skip) continue;
        bool taken = false;
        // The 0 stands for no row: a new row has no id yet, while update_impl passes its own.
        if (!ix_key_taken(pg, td_.page, ix, keys[i].key, 0, &taken, err)) return false;
        existed[i] = taken;
        // Keys that are Null in all columns are exempt, so a unique index can hold several of
        // them.
        if (ix.unique() && !keys[i].all_null && existed[i])
            return fail(err, "duplicate value in unique index of table " + name_);
    }
    Bytes row;
    if (!build_row(td_, cells, 0, &row, err)) return false;
    if (row.size() > kMaxRowSize) return fail(err, "row too large for table " + name_);
    uint32_t rid = 0;
    if (!place_row(row, false, &rid, err)) return false;
    for (size_t i = 0; i < td_.real.size(); ++i) {
        if (keys[i].skip) continue;
        // Needs the row's id, so entries can be written only after place_row.
        if (!ix_insert(pg, td_.page, td_.real[i], make_entry(keys[i].key, rid), err)) return false;
        if (!existed[i] && !bump_unique_count(td_.real[i], err)) return false;
    }
    if (!set_counters(1, counter != old_counter ? &counter : nullptr, err)) return false;
    if (out) *out = rid;
    return true;
}

// Rewrites a row while its id stays the same, even if the bytes move to another page. Keys are
// compared first so that only changed indexes are touched, and the old row is kept as a copy to
// find its old entries and long values.
bool TableImpl::update_impl(RowId id, const Row& values, std::string* err) {
    Pager& pg = db_->pager();
    Loc loc;
    Bytes old_row;
    if (!locate(id, &loc, &old_row, err)) return false;
    std::vector<Value> old_by_def;
    if (!decode_by_def(old_row.data(), static_cast<uint32_t>(old_row.size()), &old_by_def, err)) return false;
    uint32_t counter = autonumber_counter();
    uint32_t old_counter = counter;
    std::vector<Value> by_def;
    std::vector<CellBytes> cells;
    if (!prepare_cells(values, &old_by_def, &old_row, &by_def, &cells, &counter, err)) return false;
    std::vector<KeyOf> old_keys, keys;
    // Not strict, because a row whose key cannot be built may still have its other columns
    // changed.
    if (!keys_for(td_, old_by_def, false, &old_keys, err)) return false;
    if (!keys_for(td_, by_def, false, &keys, err)) return false;
    // existed starts as true so that an index left alone, or one without an entry for the new
    // values, does not raise the count of distinct keys.
    std::vector<bool> changed(td_.real.size(), false), existed(td_.real.size(), true);
    for (size_t i = 0; i < td_.real.size(); ++i) {
        if (keys[i].unknown) {
            // Allowed only when the key does not change.
            if (old_keys[i].unknown && same_index_values(td_, td_.real[i], old_by_def, by_def)) continue;
            return fail(err, keys[i].why);
        }
        // An old key that could not be built counts as changed when the new one can be;
        // remove_entry then finds the old entry by row id.
        changed[i] = old_keys[i].unknown || old_keys[i].key != keys[i].key || old_keys[i].skip != keys[i].skip;
        if (!changed[i]) continue;
        if (is_primary(td_, i))
            for (const auto& ic : td_.real[i].cols)
                for (size_t d = 0; d < td_.columns.size(); ++d)
                    if (td_.columns[d].number == ic.number && by_def[d].is_null())
                        return fail(err, "primary key column " + utf16_to_utf8(td_.columns[d].name) + " needs a value");
        if (keys[i].skip) continue;
        bool taken = false;
        if (!ix_key_taken(pg, td_.page, td_.real[i], keys[i].key, id, &taken, err)) return false;
        existed[i] = taken;
        if (td_.real[i].unique() && !keys[i].all_null && existed[i])
            return fail(err, "duplicate value in unique index of table " + name_);
    }
    Bytes row;
    if (!build_row(td_, cells, 0, &row, err)) return false;
    if (row.size() > kMaxRowSize) return fail(err, "row too large for table " + name_);
    auto newlen = static_cast<uint32_t>(row.size());
    auto oldlen = static_cast<uint32_t>(old_row.size());

    auto write_at = [&](uint32_t rp, const Bytes& bytes) {
        uint8_t* w = pg.mut(rowptr_page(rp), err);
        if (!w) return false;
        uint32_t s = 0, e = 0;
        if (!dp_row_bounds(w, rowptr_row(rp), &s, &e, err)) return false;
        // The new bytes must fill the slot exactly, which is why shorter rows are padded first.
        if (e - s != bytes.size()) return fail(err, "internal: row size mismatch");
        std::memcpy(w + s, bytes.data(), bytes.size());
        return true;
    };
    // Builds the row at a given length: 30 bytes going into a slot of 40 are built as 40.
    auto padded = [&](uint32_t len, Bytes* out) { return build_row(td_, cells, len, out, err); };
    auto grow_in_page = [&](uint32_t rp, uint32_t len) {
        uint8_t* w = pg.mut(rowptr_page(rp), err);
        return w && dp_resize_row(w, rowptr_row(rp), len);
    };
    auto delete_slot = [&](uint32_t rp) {
        uint8_t* w = pg.mut(rowptr_page(rp), err);
        if (!w) return false;
        dp_set_slot(w, rowptr_row(rp), static_cast<uint16_t>(dp_slot(w, rowptr_row(rp)) | kSlotDeleted | kSlotOverflow));
        return true;
    };
    // The header row becomes a pointer to a new row elsewhere.
    auto move_out = [&](uint32_t* target) {
        // Placed first, so the header slot is turned into a pointer only when the target exists.
        if (!place_row(row, true, target, err)) return false;
        uint8_t* w = pg.mut(rowptr_page(id), err);
        if (!w) return false;
        uint32_t s = 0, e = 0;
        if (!dp_row_bounds(w, rowptr_row(id), &s, &e, err)) return false;
        if (e - s < 4) return fail(err, "row too short to point to its new place");
        // The header slot keeps its full length though it needs four bytes. That length is what
        // allows a later update to bring the row back.
        std::memset(w + s, 0, e - s);
        wr32(w + s, *target);
        dp_set_slot(w, rowptr_row(id), static_cast<uint16_t>(dp_slot(w, rowptr_row(id)) | kSlotOverflow));
        return true;
    };

    Bytes out;
    // The cases go from cheap to dear: reuse the same slot, grow it within its page, and move the
    // row only when both fail.
    if (!loc.overflow) {
        if (newlen <= oldlen) {
            if (!padded(oldlen, &out) || out.size() != oldlen) return fail(err, "internal: cannot pad row");
            if (!write_at(id, out)) return false;
        } else if (grow_in_page(id, newlen)) {
            if (!write_at(id, row)) return false;
        } else {
            uint32_t t = 0;
            if (!move_out(&t)) return false;
        }
    } else {
        uint32_t hs = 0, he = 0;
        const uint8_t* hp = pg.get(rowptr_page(id), err);
        if (!hp || !dp_row_bounds(hp, rowptr_row(id), &hs, &he, err)) return false;
        // Room left in the header slot. With a header of 60 bytes and a target of 40 on a full
        // page, a row of 50 cannot grow there but fits back here, padded to 60.
        uint32_t hdr_len = he - hs;
        if (newlen <= oldlen) {
            if (!padded(oldlen, &out) || out.size() != oldlen) return fail(err, "internal: cannot pad row");
            if (!write_at(loc.data, out)) return false;
        } else if (grow_in_page(loc.data, newlen)) {
            if (!write_at(loc.data, row)) return false;
        } else if (newlen <= hdr_len) {
            // Back into the header row; the old target goes.
            if (!padded(hdr_len, &out) || out.size() != hdr_len) return fail(err, "internal: cannot pad row");
            if (!write_at(id, out)) return false;
            uint8_t* w = pg.mut(rowptr_page(id), err);
            if (!w) return false;
            // Clearing the flag makes the slot an ordinary row again; if it stayed, the first four
            // bytes of data would be read as a pointer.
            dp_set_slot(w, rowptr_row(id), static_cast<uint16_t>(dp_slot(w, rowptr_row(id)) & ~kSlotOverflow));
            if (!delete_slot(loc.data)) return false;
        } else {
            uint32_t t = 0;
            if (!place_row(row, true, &t, err)) return false;
            uint8_t* w = pg.mut(rowptr_page(id), err);
            if (!w) return false;
            // The header is pointed at the new target before the old one is dropped, which keeps
            // the chain at one hop.
            wr32(w + hs, t);
            if (!delete_slot(loc.data)) return false;
        }
    }
    // Entries hold the row's id and not the place of its bytes, so a move alone changes no index.
    for (size_t i = 0; i < td_.real.size(); ++i) {
        if (!changed[i]) continue;
        if (!remove_entry(pg, td_, i, old_keys[i], id, err)) return false;
        if (keys[i].skip) continue;
        if (!ix_insert(pg, td_.page, td_.real[i], make_entry(keys[i].key, id), err)) return false;
        if (!existed[i] && !bump_unique_count(td_.real[i], err)) return false;
    }
    // Long values that were replaced.
    std::vector<Cell> old_cells;
    if (!parse_row(td_, old_row.data(), oldlen, &old_cells, err)) return false;
    for (size_t d = 0; d < td_.columns.size(); ++d) {
        if (!is_long_value(td_.columns[d]) || !old_cells[d].present) continue;
        const uint8_t* of = old_row.data() + old_cells[d].off;
        // A field with the same bytes is the one that prepare_cells copied and its rows are still
        // in use. Anything else was replaced, and its old rows are freed.
        bool kept = cells[d].present && cells[d].bytes.size() == old_cells[d].len &&
                    std::equal(cells[d].bytes.begin(), cells[d].bytes.end(), of);
        if (!kept && !free_long_value(of, old_cells[d].len, err)) return false;
    }
    if (counter != old_counter && !set_counters(0, &counter, err)) return false;
    return true;
}

// Takes the row out of its indexes first, then flags its slots and its long values, and last
// lowers the row count. old_row is a copy, so the long-value fields can still be read after the
// slots are flagged.
bool TableImpl::remove_impl(RowId id, std::string* err) {
    Pager& pg = db_->pager();
    Loc loc;
    Bytes old_row;
    if (!locate(id, &loc, &old_row, err)) return false;
    std::vector<Value> by_def;
    if (!decode_by_def(old_row.data(), static_cast<uint32_t>(old_row.size()), &by_def, err)) return false;
    std::vector<KeyOf> keys;
    if (!keys_for(td_, by_def, false, &keys, err)) return false;
    for (size_t i = 0; i < td_.real.size(); ++i)
        if (!remove_entry(pg, td_, i, keys[i], id, err)) return false;
    // For a row that never moved both are the same slot, and setting the flags twice changes
    // nothing.
    for (uint32_t rp : {loc.hdr, loc.data}) {
        uint8_t* w = pg.mut(rowptr_page(rp), err);
        if (!w) return false;
        dp_set_slot(w, rowptr_row(rp), static_cast<uint16_t>(dp_slot(w, rowptr_row(rp)) | kSlotDeleted | kSlotOverflow));
    }
    if (!free_long_values(old_row.data(), static_cast<uint32_t>(old_row.size()), err)) return false;
    return set_counters(-1, nullptr, err);
}

bool TableImpl::insert(const Row& values, RowId* out, std::string* err) {
    // Has to come before check_writable, since reading the definition again can change the reason
    // for refusing. Outside a statement it is skipped and check_writable reports that.
    if (db_->pager().in_statement() && !current(err)) return false;
    if (!check_writable(err)) return false;
    // The mark covers this one change, so a failure undoes it alone and leaves earlier changes of
    // the same statement in place. update and remove are wrapped in the same way.
    db_->pager().mark();
    if (insert_impl(values, out, err)) return true;
    db_->pager().undo_to_mark();
    return false;
}

bool TableImpl::update(RowId id, const Row& values, std::string* err) {
    if (db_->pager().in_statement() && !current(err)) return false;
    if (!check_writable(err)) return false;
    db_->pager().mark();
    if (update_impl(id, values, err)) return true;
    db_->pager().undo_to_mark();
    return false;
}

bool TableImpl::remove(RowId id, std::string* err) {
    if (db_->pager().in_statement() && !current(err)) return false;
    if (!check_writable(err)) return false;
    db_->pager().mark();
    if (remove_impl(id, err)) return true;
    db_->pager().undo_to_mark();
    return false;
}

}  // namespace jet::storage
