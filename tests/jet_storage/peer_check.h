// What the two independent readers (mdbtools, mdb-reader) see of a table,
// compared with what the engine reads.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "peers.h"
#include "test_util.h"

namespace jt {

// Compares a table as the engine reads it with what mdbtools and mdb-reader report. The engine's
// cells are turned into the text each peer would print, the peers' CSV and JSON are brought to the
// same form, and the rows are compared as multisets, so order does not matter but duplicates
// count. expect_peers_agree drives this: it checks the row counts first, then the rows from
// mdb-export, then those from mdb-reader. Columns whose type is not accepted here stay out of the
// row comparison.
inline bool comparable(jet::ColType t) {
    switch (t) {
    case jet::ColType::Bool: case jet::ColType::Byte: case jet::ColType::Int: case jet::ColType::Long:
    case jet::ColType::Currency: case jet::ColType::Single: case jet::ColType::Double: case jet::ColType::DateTime:
    case jet::ColType::Text: case jet::ColType::Memo: return true;
    default: return false;
    }
}

// ---- how the readers spell values ----------------------------------------------------------

// Days since 1970-01-01 to a proleptic Gregorian date.
inline void civil_from_days(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
    // Moves day zero from 1970-01-01 to 0000-03-01. With years that start in March, the leap day
    // is the last day of the year. Day 0 becomes 719468, which gives era 4, year 369 of the era,
    // day 306 and month index 10: 1970-01-01.
    z += 719468;
    // An era is 400 years, or 146097 days. The adjustment makes the division round down for
    // negative days too, so doe stays within 0 to 146096.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // The terms correct for the leap days, so that dividing by 365 gives a year from 0 to 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Counts months from March as 0, so January and February are 10 and 11 and belong to the next
    // calendar year.
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

// Day 0 of the stored dates is 1899-12-30.
constexpr int64_t kDays1899To1970 = 25569;

// Both readers give Currency as its scaled integer with four decimals: "-0.0001", "12.5000".
inline std::string currency_text(int64_t x) {
    // Negating in unsigned arithmetic also works for the smallest int64_t, whose positive
    // counterpart does not fit the signed type. The sign is written apart because -1 / 10000 is 0
    // and would lose it.
    const uint64_t u = x < 0 ? uint64_t{0} - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
    char frac[8];
    std::snprintf(frac, sizeof frac, "%04u", static_cast<unsigned>(u % 10000));
    return (x < 0 ? "-" : "") + std::to_string(u / 10000) + "." + frac;
}

// The shortest text that reads back as the same double; JSON has no negative zero.
inline std::string shortest(double d) {
    // Negative zero compares equal to 0, so this assignment turns it into positive zero.
    if (d == 0) d = 0;
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    // to_chars writes no terminating null, so the length comes from r.ptr.
    return std::string(buf, r.ptr);
}

// mdb-reader makes a JS Date of Math.round((days - 25569) * 86400 * 1000) and prints it as ISO text.
inline std::string reader_date(double days) {
    const double x = (days - static_cast<double>(kDays1899To1970)) * 86400 * 1000;
    if (!std::isfinite(x)) return "Invalid Date";
    // Floor and a test of the remainder give ties the right direction: -2.5 has floor -3 and
    // remainder 0.5, so it becomes -2.
    double ms = std::floor(x);
    if (x - ms >= 0.5) ms += 1;   // ties toward +infinity, as Math.round
    // A JS Date holds at most 8.64e15 milliseconds either side of 1970.
    if (std::fabs(ms) > 8.64e15) return "Invalid Date";
    const auto t = static_cast<int64_t>(ms);
    int64_t day = t / 86400000, rem = t % 86400000;
    // Division truncates toward zero, so times before 1970 need a borrowed day: -1 ms becomes day
    // -1 with 86399999 ms, printed as 1969-12-31T23:59:59.999Z.
    if (rem < 0) rem += 86400000, --day;
    int64_t y;
    unsigned m, d;
    civil_from_days(day, &y, &m, &d);
    char buf[96];
    // ISO text from JS has four year digits for 0 to 9999, and otherwise a sign and six digits:
    // 10000 gives "+010000".
    if (y >= 0 && y <= 9999)
        std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(y));
    else
        std::snprintf(buf, sizeof buf, "%c%06lld", y < 0 ? '-' : '+', static_cast<long long>(y < 0 ? -y : y));
    std::string s = buf;
    std::snprintf(buf, sizeof buf, "-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", m, d,
                  static_cast<long long>(rem / 3600000), static_cast<long long>(rem / 60000 % 60),
                  static_cast<long long>(rem / 1000 % 60), static_cast<long long>(rem % 1000));
    return s + buf;
}

// mdb-export (mdbtools 1.0) with "%Y-%m-%d %H:%M:%S": the time rounded to the second, which can
// make it "24:00:00"; days outside 0..1e6 leave its date fields zero.
inline std::string export_date(double days) {
    // Written as a negated range so that NaN, which fails both comparisons, ends up here as well.
    if (!(days >= 0.0 && days <= 1e6)) return "1900-01-00 00:00:00";
    const auto day = static_cast<long>(days);
    // The rounded seconds do not carry into the day: 1.999999 gives day 1 and 86400 seconds,
    // printed as "1899-12-31 24:00:00".
    const auto secs = static_cast<long>(std::fabs(days - static_cast<double>(day)) * 86400.0 + 0.5);
    int64_t y;
    unsigned m, d;
    civil_from_days(day - kDays1899To1970, &y, &m, &d);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02ld:%02ld:%02ld", static_cast<long long>(y), m, d, secs / 3600,
                  secs / 60 % 60, secs % 60);
    return buf;
}

