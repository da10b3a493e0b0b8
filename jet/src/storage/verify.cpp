// The index verifier: recomputes every key from the rows and compares it with
// the B-tree, and checks the structure of data pages, trees and usage maps.
#include <algorithm>
#include <map>
#include <set>

#include "storage/database.h"
#include "storage/index.h"
#include "storage/pages.h"
#include "storage/usage_map.h"

namespace jet {

namespace {

using namespace jet::storage;

// Caps the reports about used pages marked free, so one bad global map cannot crowd out the
// report.
constexpr size_t kMaxReports = 20;

// Gathers findings for one file across all its tables. The table and index checks add to the used
// set, and check_global compares it with the free pages, so that check has to run last.
struct Checker {
    DatabaseImpl& db;
    VerifyReport& rep;
    std::set<uint32_t> used;   // pages the file relies on

    // After 200 entries further problems are dropped silently, but checking goes on.
    void problem(const std::string& s) {
        if (rep.problems.size() < 200) rep.problems.push_back(s);
    }

    struct Tree {
        std::vector<std::vector<IxPage>> levels;   // root level first, pages in key order
        std::vector<Bytes> entries;                 // all leaf entries in order
        bool ok = true;
    };

    // Walks a subtree; returns its last entry. Pages are appended to their level.
    bool walk(TableImpl& t, const std::string& where, uint32_t page, size_t depth, Tree& tree,
              std::set<uint32_t>& seen, Bytes* max, bool is_root) {
        // The seen set stops both cycles and pages shared by two parents, and the depth limit
        // bounds the recursion. The caller later uses the same set as the list of pages belonging
        // to the tree.
        if (depth > 32 || !seen.insert(page).second) {
            problem(where + ": index tree loops at page " + std::to_string(page));
            return false;
        }
        IxPage p;
        std::string err;
        if (!ix_read(db.pager(), page, t.def().page, &p, &err)) {
            problem(where + ": " + err);
            return false;
        }
        used.insert(page);
        if (p.free_field != kIxSpace - p.used)
            problem(where + ": index page " + std::to_string(page) + " free space field " +
                    std::to_string(p.free_field) + ", expected " + std::to_string(kIxSpace - p.used));
        if (tree.levels.size() <= depth) tree.levels.resize(depth + 1);
        // Children are visited left to right, so each level collects its pages in key order even
        // though the walk goes depth first. check_links depends on that order.
        tree.levels[depth].push_back(p);
        if (p.leaf) {
            // Only a root may be an empty leaf, as in an index without entries. The cleared max
            // lets the parent notice an empty child.
            if (p.ents.empty()) {
                if (!is_root) problem(where + ": empty leaf page " + std::to_string(page) + " below a node");
                max->clear();
                return true;
            }
            tree.entries.insert(tree.entries.end(), p.ents.begin(), p.ents.end());
            *max = p.ents.back();
            return true;
        }
        // With a tail, the last child is not counted as a stored entry: four children and a tail
        // make three stored entries.
        size_t stored = p.tail ? p.kids.size() - 1 : p.kids.size();
        if (stored > 1 && !p.tail)
            problem(where + ": node page " + std::to_string(page) + " has several children but no tail");
        Bytes last;
        for (size_t i = 0; i < p.kids.size(); ++i) {
            Bytes m;
            if (!walk(t, where, p.kids[i].child, depth + 1, tree, seen, &m, false)) return false;
            if (m.empty()) {
                problem(where + ": node page " + std::to_string(page) + " has an empty child");
                return false;
            }
            // A child whose entry is not known has nothing to compare. Otherwise the entry in the
            // node must equal the largest entry found below that child, or lookups could descend
            // into the wrong page.
            if (p.kids[i].known && p.kids[i].e != m)
                problem(where + ": entry " + std::to_string(i) + " of node page " + std::to_string(page) +
                        " is not the last entry of child page " + std::to_string(p.kids[i].child));
            last = m;
        }
        *max = last;
        // The last child's maximum is the maximum of the whole subtree. A node without children
        // hands back an empty value, which its parent reports as an empty child.
        return true;
    }

