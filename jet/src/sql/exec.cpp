// Running a bound statement against one table of the engine.
#include "sql.h"

#include "ops/gbk.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace jet::sql {
namespace {

using Found = std::vector<std::pair<RowId, Row>>;

bool has_single_index(const Table& t, int col) {
    for (const auto& ix : t.indexes())
        if (ix.columns.size() == 1 && ix.columns[0] == col) return true;
    return false;
}

// Only ASCII keys go to an index: beyond ASCII the index's collation and ours
// may part, and a lookup must never miss a row that the scan would find.
bool indexable(const Value& key) {
    if (key.kind != Value::Kind::Text) return true;
    for (char16_t c : key.text)
        if (c >= 0x80) return false;
    return true;
}

void equality_terms(const BoundCond& w, std::vector<const BoundCond*>* out) {
    auto take = [out](const BoundCond& c) {
        if (c.type == Cond::Type::Cmp && c.op == CmpOp::Eq && c.probe.has_key && indexable(c.probe.key))
            out->push_back(&c);
    };
    if (w.type == Cond::Type::And)
        for (const auto& k : w.kids) take(k);
    else
        take(w);
}

// Visits the rows the condition selects, in storage order (or row id order
// for an index lookup).
template <class Visit>
bool collect(Table& t, const Bound& b, const Visit& visit, std::string* err) {
    const auto& cols = t.columns();
    if (b.has_where) {
        std::vector<const BoundCond*> terms;
        equality_terms(b.where, &terms);
        for (const BoundCond* term : terms) {
            if (!has_single_index(t, term->col)) continue;
            std::string ferr;
            auto ids = t.find_equal(term->col, term->probe.key, &ferr);
            if (!ids) continue;  // the engine cannot use that index: scan
            if (!ferr.empty()) {
                *err = ferr;
                return false;
            }
            std::sort(ids->begin(), ids->end());
            ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
            for (RowId id : *ids) {
                Row r;
                if (!t.read(id, &r, err)) {
                    if (err->empty()) *err = "cannot read a row of table " + t.name();
                    return false;
                }
                if (matches(b.where, cols, r)) visit(id, r);
            }
            return true;
        }
    }
    bool ok = t.scan(
        [&](RowId id, const Row& r) {
            if (!b.has_where || matches(b.where, cols, r)) visit(id, r);
            return true;
        },
        err);
    if (!ok && err->empty()) *err = "cannot read table " + t.name();
    return ok;
}

void append_cell(const Value& v, ColType type, std::string* out) {
    switch (v.kind) {
    case Value::Kind::Null: return;
    case Value::Kind::Text: gbk::append_from_utf16(v.text, out); return;
    case Value::Kind::Int:
        if (type != ColType::Bool && type != ColType::Currency) {
            // Plain decimal, as cell_text gives it, without a string of its own.
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, v.i);
            out->append(buf, static_cast<std::size_t>(r.ptr - buf));
            return;
        }
        break;
    default: break;
    }
    out->append(cell_text(v, type));
}

Table* find_table(Database& db, const std::string& name, std::string* err) {
    Table* t = db.table(name);
    if (!t) *err = "unknown table " + name;
    return t;
}

// Sort keys kept compact: whole numbers exactly as int64, other numbers as
// double (a cell holds no more), texts as they are.
struct SortKeys {
    enum class Form { Int, Real, Other } form = Form::Other;
    ColType type = ColType::Long;
    std::vector<int64_t> ints;
    std::vector<double> reals;
    std::vector<Value> others;
    std::vector<uint8_t> nulls;
    bool descending = false;
    bool in_order = true;  // every key so far after its predecessor in the wanted order

