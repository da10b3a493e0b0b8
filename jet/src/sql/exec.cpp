// Running a bound statement against one table of the engine.
#include "sql.h"

#include "ops/gbk.h"

#include <algorithm>
#include <functional>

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
using Visit = std::function<void(RowId, const Row&)>;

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
    if (v.kind == Value::Kind::Text) gbk::append_from_utf16(v.text, out);
    else if (!v.is_null()) out->append(cell_text(v, type));
}

Table* find_table(Database& db, const std::string& name, std::string* err) {
    Table* t = db.table(name);
    if (!t) *err = "unknown table " + name;
    return t;
}

}  // namespace

bool run_query(Database& db, const Statement& st, const std::vector<Value>& params, ResultRows* out,
               std::string* err) {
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
    // Cells become text as the rows go by; only the sort column is kept, as a
    // number where it is one (cheap to copy and to compare).
    ColType type = b.order_col >= 0 ? cols[static_cast<std::size_t>(b.order_col)].type : ColType::Long;
    bool numeric_keys = numeric_type(type);
    std::vector<Value> keys;
    std::vector<std::pair<bool, long double>> nums;  // (null, value)
    if (!b.has_where) {
        std::size_t rows = t->row_count();
        out->ends.reserve(rows * b.out_cols.size());
        out->data.reserve(rows * b.out_cols.size() * 12);
        if (b.order_col >= 0) (numeric_keys ? nums.reserve(rows) : keys.reserve(rows));
    }
    bool ok = collect(*t, b,
                      [&](RowId, const Row& r) {
                          for (int c : b.out_cols) {
                              auto k = static_cast<std::size_t>(c);
                              append_cell(r[k], cols[k].type, &out->data);
                              out->ends.push_back(out->data.size());
                          }
                          if (b.order_col >= 0) {
                              const Value& v = r[static_cast<std::size_t>(b.order_col)];
                              if (numeric_keys) {
                                  long double n = 0;
                                  bool null = v.is_null() || !cell_number(v, type, &n);
                                  nums.emplace_back(null, n);
                              } else {
                                  keys.push_back(v);
                              }
                          }
                          ++out->count;
                      },
                      err);
    if (!ok) {
        *out = ResultRows{};
        return false;
    }
    if (b.order_col < 0 || out->count < 2) return true;
    std::vector<std::size_t> order(out->count);
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto less = [&](std::size_t x, std::size_t y) {
        int c;
        if (numeric_keys) {
            const auto& p = nums[x];
            const auto& q = nums[y];
            c = p.first != q.first ? (p.first ? -1 : 1) : (p.second < q.second ? -1 : (p.second > q.second ? 1 : 0));
        } else {
            c = compare_cells(keys[x], keys[y], type);
        }
        return b.descending ? c > 0 : c < 0;
    };
    // Rows usually come in key order already.
    if (std::is_sorted(order.begin(), order.end(), less)) return true;
    std::stable_sort(order.begin(), order.end(), less);
    ResultRows sorted;
    sorted.columns = out->columns;
    sorted.count = out->count;
    sorted.data.reserve(out->data.size());
    sorted.ends.reserve(out->ends.size());
    for (std::size_t r : order) {
        for (std::size_t c = 0; c < out->columns.size(); ++c) {
            sorted.data.append(out->cell(r, c));
            sorted.ends.push_back(sorted.data.size());
        }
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
    Found found;
    if (st.kind != Kind::Insert) {
        if (!collect(*t, b, [&found](RowId id, const Row& r) { found.emplace_back(id, r); }, err)) return false;
        if (found.empty()) return true;
    }
    if (!db.begin(err)) {
        if (err->empty()) *err = "cannot start the change";
        return false;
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