    void check_links(const std::string& where, const Tree& tree) {
        for (size_t d = 0; d < tree.levels.size(); ++d) {
            const auto& lv = tree.levels[d];
            // The walk adds a level only together with its first page, so front() always has
            // something to return.
            bool leaves = lv.front().leaf;
            for (const auto& p : lv)
                if (p.leaf != leaves) problem(where + ": leaves at different depths");
            for (size_t i = 0; i < lv.size(); ++i) {
                // Zero stands for no neighbour. In a level of pages 7, 9 and 12, page 9 must have
                // prev 7 and next 12, and page 12 must have next 0.
                uint32_t want_prev = i ? lv[i - 1].pg : 0, want_next = i + 1 < lv.size() ? lv[i + 1].pg : 0;
                const IxPage& p = lv[i];
                if (leaves || d == 0) {
                    if (p.prev != want_prev || p.next != want_next)
                        problem(where + ": sibling links of page " + std::to_string(p.pg) + " are wrong");
                } else {
                    // Node pages may be linked only among children of one parent.
                    if ((p.prev && p.prev != want_prev) || (p.next && p.next != want_next))
                        problem(where + ": sibling links of node page " + std::to_string(p.pg) + " are wrong");
                    // Neighbouring node pages must either both link to each other or both leave
                    // the link at zero.
                    if (i + 1 < lv.size() && (p.next != 0) != (lv[i + 1].prev != 0))
                        problem(where + ": sibling links of node page " + std::to_string(p.pg) + " are one-sided");
                }
            }
        }
    }

    // Checks the tree's structure first and its contents second, so an index whose keys cannot be
    // computed still gets the structural checks. rows holds the decoded live rows of the table,
    // shared by all its indexes.
    void check_index(TableImpl& t, size_t ri, const std::vector<std::pair<RowId, std::vector<Value>>>& rows) {
        const TableDef& td = t.def();
        const RealIndexDef& ix = td.real[ri];
        // The position serves as a name when no logical index refers to this real one. When
        // several do, the first supplies the name.
        std::string iname = "#" + std::to_string(ri);
        for (const auto& l : td.logical)
            if (l.real == ri) {
                iname = utf16_to_utf8(l.name);
                break;
            }
        std::string where = "table " + t.name() + ", index " + iname;
        Tree tree;
        std::set<uint32_t> seen;
        Bytes max;
        if (!walk(t, where, ix.root, 0, tree, seen, &max, true)) return;
        check_links(where, tree);
        // The comparison is strict, so a repeated entry is reported too. One report is enough,
        // because a single misplaced page would otherwise produce many.
        for (size_t i = 1; i < tree.entries.size(); ++i)
            if (!(tree.entries[i - 1] < tree.entries[i])) {
                problem(where + ": entries out of order across pages");
                break;
            }
        // Tree pages belong to the index's usage map.
        for (uint32_t pg : seen) {
            bool in = false;
            std::string err;
            if (!umap_contains(db.pager(), ix.usage_map, pg, &in, &err)) {
                problem(where + ": " + err);
                break;
            }
            if (!in) problem(where + ": page " + std::to_string(pg) + " is not in the index's usage map");
        }
        // The index may own pages that its tree does not reach, and these must not be marked free
        // either.
        std::vector<uint32_t> umap;
        std::string err;
        if (umap_pages(db.pager(), ix.usage_map, &umap, &err)) {
            for (uint32_t pg : umap) used.insert(pg);
        }
        const Header& h = db.header();
        std::string why;
        // An unsupported index is a limit of this checker and not damage, so it goes to the notes
        // instead of the problems.
        if (!index_supported(td, ix, h.sort_lcid, h.sort_version, &why)) {
            rep.notes.push_back(where + ": keys not checked (skipped): " + why);
            return;
        }
        std::vector<Bytes> derived;
        for (const auto& [id, vals] : rows) {
            Bytes key;
            bool all_null = false;
            // One row that cannot be encoded ends the comparison, since an incomplete derived list
            // would make good tree entries look extra.
            if (!encode_key(td, ix, vals, &key, &all_null, &why)) {
                rep.notes.push_back(where + ": keys not checked (skipped): " + why);
                return;
            }
            // Such an index leaves out rows whose key columns are all NULL, so the tree is not
            // expected to hold them.
            if (ix.ignore_nulls() && all_null) continue;
            derived.push_back(make_entry(key, id));
        }
        // Rows arrive in scan order while the tree lists entries in key order, so the derived
        // entries must be sorted before comparing. Sorting also brings equal keys next to each
        // other for the uniqueness test.
        std::sort(derived.begin(), derived.end());
        if (derived != tree.entries) {
            std::vector<Bytes> missing, extra;
            std::set_difference(derived.begin(), derived.end(), tree.entries.begin(), tree.entries.end(),
                                std::back_inserter(missing));
            std::set_difference(tree.entries.begin(), tree.entries.end(), derived.begin(), derived.end(),
                                std::back_inserter(extra));
            problem(where + ": " + std::to_string(tree.entries.size()) + " entries in the tree, " +
                    std::to_string(derived.size()) + " derived from the rows (" + std::to_string(missing.size()) +
                    " missing, " + std::to_string(extra.size()) + " extra)");
        }
        if (ix.unique()) {
            for (size_t i = 1; i < derived.size(); ++i) {
                const Bytes& a = derived[i - 1];
                const Bytes& b = derived[i];
                // The last 4 bytes of an entry are left out, so entries for different rows with
                // the same key count as duplicates. Two 13-byte entries are compared on their
                // first 9 bytes.
                if (a.size() == b.size() && std::equal(a.begin(), a.end() - 4, b.begin())) {
                    // All-NULL keys may repeat.
                    bool all_null = true;
                    // A key counts as all NULL when every byte before those last 4 is 0x00 or
                    // 0xFF.
                    for (size_t k = 0; k + 4 < a.size(); ++k)
                        if (a[k] != 0x00 && a[k] != 0xFF) all_null = false;
                    if (!all_null) {
                        problem(where + ": duplicate key in a unique index");
                        break;
                    }
                }
            }
        }
    }