// The digits are significant digits, and %g drops trailing zeros: the float nearest 0.1 prints as
// "0.1" with 8 digits.
inline std::string printf_g(int digits, double d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", digits, d);
    return buf;
}

// One of our cells as mdb-reader gives it (numbers in their shortest form).
inline std::string reader_text(const jet::Column& c, const jet::Value& v) {
    // Bool is handled before the null test, so a Bool cell gives true or false whatever its kind.
    if (c.type == jet::ColType::Bool) return v.i ? "true" : "false";
    if (v.is_null()) return "<null>";
    switch (c.type) {
    case jet::ColType::Currency: return currency_text(v.i);
    case jet::ColType::Single:
    case jet::ColType::Double: return shortest(v.d);
    case jet::ColType::DateTime: return reader_date(v.d);
    case jet::ColType::Text:
    case jet::ColType::Memo: return u8(v.text);
    default: return std::to_string(v.i);
    }
}

// mdb-reader's cell in the same form: its JSON numbers read back as doubles.
inline std::string reader_cell(const jet::Column& c, const peers::PeerCell& cell) {
    if (cell.is_null()) return "<null>";
    // Parsing and printing again removes differences of spelling: "1e3" and "1000" both come out
    // as the same text.
    if ((c.type == jet::ColType::Single || c.type == jet::ColType::Double) &&
        cell.kind == peers::PeerCell::Kind::Number)
        return shortest(std::strtod(cell.text.c_str(), nullptr));
    return cell.text;
}

// One of our cells as mdb-export prints it, quotes taken off; NULL is an empty field.
inline std::string export_text(const jet::Column& c, const jet::Value& v) {
    if (c.type == jet::ColType::Bool) return v.i ? "1" : "0";
    // NULL and empty text look alike in this form; the comparison with mdb-reader, which uses
    // "<null>", tells them apart.
    if (v.is_null()) return "";
    switch (c.type) {
    case jet::ColType::Currency: return currency_text(v.i);
    case jet::ColType::Single: return printf_g(8, v.d);
    case jet::ColType::Double: return printf_g(16, v.d);
    case jet::ColType::DateTime: return export_date(v.d);
    case jet::ColType::Text:
    case jet::ColType::Memo: return u8(v.text);
    default: return std::to_string(v.i);
    }
}

// mdb-export's CSV: fields in double quotes may hold commas, doubled quotes and line breaks.
inline std::vector<std::vector<std::string>> csv_records(const std::string& s) {
    std::vector<std::vector<std::string>> out;
    std::vector<std::string> rec;
    std::string field;
    // `quoted` is true inside double quotes; `open` is true while a record has begun but its line
    // break has not come.
    bool quoted = false, open = false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char ch = s[i];
        // Inside quotes, commas and line breaks are plain text and a doubled quote stands for one:
        // "a ""b"", c" gives the field a "b", c.
        if (quoted) {
            if (ch != '"') field += ch;
            else if (i + 1 < s.size() && s[i + 1] == '"') field += '"', ++i;
            else quoted = false;
            continue;
        }
        open = true;
        if (ch == '"') {
            quoted = true;
        } else if (ch == ',') {
            rec.push_back(std::move(field));
            field.clear();
        } else if (ch == '\n') {
            rec.push_back(std::move(field));
            field.clear();
            out.push_back(std::move(rec));
            rec.clear();
            // The record is finished, so input that ends with a line break adds no empty record
            // after the loop.
            open = false;
        } else if (ch != '\r') {
            field += ch;
        }
    }
    // A last record without a line break is still kept.
    if (open) {
        rec.push_back(std::move(field));
        out.push_back(std::move(rec));
    }
    return out;
}

using PeerRows = std::multiset<std::vector<std::string>>;

