// What the two independent readers (mdbtools, mdb-reader) see of a table,
// compared with what the engine reads.
#pragma once

#include <set>

#include "peers.h"
#include "test_util.h"

namespace jt {

inline std::string cell_text(const jet::Value& v) {
    switch (v.kind) {
    case jet::Value::Kind::Null: return "<null>";
    case jet::Value::Kind::Int: return std::to_string(v.i);
    case jet::Value::Kind::Text: return u8(v.text);
    default: return "";
    }
}

inline bool comparable(jet::ColType t) {
    return t == jet::ColType::Long || t == jet::ColType::Int || t == jet::ColType::Byte || t == jet::ColType::Text ||
           t == jet::ColType::Memo;
}

// Row counts agree everywhere (table definition and scans of both peers) and
// mdb-reader's rows equal ours in their text and whole-number columns.
inline void expect_peers_agree(const std::string& path, const std::u16string& pw, const std::string& table) {
    auto db = open_db(path, pw);
    ASSERT_TRUE(db);
    jet::Table* t = db->table(table);
    ASSERT_TRUE(t);
    auto rows = all_rows(t);
    auto n = static_cast<long>(rows.size());
    EXPECT_EQ(static_cast<long>(t->row_count()), n);
    std::string err;
    EXPECT_EQ(n, peers::mdbtools_count(path, table, &err)) << "mdb-count " << err;
    EXPECT_EQ(n, peers::mdbtools_json_rows(path, table, &err)) << "mdb-json " << err;
    std::string csv = peers::mdbtools_export(path, table, &err);
    EXPECT_FALSE(csv.empty()) << "mdb-export " << err;
    auto dump = peers::mdbreader_dump(path);
    ASSERT_TRUE(dump.ok) << dump.error;
    ASSERT_TRUE(dump.tables.count(table)) << "mdb-reader does not list " << table;
    const peers::PeerTable& pt = dump.tables[table];
    EXPECT_EQ(n, pt.row_count);
    EXPECT_EQ(rows.size(), pt.rows.size());
    std::multiset<std::vector<std::string>> ours, theirs;
    std::vector<int> peer_col;
    for (const auto& c : t->columns()) {
        int at = -1;
        for (size_t k = 0; k < pt.columns.size(); ++k)
            if (jet::storage::equal_fold_utf8(pt.columns[k], c.name)) at = static_cast<int>(k);
        peer_col.push_back(comparable(c.type) ? at : -1);
    }
    for (const auto& [id, r] : rows) {
        std::vector<std::string> v;
        for (size_t i = 0; i < r.size(); ++i)
            if (peer_col[i] >= 0) v.push_back(cell_text(r[i]));
        ours.insert(v);
    }
    for (const auto& pr : pt.rows) {
        std::vector<std::string> v;
        for (size_t i = 0; i < peer_col.size(); ++i) {
            if (peer_col[i] < 0) continue;
            const auto& cell = pr[static_cast<size_t>(peer_col[i])];
            v.push_back(cell.is_null() ? "<null>" : cell.text);
        }
        theirs.insert(v);
    }
    EXPECT_TRUE(ours == theirs) << "mdb-reader rows differ from ours in " << table;
}

}  // namespace jt
