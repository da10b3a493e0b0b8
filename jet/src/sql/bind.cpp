// Binding: names to column positions, `?` to their values, every value
// converted for the column it meets.
#include "sql.h"

namespace jet::sql {
namespace {

// Gives the position of the first match, or -1, which callers must rule out before using it as an
// index.
int find_column(const std::vector<Column>& cols, std::string_view name) {
    for (std::size_t i = 0; i < cols.size(); ++i)
        if (names_equal(cols[i].name, name)) return static_cast<int>(i);
    return -1;
}

// Holds references only, so the columns, parameters and error string must outlive it; bind keeps
// it as a local for one call.
class Binder {
public:
    Binder(const std::vector<Column>& cols, const std::vector<Value>& params, std::string* err)
        : cols_(cols), params_(params), err_(err) {}

    bool column(std::string_view name, int* out) {
        *out = find_column(cols_, name);
        if (*out >= 0) return true;
        *err_ = "unknown column " + std::string(name);
        return false;
    }

    // The index is not checked here. The result refers into the parameters or the statement and is
    // not a copy.
    const Value& value(const Operand& op) const {
        return op.is_param ? params_[static_cast<std::size_t>(op.param)] : op.literal;
    }

    // Walks the condition tree and builds one of the same shape. Only comparisons carry a column,
    // an operator and a probe; other nodes pass on their type and children. The first failure ends
    // the walk.
    bool cond(const Cond& c, BoundCond* out) {
        out->type = c.type;
        if (c.type != Cond::Type::Cmp) {
            out->kids.resize(c.kids.size());
            for (std::size_t i = 0; i < c.kids.size(); ++i)
                if (!cond(c.kids[i], &out->kids[i])) return false;
            return true;
        }
        out->op = c.op;
        if (!column(c.column, &out->col)) return false;
        return make_probe(value(c.rhs), cols_[static_cast<std::size_t>(out->col)], c.op, &out->probe, err_);
    }

    const std::vector<Column>& cols_;
    const std::vector<Value>& params_;
    std::string* err_;
};

}  // namespace

// Checks the parameter count, then resolves what the statement's kind needs, and last the WHERE
// condition. On false, *out may be half filled and *err has the reason wherever this code sets it.
bool bind(const Statement& st, const std::vector<Column>& cols, const std::vector<Value>& params,
          Bound* out, std::string* err) {
    *out = Bound{};
    out->kind = st.kind;
    if (params.size() != static_cast<std::size_t>(st.param_count)) {
        *err = "the statement has " + std::to_string(st.param_count) + " parameters, " +
               std::to_string(params.size()) + " given";
        return false;
    }
    Binder b(cols, params, err);
    switch (st.kind) {
    case Kind::Select:
        if (st.star) {
            for (std::size_t i = 0; i < cols.size(); ++i) out->out_cols.push_back(static_cast<int>(i));
        } else {
            // Positions follow the order of the statement: with columns ID, Name, Age, selecting
            // Age, ID gives 2, 0. A column named twice is returned twice.
            for (const auto& name : st.columns) {
                int c;
                if (!b.column(name, &c)) return false;
                out->out_cols.push_back(c);
            }
        }
        // The name is looked up among all the columns, so a query may sort by one it doesn't
        // select.
        if (!st.order_by.empty() && !b.column(st.order_by, &out->order_col)) return false;
        out->descending = st.descending;
        break;
    case Kind::Insert: {
        // The row has a slot for every column, and those the statement leaves out stay null.
        out->insert_row.assign(cols.size(), Value::null());
        std::vector<bool> seen(cols.size(), false);
        for (std::size_t i = 0; i < st.columns.size(); ++i) {
            int c;
            if (!b.column(st.columns[i], &c)) return false;
            auto k = static_cast<std::size_t>(c);
            // Compares positions and not names, so two spellings that names_equal takes as equal
            // still count as one column.
            if (seen[k]) {
                *err = "column " + cols[k].name + " given twice";
                return false;
            }
            seen[k] = true;
            if (!to_column_value(b.value(st.values[i]), cols[k], &out->insert_row[k], err)) return false;
        }
        break;
    }
    case Kind::Update: {
        std::vector<bool> seen(cols.size(), false);
        for (const auto& [name, op] : st.sets) {
            int c;
            if (!b.column(name, &c)) return false;
            auto k = static_cast<std::size_t>(c);
            if (seen[k]) {
                *err = "column " + cols[k].name + " set twice";
                return false;
            }
            seen[k] = true;
            // Tested before the value is converted, so this message comes first even if the value
            // is bad too. Insert has no such test.
            if (cols[k].autonumber) {
                *err = "cannot change the AutoNumber column " + cols[k].name;
                return false;
            }
            Value v;
            if (!to_column_value(b.value(op), cols[k], &v, err)) return false;
            // Only the named columns are listed, each with its position, so the rest can be told
            // apart from columns set to null.
            out->sets.emplace_back(c, std::move(v));
        }
        break;
    }
    case Kind::Delete: break;
    }
    // Shared by all kinds. Without a condition, where keeps its default, so has_where must be read
    // first.
    out->has_where = st.has_where;
    if (st.has_where && !b.cond(st.where, &out->where)) return false;
    return true;
}

}  // namespace jet::sql