    void add(const Value& v) {
        // In a number column, what is no number sorts as Null.
        bool null = v.is_null() ||
                    (form != Form::Other && v.kind != Value::Kind::Int && v.kind != Value::Kind::Real);
        if (form == Form::Int && v.kind == Value::Kind::Int) {
            ints.push_back(type == ColType::Bool ? (v.i ? -1 : 0) : v.i);
        } else if (form == Form::Real && v.kind == Value::Kind::Real) {
            reals.push_back(v.d);
        } else if (form != Form::Other && null) {
            if (form == Form::Int) ints.push_back(0);
            else reals.push_back(0);
        } else {
            // A cell of another kind than its column's: compare as cells from here on.
            if (form != Form::Other) demote();
            others.push_back(v);
        }
        nulls.push_back(null);
        std::size_t n = nulls.size();
        if (in_order && n > 1) {
            int c = compare(n - 1, n - 2);
            in_order = descending ? c <= 0 : c >= 0;
        }
    }
    void demote() {
        others.reserve(nulls.size() + 1);
        for (std::size_t i = 0; i < nulls.size(); ++i) {
            if (nulls[i]) others.push_back(Value::null());
            else if (form == Form::Int) others.push_back(Value::integer(ints[i]));
            else others.push_back(Value::real(reals[i]));
        }
        form = Form::Other;
        ints = {};
        reals = {};
    }
    int compare(std::size_t x, std::size_t y) const {
        if (form == Form::Other) return compare_cells(others[x], others[y], type);
        if (nulls[x] || nulls[y]) return nulls[x] == nulls[y] ? 0 : (nulls[x] ? -1 : 1);
        if (form == Form::Int) return ints[x] < ints[y] ? -1 : (ints[x] > ints[y] ? 1 : 0);
        return reals[x] < reals[y] ? -1 : (reals[x] > reals[y] ? 1 : 0);
    }
};

SortKeys::Form key_form(ColType t) {
    switch (t) {
    case ColType::Bool: case ColType::Byte: case ColType::Int: case ColType::Long: case ColType::Currency:
        return SortKeys::Form::Int;  // currency stays scaled: the order is the same
    case ColType::Single: case ColType::Double: case ColType::DateTime:
        return SortKeys::Form::Real;
    default:
        return SortKeys::Form::Other;
    }
}

}  // namespace

