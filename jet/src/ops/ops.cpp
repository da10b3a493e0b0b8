// The ten database operations the account server calls, over the engine and
// the SQL front. Texts come in and go out as GBK; the engine speaks UTF-16.
// Nothing here writes a parameter value or the password anywhere.
#include <jet/ops.h>

#include <jet/engine.h>

#include "../sql/sql.h"
#include "gbk.h"
#include "storage/file.h"

#include <atomic>
#include <cstdio>
#include <unordered_map>

namespace jet {

namespace {

struct ResultSet {
    sql::ResultRows rows;
    std::size_t pos = 0;   // rows.count: past the last row
    std::size_t next = 0;  // the column after the last one read: callers read in order
    bool plain_names = false;  // all ASCII, no two alike: the expected column may be tried first
};

void report(const std::string& what) { std::fprintf(stderr, "jet: %s\n", what.c_str()); }

// Result set numbers are never reused in one process, so a stale number can
// never reach a set that another routine opened later.
std::atomic<int> next_set{1};

int take_set_number() {
    for (;;) {
        int n = next_set.fetch_add(1);
        if (n > 0) return n;
        next_set.store(1);
    }
}

bool ascii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

// A connection that failed to open keeps only its reason.
class Connection {
public:
    std::unique_ptr<Database> db;
    std::unordered_map<int, ResultSet> sets;
    std::string last_error;