// The rows only one side has, a few of each, for the failure message.
inline std::string row_differences(const PeerRows& ours, const PeerRows& theirs) {
    auto show_row = [](const std::vector<std::string>& r) {
        std::string s = "(";
        for (size_t i = 0; i < r.size(); ++i) {
            s += i ? "|" : "";
            // Values over 60 bytes are cut to their first 40, with the full size after them, to
            // keep the message readable.
            s += r[i].size() <= 60 ? r[i] : r[i].substr(0, 40) + "…(" + std::to_string(r[i].size()) + " bytes)";
        }
        return s + ")";
    };
    auto only = [&](const PeerRows& a, const PeerRows& b, const char* who) {
        PeerRows rest = a;
        for (const auto& r : b)
            if (auto it = rest.find(r); it != rest.end()) rest.erase(it);
        std::string s;
        int n = 0;
        for (const auto& r : rest)
            if (n++ < 5) s += std::string("\n  only ") + who + ": " + show_row(r);
        if (rest.size() > 5) s += "\n  … " + std::to_string(rest.size() - 5) + " more";
        return s;
    };
    return only(ours, theirs, "ours") + only(theirs, ours, "theirs");
}

// Row counts agree everywhere (table definition and scans of both peers), and the rows of
// mdb-reader and of mdb-export equal ours in every column both can spell.
inline void expect_peers_agree(const std::string& path, const std::u16string& pw, const std::string& table) {
    auto db = open_db(path, pw);
    ASSERT_TRUE(db);
    jet::Table* t = db->table(table);
    ASSERT_TRUE(t);
    auto rows = all_rows(t);
    auto n = static_cast<long>(rows.size());
    EXPECT_EQ(static_cast<long>(t->row_count()), n);
    // Without the peers, the check ends after comparing the engine's stored count with its scan.
    if (!PEERS_COMPARE()) return;
    std::string err;
    EXPECT_EQ(n, peers::mdbtools_count(path, table, &err)) << "mdb-count " << err;
    EXPECT_EQ(n, peers::mdbtools_json_rows(path, table, &err)) << "mdb-json " << err;
    const auto& cols = t->columns();
    auto position = [&](const std::vector<std::string>& names, const jet::Column& c) {
        // -1 means that the column is left out. A type that cannot be compared is skipped
        // silently, while a comparable column the peer does not name is also recorded as a
        // failure.
        if (!comparable(c.type)) return -1;
        for (size_t k = 0; k < names.size(); ++k)
            if (jet::storage::equal_fold_utf8(names[k], c.name)) return static_cast<int>(k);
        ADD_FAILURE() << "a reader does not name column " << c.name;
        return -1;
    };
    // Both sides must be built with the same `at`, so that their rows hold the same columns in the
    // engine's column order.
    auto ours_as = [&](std::string (*spell)(const jet::Column&, const jet::Value&), const std::vector<int>& at) {
        PeerRows out;
        for (const auto& [id, r] : rows) {
            std::vector<std::string> v;
            for (size_t i = 0; i < r.size(); ++i)
                if (at[i] >= 0) v.push_back(spell(cols[i], r[i]));
            out.insert(v);
        }
        return out;
    };

    std::string csv = peers::mdbtools_export(path, table, &err);
    EXPECT_FALSE(csv.empty()) << "mdb-export " << err;
    auto records = csv_records(csv);
    if (!records.empty()) {
        std::vector<int> at;
        for (const auto& c : cols) at.push_back(position(records.front(), c));
        PeerRows theirs;
        // Record 0 is the header with the column names, so the data starts at 1.
        for (size_t k = 1; k < records.size(); ++k) {
            std::vector<std::string> v;
            for (int a : at) {
                if (a < 0) continue;
                const auto at_field = static_cast<size_t>(a);
                // A record that is too short shows up as a row difference and is not read past its
                // end.
                v.push_back(at_field < records[k].size() ? records[k][at_field] : "<missing>");
            }
            theirs.insert(v);
        }
        PeerRows ours = ours_as(export_text, at);
        EXPECT_TRUE(ours == theirs) << "mdb-export rows differ from ours in " << table << row_differences(ours, theirs);
    }

    auto dump = peers::mdbreader_dump(path);
    ASSERT_TRUE(dump.ok) << dump.error;
    // Tested before the lookup below, because operator[] would add an empty table for an unknown
    // name.
    ASSERT_TRUE(dump.tables.count(table)) << "mdb-reader does not list " << table;
    const peers::PeerTable& pt = dump.tables[table];
    EXPECT_EQ(n, pt.row_count);
    EXPECT_EQ(rows.size(), pt.rows.size());
    std::vector<int> at;
    // The positions are worked out anew because mdb-reader gives its own list of columns.
    for (const auto& c : cols) at.push_back(position(pt.columns, c));
    PeerRows theirs;
    for (const auto& pr : pt.rows) {
        std::vector<std::string> v;
        for (size_t i = 0; i < at.size(); ++i)
            if (at[i] >= 0) v.push_back(reader_cell(cols[i], pr[static_cast<size_t>(at[i])]));
        theirs.insert(v);
    }
    PeerRows ours = ours_as(reader_text, at);
    EXPECT_TRUE(ours == theirs) << "mdb-reader rows differ from ours in " << table << row_differences(ours, theirs);
}

}  // namespace jt
