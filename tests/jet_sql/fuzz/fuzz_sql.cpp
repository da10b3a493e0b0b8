// Fuzz target: any bytes as a GBK statement and its parameters must give a
// clean result: parsed and bound, or refused with a reason. Nothing may crash,
// hang or read out of bounds, and what binds must evaluate.
#include "ops/gbk.h"
#include "sql/sql.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace jet;

namespace {

// users_rows builds its rows by position for these five columns, so a column added here needs a
// cell there.
std::vector<Column> users() {
    return {{"Id", ColType::Long, 0, 4, true, false},     {"Uid", ColType::Text, 1, 510, false, false},
            {"Pwd", ColType::Text, 2, 510, false, false}, {"Qq", ColType::Text, 3, 510, false, false},
            {"Uday", ColType::Long, 4, 4, false, false}};
}

// Eleven columns, no two of the same type. typed_rows fills its cells in this order, so the two
// must be changed together.
std::vector<Column> all_types() {
    return {{"B", ColType::Bool, 0, 1, false, false},     {"Y", ColType::Byte, 1, 1, false, false},
            {"I", ColType::Int, 2, 2, false, false},      {"L", ColType::Long, 3, 4, false, false},
            {"C", ColType::Currency, 4, 8, false, false}, {"S", ColType::Single, 5, 4, false, false},
            {"D", ColType::Double, 6, 8, false, false},   {"W", ColType::DateTime, 7, 8, false, false},
            {"T", ColType::Text, 8, 20, false, false},    {"M", ColType::Memo, 9, 0, false, false},
            {"X", ColType::Binary, 10, 16, false, false}};
}

std::vector<Row> users_rows(const std::vector<Value>& params) {
    // An ordinary row, one of nulls, and one with a negative Id, wildcard characters as data and
    // the lowest 32-bit number, written as a subtraction because 2147483648 does not fit an int.
    std::vector<Row> rows = {
        {Value::integer(1), Value::of_text(u"414243"), Value::of_text(u"505744"), Value::of_text(u""), Value::integer(30)},
        {Value::integer(2), Value::null(), Value::null(), Value::null(), Value::null()},
        {Value::integer(-7), Value::of_text(u"abc"), Value::of_text(u"\u5F20\u4E09"), Value::of_text(u"%_"),
         Value::integer(-2147483647 - 1)},
    };
    // A row made of the parameters, so equal and like meet their own values.
    Row mine(5, Value::null());
    // Parameters are texts, so the first and fifth put text into number columns, a mix that
    // evaluation has to survive. Cells without a parameter stay null.
    for (std::size_t i = 0; i < params.size() && i < 5; ++i) mine[i] = params[i];
    rows.push_back(mine);
    return rows;
}

std::vector<Row> typed_rows() {
    Value bytes;
    bytes.kind = Value::Kind::Bytes;
    bytes.bytes = "\x01\x02";
    // Large and extreme values first, then a row of nulls, then zeros, a negative zero and empty
    // texts.
    return {
        {Value::integer(1), Value::integer(255), Value::integer(-32768), Value::integer(2147483647),
         Value::integer(INT64_MIN), Value::real(1e38), Value::real(-1e308), Value::real(2958465.99999),
         Value::of_text(u"Text"), Value::of_text(u"memo"), bytes},
        std::vector<Value>(11, Value::null()),
        {Value::integer(0), Value::integer(0), Value::integer(0), Value::integer(0), Value::integer(INT64_MAX),
         Value::real(0), Value::real(-0.0), Value::real(-657434.5), Value::of_text(u""), Value::of_text(u""),
         bytes},
    };
}

// Binds the statement to one table and, if that works, evaluates it over the rows. Results are
// mostly thrown away: a broken rule aborts, which the fuzzer reports as a crash.
void exercise(const sql::Statement& st, const std::vector<Column>& cols, const std::vector<Row>& rows,
              const std::vector<Value>& params) {
    sql::Bound b;
    std::string err;
    if (!sql::bind(st, cols, params, &b, &err)) {
        if (err.empty()) std::abort();  // every refusal says why
        return;
    }
    for (int c : b.out_cols)
        if (c < 0 || static_cast<std::size_t>(c) >= cols.size()) std::abort();
    // An insert must yield a full row, with a cell even for columns that the statement does not
    // name.
    if (b.kind == sql::Kind::Insert && b.insert_row.size() != cols.size()) std::abort();
    for (const auto& r : rows) {
        if (b.has_where) (void)sql::matches(b.where, cols, r);
        if (b.order_col >= 0) {
            // Each row is compared with the first one in both directions. If x is negative, y must
            // be positive: -1 and 1 pass, -1 and 0 abort.
            auto k = static_cast<std::size_t>(b.order_col);
            int x = sql::compare_cells(r[k], rows[0][k], cols[k].type);
            int y = sql::compare_cells(rows[0][k], r[k], cols[k].type);
            if ((x < 0) != (y > 0)) std::abort();  // ordering must be antisymmetric
        }
        for (std::size_t i = 0; i < cols.size(); ++i) (void)sql::cell_text(r[i], cols[i].type);
    }
    for (const auto& [c, v] : b.sets) (void)sql::cell_text(v, cols[static_cast<std::size_t>(c)].type);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string in(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Runs one step past the end so that the last part is stored too. "a\0b" gives "a" and "b",
    // and empty input gives one empty part, so parts[0] always exists.
    for (std::size_t i = 0; i <= in.size(); ++i) {
        if (i == in.size() || in[i] == '\0') {
            parts.push_back(in.substr(start, i - start));
            start = i + 1;
        }
    }
    std::u16string statement;
    // In the fallback the first byte of a pair is the low half: 0xFF 0x41 becomes 0x41FF. An odd
    // last byte is dropped.
    if (!gbk::to_utf16(parts[0], &statement)) {
        // Not GBK: take the bytes as UTF-16 units so the parser still sees odd text.
        for (std::size_t i = 0; i + 1 < parts[0].size(); i += 2)
            statement += static_cast<char16_t>(static_cast<uint8_t>(parts[0][i]) |
                                               (static_cast<uint8_t>(parts[0][i + 1]) << 8));
    }
    std::vector<Value> params;
    // Part 0 is the statement. A part that is not GBK is skipped without using up one of the 16
    // places, so later parameters move forward.
    for (std::size_t i = 1; i < parts.size() && params.size() < 16; ++i) {
        std::u16string p;
        if (!gbk::to_utf16(parts[i], &p)) continue;
        params.push_back(Value::of_text(std::move(p)));
        // The round trip back to GBK must work for what came from GBK.
        std::string back;
        if (!gbk::from_utf16(params.back().text, &back, false)) std::abort();
    }

    sql::Statement st;
    std::string err;
    if (!sql::parse(statement, &st, &err)) {
        if (err.empty()) std::abort();
        return 0;
    }
    // Must come before the cast below, which would turn a negative count into an enormous size.
    if (st.param_count < 0) std::abort();
    // Bind with the given parameters and with exactly as many as the statement wants.
    std::vector<Value> fitted(static_cast<std::size_t>(st.param_count), Value::of_text(u"1"));
    // If the statement wants three parameters and the input has one, `fitted` is that one followed
    // by "1" and "1"; surplus parameters are left out. `params` itself may have the wrong count,
    // which takes bind through that case as well.
    for (std::size_t i = 0; i < fitted.size() && i < params.size(); ++i) fitted[i] = params[i];
    for (const auto* p : {&params, &fitted}) {
        exercise(st, users(), users_rows(*p), *p);
        exercise(st, all_types(), typed_rows(), *p);
    }
    // Calls the matching and parsing helpers directly, so they see these texts even if the
    // statement never uses them. Only the calls matter; the results are ignored.
    for (const auto& p : params) {
        std::u16string f = sql::folded(p.text);
        (void)sql::like_match(f, f);
        (void)sql::like_match(sql::folded(statement), f);
        long double n;
        double d;
        (void)sql::parse_number(p.text, &n);
        (void)sql::parse_date(p.text, &d);
    }
    return 0;
}
