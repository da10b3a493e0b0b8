// The SQL front: the few statement forms the account server runs, parsed,
// bound to a table's columns, and run against the engine.
#pragma once

#include <jet/engine.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace jet::sql {

enum class Kind { Select, Insert, Update, Delete };
enum class CmpOp { Eq, Gt, Like };

// A value in the statement: a literal or the n-th `?` (0-based, in text order).
struct Operand {
    bool is_param = false;
    int param = -1;
    Value literal;
};

// Conditions as an n-ary tree: And/Or hold kids, Cmp is a leaf.
struct Cond {
    enum class Type { Cmp, And, Or } type = Type::Cmp;
    std::string column;  // UTF-8
    CmpOp op = CmpOp::Eq;
    Operand rhs;
    std::vector<Cond> kids;
};

struct Statement {
    Kind kind = Kind::Select;
    std::string table;                  // UTF-8
    bool star = false;                  // select *
    std::vector<std::string> columns;   // select list, or insert column list
    std::vector<Operand> values;        // insert values
    std::vector<std::pair<std::string, Operand>> sets;  // update assignments
    bool has_where = false;
    Cond where;
    std::string order_by;               // empty: storage order
    bool descending = false;
    int param_count = 0;
};

// Parses one statement. False with *err (no statement text in it) on anything
// outside the supported forms.
bool parse(std::u16string_view text, Statement* out, std::string* err);

// ---- binding: names to columns, values converted to the column types ----

// What a comparison's right side became for one column.
struct Probe {
    bool never = false;          // Null on the right: the comparison is never true
    bool numeric = false;        // compare as numbers (else as folded text)
    long double num = 0;
    std::u16string text;         // folded text, or the folded LIKE pattern
    bool has_key = false;        // `key` holds the exact value for an index lookup
    Value key;
};

struct BoundCond {
    Cond::Type type = Cond::Type::Cmp;
    int col = -1;
    CmpOp op = CmpOp::Eq;
    Probe probe;
    std::vector<BoundCond> kids;
};

struct Bound {
    Kind kind = Kind::Select;
    std::vector<int> out_cols;                    // select: positions in the table's columns
    Row insert_row;                               // insert: a full row (Null where not given)
    std::vector<std::pair<int, Value>> sets;      // update: converted values
    bool has_where = false;
    BoundCond where;
    int order_col = -1;
    bool descending = false;
};

bool bind(const Statement& st, const std::vector<Column>& cols, const std::vector<Value>& params,
          Bound* out, std::string* err);

// True when the row satisfies the condition (a Null cell never does).
bool matches(const BoundCond& c, const std::vector<Column>& cols, const Row& row);

// A cell as a number (currency unscaled, true as -1); false for text and bytes.
bool cell_number(const Value& v, ColType type, long double* out);
bool numeric_type(ColType type);

// Ordering for `order by`: Null first, numbers by value, text without regard to case.
int compare_cells(const Value& a, const Value& b, ColType type);

// ---- conversions, as Access makes them ----

// A value for storing into a column; false (with *err) when Access would refuse it.
bool to_column_value(const Value& in, const Column& col, Value* out, std::string* err);
// The right side of a comparison made ready for one column; false on a type mismatch.
bool make_probe(const Value& in, const Column& col, CmpOp op, Probe* out, std::string* err);
// A text as a number: blanks around it, sign, digits, decimal point, exponent.
bool parse_number(std::u16string_view text, long double* out);
// A text as a date: y-m-d or y/m/d with an optional h:m[:s], or a time alone.
bool parse_date(std::u16string_view text, double* days);
// The text of a cell that is not text: decimal numbers with their sign, dates
// as y/m/d h:mm:ss, True/False, currency without trailing zeros. ASCII.
std::string cell_text(const Value& v, ColType type);
std::string real_text(double d, int digits);
// Letter case folded as Jet's text comparison ignores it.
char16_t fold(char16_t c);
std::u16string folded(std::u16string_view s);
// `%` any run, `_` one character; both sides already folded.
bool like_match(std::u16string_view s, std::u16string_view pattern);
// ASCII case-insensitive.
inline bool names_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// ---- running against the engine ----

// The rows of a query, each cell already in the text form the callers read,
// GBK, end to end in one buffer: a scan of many rows costs few allocations.
struct ResultRows {
    std::vector<Column> columns;
    std::size_t count = 0;
    std::string data;
    std::vector<std::size_t> starts;  // per row: where its first cell begins in data
    std::vector<uint32_t> ends;       // per cell (row * columns + col): its end, from the row's start

    std::string_view cell(std::size_t row, std::size_t col) const {
        std::size_t k = row * columns.size() + col;
        std::size_t b = col ? ends[k - 1] : 0;
        return std::string_view(data).substr(starts[row] + b, ends[k] - b);
    }
};

bool run_query(Database& db, const Statement& st, const std::vector<Value>& params, ResultRows* out,
               std::string* err);
// One atomic change: begin, the row changes, commit; rollback on any failure.
bool run_change(Database& db, const Statement& st, const std::vector<Value>& params,
                std::size_t* affected, std::string* err);

}  // namespace jet::sql