    ResultSet* set(RecordSet rs) {
        if (!db) return nullptr;
        // The set last asked for is usually asked for again (a read loop).
        if (rs == last_rs && last_set) return last_set;
        auto it = sets.find(rs);
        if (it == sets.end()) return nullptr;
        last_rs = rs;
        last_set = &it->second;
        return last_set;
    }
    void drop(RecordSet rs) {
        if (rs == last_rs) last_set = nullptr;
        sets.erase(rs);
    }

private:
    RecordSet last_rs = 0;
    ResultSet* last_set = nullptr;  // element of sets: stays valid until that set is erased
};

ExternalDatabase::ExternalDatabase() = default;
ExternalDatabase::~ExternalDatabase() { delete conn; }

namespace {

bool open(const ExternalDatabase& db) { return db.conn && db.conn->db; }

ResultSet* find_set(ExternalDatabase& db, RecordSet rs) { return db.conn ? db.conn->set(rs) : nullptr; }

// Statement and parameters from GBK; false with the reason when they are not GBK text.
bool prepare(const Text& statement, const std::vector<Text>& params, sql::Statement* st,
             std::vector<Value>* values, std::string* err) {
    std::u16string text;
    if (!gbk::to_utf16(statement, &text)) {
        *err = "the statement is not GBK text";
        return false;
    }
    if (!sql::parse(text, st, err)) return false;
    values->reserve(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
        std::u16string v;
        if (!gbk::to_utf16(params[i], &v)) {
            *err = "parameter " + std::to_string(i + 1) + " is not GBK text";
            return false;
        }
        values->push_back(Value::of_text(std::move(v)));
    }
    return true;
}

}  // namespace

bool db_open_mdb(ExternalDatabase& db, const Text& file, const Text& password) {
    db_close(db);
    db.conn = new Connection;
    std::string path, err;
    std::u16string pw;
    if (!gbk::to_utf8(file, &path)) {
        err = "the file name is not GBK text";
    } else if (!gbk::to_utf16(password, &pw)) {
        err = "the password is not GBK text";
    } else {
        if (!storage::File::is_regular(path)) {
            err = "no such file";
        } else {
            OpenOptions opts;
            opts.sync = db.sync;
            db.conn->db = Database::open(path, pw, opts, &err);
            if (!db.conn->db && err.empty()) err = "the engine refused the file";
        }
    }
    if (db.conn->db) {
        db.conn->last_error.clear();
        return true;
    }
    db.conn->last_error = err;
    report("cannot open database " + (path.empty() ? std::string("(unnamed)") : path) + ": " + err);
    return false;
}

RecordSet db_query(ExternalDatabase& db, const Text& statement, const std::vector<Text>& params) {
    if (!open(db)) {
        if (db.conn) db.conn->last_error = "the database is not open";
        return 0;
    }
    Connection& c = *db.conn;
    c.last_error.clear();
    sql::Statement st;
    std::vector<Value> values;
    std::string err;
    ResultSet set;
    if (!prepare(statement, params, &st, &values, &err) || !sql::run_query(*c.db, st, values, &set.rows, &err)) {
        // A failed query is an empty set: the callers only ask whether it has rows.
        c.last_error = err.empty() ? "the query failed" : err;
        report("query failed: " + c.last_error);
    }
    const auto& cols = set.rows.columns;
    set.plain_names = true;
    for (std::size_t i = 0; i < cols.size() && set.plain_names; ++i) {
        set.plain_names = ascii(cols[i].name);
        for (std::size_t j = 0; j < i && set.plain_names; ++j)
            set.plain_names = !sql::names_equal(cols[i].name, cols[j].name);
    }
    int n = take_set_number();
    c.sets.emplace(n, std::move(set));
    return n;
}

void db_move_first(ExternalDatabase& db, RecordSet rs) {
    if (ResultSet* s = find_set(db, rs)) s->pos = 0;
}

bool db_is_before_first(ExternalDatabase& db, RecordSet rs) {
    // Without a next-to-previous move, the position is before the first row only in an empty set.
    ResultSet* s = find_set(db, rs);
    return !s || s->rows.count == 0;
}

bool db_is_past_last(ExternalDatabase& db, RecordSet rs) {
    ResultSet* s = find_set(db, rs);
    return !s || s->pos >= s->rows.count;
}

Text db_read_field(ExternalDatabase& db, RecordSet rs, const Text& column) {
    ResultSet* s = find_set(db, rs);
    if (!s || s->pos >= s->rows.count) return {};
    const auto& cols = s->rows.columns;
    std::size_t n = cols.size();
    // The expected column first. A match with an ASCII name means the caller's
    // name is ASCII too, so no conversion could have changed the outcome.
    if (s->plain_names && s->next < n && sql::names_equal(cols[s->next].name, column))
        return Text(s->rows.cell(s->pos, s->next++));
    std::string converted;
    std::string_view name = column;
    if (!ascii(column)) {
        if (!gbk::to_utf8(column, &converted)) return {};
        name = converted;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (sql::names_equal(cols[i].name, name)) {
            s->next = i + 1;
            return Text(s->rows.cell(s->pos, i));
        }
    }
    return {};
}

void db_move_next(ExternalDatabase& db, RecordSet rs) {
    ResultSet* s = find_set(db, rs);
    if (s && s->pos < s->rows.count) ++s->pos;
}

void db_close_recordset(ExternalDatabase& db, RecordSet rs) {
    if (open(db)) db.conn->drop(rs);
}

bool db_execute(ExternalDatabase& db, const Text& statement, const std::vector<Text>& params) {
    if (!open(db)) {
        if (db.conn) db.conn->last_error = "the database is not open";
        return false;
    }
    Connection& c = *db.conn;
    c.last_error.clear();
    sql::Statement st;
    std::vector<Value> values;
    std::string err;
    std::size_t affected = 0;
    if (prepare(statement, params, &st, &values, &err) && sql::run_change(*c.db, st, values, &affected, &err))
        return true;
    c.last_error = err.empty() ? "the statement failed" : err;
    report("statement failed: " + c.last_error);
    return false;
}

void db_close(ExternalDatabase& db) {
    delete db.conn;
    db.conn = nullptr;
}

std::vector<Text> db_field_names(ExternalDatabase& db, RecordSet rs) {
    std::vector<Text> out;
    ResultSet* s = find_set(db, rs);
    if (!s) return out;
    for (const auto& col : s->rows.columns) {
        Text t;
        if (!gbk::from_utf8(col.name, &t)) t = col.name;
        out.push_back(std::move(t));
    }
    return out;
}

Text db_last_error(const ExternalDatabase& db) {
    if (!db.conn) return "the database is not open";
    return db.conn->last_error;
}

bool gbk_from_utf8(const std::string& utf8, Text* out) { return gbk::from_utf8(utf8, out); }
bool utf8_from_gbk(const Text& gbk, std::string* out) { return gbk::to_utf8(gbk, out); }

}  // namespace jet