    // Works in passes that build on each other: collect the moved rows, match the pointers to
    // them, decode the live rows, then check the indexes against those rows. Pages found along the
    // way are added to the used set.
    void check_table(TableImpl& t) {
        const TableDef& td = t.def();
        Pager& pg = db.pager();
        std::string where = "table " + t.name();
        for (uint32_t p : td.pages) used.insert(p);
        used.insert(rowptr_page(td.owned_map));
        used.insert(rowptr_page(td.free_map));
        for (const auto& r : td.real) used.insert(rowptr_page(r.usage_map));
        std::vector<uint32_t> owned;
        std::string err;
        if (!umap_pages(pg, td.owned_map, &owned, &err)) {
            problem(where + ": " + err);
            return;
        }
        std::set<uint32_t> owned_set(owned.begin(), owned.end());
        std::map<uint32_t, bool> targets;   // overflow target -> referenced
        for (uint32_t n : owned) {
            // The range test comes before the fetch, so a page number past the end of the file is
            // never requested from the pager.
            const uint8_t* p = n < pg.page_count() ? pg.get(n, &err) : nullptr;
            if (!p) {
                problem(where + ": owned page " + std::to_string(n) + " is beyond the end of the file");
                continue;
            }
            // Marked as used before its contents are checked, so a damaged page still may not
            // appear as free.
            used.insert(n);
            if (p[0] != kPageData || dp_owner(p) != td.page) {
                problem(where + ": owned page " + std::to_string(n) + " is not a data page of the table");
                continue;
            }
            // The slot table is read only once this check has passed; a page that fails it is
            // skipped here and again in the second pass.
            if (!dp_check(p, &err)) {
                problem(where + ": page " + std::to_string(n) + ": " + err);
                continue;
            }
            if (rd16(p + 2) != dp_gap(p))
                problem(where + ": page " + std::to_string(n) + " free space field " + std::to_string(rd16(p + 2)) +
                        ", real gap " + std::to_string(dp_gap(p)));
            for (unsigned i = 0; i < dp_count(p); ++i) {
                uint16_t s = dp_slot(p, i);
                // A slot flagged deleted but not overflow is the body of a row moved from another
                // place. It must be reached through exactly one overflow row, and false means none
                // has been found yet.
                if ((s & kSlotDeleted) && !(s & kSlotOverflow)) targets.emplace(make_rowptr(n, i), false);
            }
        }
        std::vector<std::pair<RowId, std::vector<Value>>> rows;
        uint32_t live = 0;
        int64_t max_auto = 0;
        int auto_col = -1;
        for (size_t d = 0; d < td.columns.size(); ++d)
            if (td.columns[d].is_autonumber() && td.columns[d].type == static_cast<uint8_t>(ColType::Long))
                auto_col = static_cast<int>(d);
        // A second pass is needed because an overflow row may point to a page later in the list,
        // so all targets must be known first. Bad pages are skipped quietly here, having been
        // reported above.
        for (uint32_t n : owned) {
            const uint8_t* p = n < pg.page_count() ? pg.get(n, nullptr) : nullptr;
            if (!p || p[0] != kPageData || dp_owner(p) != td.page || !dp_check(p, nullptr)) continue;
            for (unsigned i = 0; i < dp_count(p); ++i) {
                uint16_t s = dp_slot(p, i);
                if (!(s & kSlotOverflow) || (s & kSlotDeleted)) continue;
                uint32_t st = 0, e = 0;
                // An overflow row begins with a 4-byte row pointer, so anything shorter cannot be
                // followed.
                if (!dp_row_bounds(p, i, &st, &e, &err) || e - st < 4) {
                    problem(where + ": bad overflow row on page " + std::to_string(n));
                    continue;
                }
                uint32_t rp = rd32(p + st);
                auto it = targets.find(rp);
                if (it == targets.end() || !owned_set.count(rowptr_page(rp)))
                    problem(where + ": overflow row " + std::to_string(make_rowptr(n, i)) +
                            " does not point to a moved row of the table");
                else if (it->second)
                    problem(where + ": two overflow rows point to row " + std::to_string(rp));
                else
                    it->second = true;
            }
        }
        for (const auto& [rp, ref] : targets)
            if (!ref)
                problem(where + ": row " + std::to_string(rp) +
                        " is flagged as moved but nothing points to it (older readers show it as a live row)");
        std::string scan_err;
        bool ok = t.scan_raw(
            [&](RowId id, const uint8_t* row, uint32_t len) {
                // Counted before decoding, so a row that fails to decode does not also cause a row
                // count mismatch.
                ++live;
                std::vector<Value> vals;
                std::string e;
                if (!t.decode_by_def(row, len, &vals, &e)) {
                    problem(where + ": row " + std::to_string(id) + ": " + e);
                    // Returning true keeps the scan going. The undecoded row is missing from rows,
                    // so its index entries can show up as extra below.
                    return true;
                }
                // The kind test passes over values that are not integers, such as NULL. Since the
                // maximum starts at 0, negative values never count against the counter.
                if (auto_col >= 0 && vals[static_cast<size_t>(auto_col)].kind == Value::Kind::Int)
                    max_auto = std::max(max_auto, vals[static_cast<size_t>(auto_col)].i);
                rows.emplace_back(id, std::move(vals));
                return true;
            },
            &scan_err);
        if (!ok) {
            problem(where + ": " + scan_err);
            return;
        }
        if (live != t.row_count())
            problem(where + ": row count " + std::to_string(t.row_count()) + ", live rows " + std::to_string(live));
        if (auto_col >= 0 && max_auto > static_cast<int64_t>(t.autonumber_counter()))
            problem(where + ": AutoNumber counter " + std::to_string(t.autonumber_counter()) +
                    " is below the largest value " + std::to_string(max_auto));
        // Reached only after a complete scan; a partial row list would make every index appear to
        // have extra entries.
        for (size_t ri = 0; ri < td.real.size(); ++ri) check_index(t, ri, rows);
        // Long-value pages.
        for (const auto& c : td.columns) {
            if (!c.lv_owned) continue;
            used.insert(rowptr_page(c.lv_owned));
            std::vector<uint32_t> lv;
            if (umap_pages(pg, c.lv_owned, &lv, &err))
                for (uint32_t n : lv) used.insert(n);
        }
    }