bool run_query(Database& db, const Statement& st, const std::vector<Value>& params, ResultRows* out,
               std::string* err) {
    // One state of the file for the whole query, whatever other processes do meanwhile.
    if (!db.begin_read(err)) return false;
    struct EndRead {
        Database& db;
        ~EndRead() { db.end_read(); }
    } end_read{db};
    *out = ResultRows{};
    if (st.kind != Kind::Select) {
        *err = "the statement returns no rows";
        return false;
    }
    Table* t = find_table(db, st.table, err);
    if (!t) return false;
    Bound b;
    if (!bind(st, t->columns(), params, &b, err)) return false;
    const auto& cols = t->columns();
    for (int c : b.out_cols) out->columns.push_back(cols[static_cast<std::size_t>(c)]);
    // Cells become text as the rows go by; only the sort column is kept.
    bool ordered = b.order_col >= 0;
    SortKeys keys;
    if (ordered) {
        keys.type = cols[static_cast<std::size_t>(b.order_col)].type;
        keys.form = key_form(keys.type);
        keys.descending = b.descending;
    }
    // The stored row count only sizes buffers; a damaged one must not ask for gigabytes.
    constexpr std::size_t kMaxExpect = std::size_t{1} << 20;
    std::size_t expect = b.has_where ? 0 : std::min<std::size_t>(t->row_count(), kMaxExpect);
    if (expect) {
        out->starts.reserve(expect);
        out->ends.reserve(expect * b.out_cols.size());
        if (ordered) {
            if (keys.form == SortKeys::Form::Int) keys.ints.reserve(expect);
            else if (keys.form == SortKeys::Form::Real) keys.reals.reserve(expect);
            keys.nulls.reserve(expect);
        }
    }
    // The text buffer is sized from the first rows: growing it later copies it
    // all, and room never written costs no memory.
    constexpr std::size_t kSample = 64;
    bool too_long = false;
    bool ok = collect(*t, b,
                      [&](RowId, const Row& r) {
                          if (too_long) return;
                          std::size_t base = out->data.size();
                          out->starts.push_back(base);
                          for (int c : b.out_cols) {
                              auto k = static_cast<std::size_t>(c);
                              append_cell(r[k], cols[k].type, &out->data);
                              std::size_t rel = out->data.size() - base;
                              if (rel > UINT32_MAX) too_long = true;
                              out->ends.push_back(static_cast<uint32_t>(rel));
                          }
                          if (ordered) keys.add(r[static_cast<std::size_t>(b.order_col)]);
                          if (++out->count == kSample && expect > kSample) {
                              std::size_t per_row = out->data.size() / kSample + 1;
                              out->data.reserve(per_row * expect + per_row * expect / 4);
                          }
                      },
                      err);
    if (ok && too_long) {
        *err = "a row of the result is too long";
        ok = false;
    }
    if (!ok) {
        *out = ResultRows{};
        return false;
    }
    if (!ordered || out->count < 2) return true;
    // Rows usually come in key order already (the primary key's order is the insertion order).
    if (keys.in_order) return true;
    std::vector<std::size_t> order(out->count);
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto less = [&](std::size_t x, std::size_t y) {
        int c = keys.compare(x, y);
        return b.descending ? c > 0 : c < 0;
    };
    std::stable_sort(order.begin(), order.end(), less);
    // A row's cells lie together: one copy per row, its cell ends unchanged.
    std::size_t ncols = out->columns.size();
    ResultRows sorted;
    sorted.columns = out->columns;
    sorted.count = out->count;
    sorted.data.reserve(out->data.size());
    sorted.starts.reserve(out->count);
    sorted.ends.reserve(out->ends.size());
    for (std::size_t r : order) {
        std::size_t from = out->starts[r];
        std::size_t len = ncols ? out->ends[r * ncols + ncols - 1] : 0;
        sorted.starts.push_back(sorted.data.size());
        sorted.data.append(out->data, from, len);
        auto e = out->ends.begin() + static_cast<std::ptrdiff_t>(r * ncols);
        sorted.ends.insert(sorted.ends.end(), e, e + static_cast<std::ptrdiff_t>(ncols));
    }
    *out = std::move(sorted);
    return true;
}

bool run_change(Database& db, const Statement& st, const std::vector<Value>& params, std::size_t* affected,
                std::string* err) {
    *affected = 0;
    if (st.kind == Kind::Select) {
        *err = "the statement returns rows";
        return false;
    }
    Table* t = find_table(db, st.table, err);
    if (!t) return false;
    Bound b;
    if (!bind(st, t->columns(), params, &b, err)) return false;
    std::string refusal = t->write_refusal();
    if (!refusal.empty()) {
        *err = refusal;
        return false;
    }
    // The rows are found under the statement's lock, so that no other process
    // changes them between reading and writing.
    if (!db.begin(err)) {
        if (err->empty()) *err = "cannot start the change";
        return false;
    }
    Found found;
    if (st.kind != Kind::Insert) {
        if (!collect(*t, b, [&found](RowId id, const Row& r) { found.emplace_back(id, r); }, err)) {
            db.rollback();
            return false;
        }
        if (found.empty()) {
            db.rollback();
            return true;
        }
    }
    bool ok = true;
    if (st.kind == Kind::Insert) {
        RowId id = 0;
        ok = t->insert(b.insert_row, &id, err);
        if (ok) *affected = 1;
    } else {
        for (auto& [id, row] : found) {
            if (st.kind == Kind::Update) {
                for (const auto& [c, v] : b.sets) row[static_cast<std::size_t>(c)] = v;
                ok = t->update(id, row, err);
            } else {
                ok = t->remove(id, err);
            }
            if (!ok) break;
            ++*affected;
        }
    }
    if (ok) ok = db.commit(err);
    if (!ok) {
        db.rollback();
        *affected = 0;
        if (err->empty()) *err = "the change failed";
        return false;
    }
    return true;
}

}  // namespace jet::sql
