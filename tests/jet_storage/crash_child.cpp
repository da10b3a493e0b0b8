// Runs the crash test's statements on Table1 of a copy of V2000_with-password.mdb
// until it is killed: jet_crash_child FILE SEED SYNC(0|1).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "crash_model.h"
#include "jet/engine.h"
#include "storage/bytes.h"

namespace {

// Gives exit code 3 for a failed engine call, apart from the 2 that main returns for a bad command
// line.
int die(const char* what, const std::string& err) {
    std::fprintf(stderr, "jet_crash_child: %s: %s\n", what, err.c_str());
    return 3;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: jet_crash_child FILE SEED SYNC\n");
        return 2;
    }
    const unsigned seed = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    jet::OpenOptions opts;
    opts.sync = std::string(argv[3]) == "1";
    std::string err;
    auto db = jet::Database::open(argv[1], u"password", opts, &err);
    if (!db) return die("open", err);
    jet::Table* t = db->table("Table1");
    if (!t) return die("open", "no Table1");
    // Only the rows are filled in, from the file itself, so a child started on a file that
    // outlived a kill goes on from what was kept. The counter stays 0: statement() does not read
    // it.
    crash::State st;
    bool ok = t->scan(
        [&](jet::RowId, const jet::Row& r) {
            st.rows[r[0].i] = jet::storage::utf16_to_utf8(r[1].text);
            return true;
        },
        &err);
    if (!ok) return die("scan", err);
    // A statement inserts at least one row tagged with its number and deletes only rows that were
    // there before it, so the highest tag is the last statement kept: after "s41:" the loop starts
    // at 42.
    for (int64_t k = crash::last_seq(st) + 1;; ++k) {
        auto changes = crash::statement(seed, k, st);
        if (!db->begin(&err)) return die("begin", err);
        std::vector<int64_t> new_ids;
        for (auto& c : changes) {
            if (c.kind == crash::Change::Insert) {
                jet::RowId id = 0;
                if (!t->insert({jet::Value::null(), jet::Value::of_text(jet::storage::utf8_to_utf16(c.text))}, &id, &err))
                    return die("insert", err);
                // The ID went in as null, so the row is read back to learn the number the engine
                // gave it.
                jet::Row back;
                if (!t->read(id, &back, &err)) return die("read", err);
                new_ids.push_back(back[0].i);
                continue;
            }
            auto ids = t->find_equal(0, jet::Value::integer(c.id), &err);
            if (!ids || ids->size() != 1) return die("find", err);
            if (c.kind == crash::Change::Update) {
                jet::Row r = {jet::Value::integer(c.id), jet::Value::of_text(jet::storage::utf8_to_utf16(c.text))};
                if (!t->update((*ids)[0], r, &err)) return die("update", err);
            } else if (!t->remove((*ids)[0], &err)) {
                return die("delete", err);
            }
        }
        if (!db->commit(&err)) return die("commit", err);
        // The model changes only after the commit. new_ids was filled in the order of the inserts,
        // so n walks it in step with changes.
        size_t n = 0;
        for (const auto& c : changes) {
            if (c.kind == crash::Change::Insert) st.rows[new_ids[n++]] = c.text;
            else if (c.kind == crash::Change::Update) st.rows[c.id] = c.text;
            else st.rows.erase(c.id);
        }
    }
}