    void check_global() {
        std::vector<uint32_t> freep;
        std::string err;
        if (!umap_pages(db.pager(), kGlobalMap, &freep, &err)) {
            problem("global usage map: " + err);
            return;
        }
        size_t reported = 0;
        // Set bits in this map mean free. The counter rises only for pages that are also in use,
        // so unrelated free pages do not eat into the report limit.
        for (uint32_t n : freep)
            if (used.count(n) && reported++ < kMaxReports)
                problem("page " + std::to_string(n) + " is in use but marked free in the global usage map");
    }
};

}  // namespace

VerifyReport verify_file_report(const std::string& path, const std::u16string& password) {
    VerifyReport rep;
    std::string err;
    OpenOptions opts;
    opts.sync = false;
    auto base = Database::open(path, password, opts, &err);
    if (!base) {
        rep.problems.push_back("cannot open: " + err);
        return rep;
    }
    auto& db = static_cast<DatabaseImpl&>(*base);
    // The whole check sees one state of the file.
    ReadScope rs(db.pager(), &err);
    if (!rs) {
        rep.problems.push_back("cannot read: " + err);
        return rep;
    }
    Checker ck{db, rep, {}};
    // Pages 0 and 1 belong to no table's maps, so they are entered by hand; page 1 holds the
    // global map itself.
    ck.used.insert(0);
    ck.used.insert(1);
    for (const auto& e : db.catalog()) {
        TableImpl* t = db.table_at(e, &err);
        // A table that cannot be opened is reported and the others are still checked.
        if (!t) {
            ck.problem("table " + utf16_to_utf8(e.name) + ": " + err);
            continue;
        }
        ck.check_table(*t);
    }
    bool catalog_listed = false;
    // The catalog's definition is on page 2. It is checked separately only when the catalog does
    // not list itself, so it is not checked twice.
    for (const auto& e : db.catalog()) catalog_listed = catalog_listed || e.tdef == 2;
    if (!catalog_listed) {
        // The catalog itself.
        TableDef td;
        if (read_tdef(db.pager(), 2, &td, &err)) {
            TableImpl sys(&db, td, "MSysObjects", true);
            ck.check_table(sys);
        }
    }
    // Must follow every table check, because only then is the used set filled.
    ck.check_global();
    return rep;
}

// Returns the problems alone; the notes about skipped key checks are available only from the full
// report.
std::vector<std::string> verify_file(const std::string& path, const std::u16string& password) {
    return verify_file_report(path, password).problems;
}

}  // namespace jet
