// Index keys byte for byte, and B-trees that grow several levels deep and
// shrink back to an empty root.
#include <functional>
#include <numeric>
#include <set>

#include "peer_check.h"
#include "storage/database.h"
#include "storage/index.h"
#include "storage/usage_map.h"

using namespace jt;
using jet::storage::Bytes;

namespace {

// Fills in only the type, the length and the sort order, whose two bytes are little-endian: 09 04
// is 0x0409, or 1033.
jet::storage::ColumnDef coldef(jet::ColType t, uint16_t len = 0) {
    jet::storage::ColumnDef c;
    c.type = static_cast<uint8_t>(t);
    c.length = len;
    c.misc[0] = 0x09;
    c.misc[1] = 0x04;   // LCID 1033, General legacy
    return c;
}

std::string hex(const Bytes& b) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < b.size(); ++i) {
        if (i) s += ' ';
        s += d[b[i] >> 4];
        s += d[b[i] & 15];
    }
    return s;
}

// A refusal comes back as text too, so one table of expected strings covers both outcomes. The
// length of 510 bytes is room for 255 UTF-16 characters.
std::string key(jet::ColType t, bool asc, const jet::Value& v) {
    Bytes out;
    std::string why;
    if (!jet::storage::encode_key_part(coldef(t, 510), asc, v, &out, &why)) return "refused: " + why;
    return hex(out);
}

}  // namespace

TEST(IndexKeys, ByteForms) {
    using jet::ColType;
    // An ascending key starts with 7F and a descending one with 80, and null is the single byte 00
    // or FF. Integers have the sign bit flipped, and descending keys are inverted: 4813 is 00 00
    // 12 CD, then 80 00 12 CD, then 7F FF ED 32. A negative double has all its bits inverted, a
    // positive one just the sign. Text ignores case and trailing spaces, and its last 00 is not
    // inverted in a descending key.
    struct Case {
        ColType type;
        bool asc;
        jet::Value v;
        std::string want;
    } cases[] = {
        {ColType::Long, true, num(1), "7F 80 00 00 01"},
        {ColType::Long, true, num(-1), "7F 7F FF FF FF"},
        {ColType::Long, true, num(0), "7F 80 00 00 00"},
        {ColType::Long, false, num(4813), "80 7F FF ED 32"},
        {ColType::Long, true, null(), "00"},
        {ColType::Long, false, null(), "FF"},
        {ColType::Int, true, num(-2), "7F 7F FE"},
        {ColType::Byte, true, num(200), "7F C8"},
        {ColType::Byte, false, num(200), "80 37"},
        {ColType::Text, true, txt("admin"), "7F 4A 4F 60 59 62 01 00"},
        {ColType::Text, true, txt("ADMIN"), "7F 4A 4F 60 59 62 01 00"},
        {ColType::Text, true, txt("admin   "), "7F 4A 4F 60 59 62 01 00"},
        {ColType::Text, true, txt(""), "7F 01 00"},
        {ColType::Text, true, txt("-1"), "7F 38 01 01 01 01 80 07 06 82 00"},
        {ColType::Text, true, txt("a'b"), "7F 4A 4C 01 01 01 01 80 0B 06 80 00"},
        {ColType::Text, true, txt("A b~"), "7F 4A 07 4C 2B 0F 01 00"},
        {ColType::Text, false, txt("ab"), "80 B5 B3 FE FF 00"},
        {ColType::Text, true, jet::Value::of_text(u"\u00e4"), "refused: text with characters outside printable ASCII cannot be indexed by this engine"},
        {ColType::Text, true, txt("tab\there"), "refused: text with characters outside printable ASCII cannot be indexed by this engine"},
        {ColType::Double, true, jet::Value::real(1.0), "7F BF F0 00 00 00 00 00 00"},
        {ColType::Double, true, jet::Value::real(-1.0), "7F 40 0F FF FF FF FF FF FF"},
        {ColType::DateTime, false, jet::Value::real(1.0), "80 40 0F FF FF FF FF FF FF"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.want, key(c.type, c.asc, c.v)) << show(c.v);
}

TEST(IndexKeys, OrderOfKeysIsTheOrderOfValues) {
    // The neighbours cross the places where a byte-wise comparison could go wrong: the change of
    // sign, the carry from 255 to 256 and both ends of the range.
    std::vector<int64_t> longs = {INT32_MIN, -70000, -1, 0, 1, 255, 256, 70000, INT32_MAX};
    for (bool asc : {true, false})
        for (size_t i = 1; i < longs.size(); ++i) {
            Bytes a, b;
            jet::storage::encode_key_part(coldef(jet::ColType::Long), asc, num(longs[i - 1]), &a, nullptr);
            jet::storage::encode_key_part(coldef(jet::ColType::Long), asc, num(longs[i]), &b, nullptr);
            // Bytes compare from the left as unsigned values, so a smaller value must give a
            // smaller key when ascending and must not when descending.
            EXPECT_EQ(asc, a < b) << longs[i - 1] << " vs " << longs[i];
        }
    std::vector<double> reals = {-1e300, -2.5, -0.5, 0.0, 1e-300, 0.5, 2.5, 1e300};
    for (size_t i = 1; i < reals.size(); ++i) {
        Bytes a, b;
        jet::storage::encode_key_part(coldef(jet::ColType::Double), true, jet::Value::real(reals[i - 1]), &a, nullptr);
        jet::storage::encode_key_part(coldef(jet::ColType::Double), true, jet::Value::real(reals[i]), &b, nullptr);
        EXPECT_LT(a, b) << reals[i - 1] << " vs " << reals[i];
    }
    // Case does not count in a key, so neighbours here must differ by more than case: "Z" and "z"
    // would give equal keys and fail, while "Z" sorts before "z1" as its prefix.
    std::vector<std::string> texts = {"", "0", "9", "A", "AB", "Ab c", "B", "Z", "z1"};
    for (size_t i = 1; i < texts.size(); ++i) {
        Bytes a, b;
        jet::storage::encode_key_part(coldef(jet::ColType::Text, 510), true, txt(texts[i - 1]), &a, nullptr);
        jet::storage::encode_key_part(coldef(jet::ColType::Text, 510), true, txt(texts[i]), &b, nullptr);
        EXPECT_LT(a, b) << texts[i - 1] << " vs " << texts[i];
    }
}

namespace {

// Depth of a tree: the number of levels from the root down to the leaves.
int depth(jet::Database& db, jet::Table* t, size_t real) {
    auto& impl = static_cast<jet::storage::DatabaseImpl&>(db);
    auto* ti = static_cast<jet::storage::TableImpl*>(t);
    uint32_t page = ti->def().real[real].root;
    int d = 1;
    // Follows the first child at each level down to a leaf, which is enough because the leaves of
    // a B-tree lie at the same depth. A root that is itself a leaf gives 1.
    for (;;) {
        jet::storage::IxPage p;
        std::string err;
        EXPECT_TRUE(jet::storage::ix_read(impl.pager(), page, ti->def().page, &p, &err)) << err;
        if (p.leaf) return d;
        page = p.kids.front().child;
        ++d;
    }
}

// The first byte of a usage map row is its type, 1 for a reference map. The pointer holds the page
// above the low byte and the slot in it: 0x1102 is slot 2 of page 17, whose offset stands at bytes
// 18 and 19. The mask drops the flag bits kept above the 13-bit offset.
uint8_t map_type(jet::Database& db, uint32_t rowptr) {
    auto& impl = static_cast<jet::storage::DatabaseImpl&>(db);
    const uint8_t* p = impl.pager().get(rowptr >> 8, nullptr);
    uint16_t off = static_cast<uint16_t>(p[14 + 2 * (rowptr & 0xFF)] | (p[15 + 2 * (rowptr & 0xFF)] << 8)) & 0x1FFF;
    return p[off];
}

// Bytes of the global usage map (page 1, row 0).
uint32_t global_map_len(jet::Database& db) {
    auto& impl = static_cast<jet::storage::DatabaseImpl&>(db);
    const uint8_t* p = impl.pager().get(1, nullptr);
    // Rows are packed from the end of the page downwards, so row 0 reaches to the page's end: an
    // offset of 3900 means a map of 196 bytes.
    return 4096u - (static_cast<uint32_t>(p[14] | (p[15] << 8)) & 0x1FFF);
}

}  // namespace

// Thousands of rows: trees three levels deep, data pages far beyond the first
// 512 (the table's page map becomes a reference map, the global map grows),
// then every row deleted again in random order.
TEST(IndexTree, GrowsDeepAndShrinksToAnEmptyRoot) {
    REQUIRE_FIXTURES();
    PEERS_REQUIRE();
    TempDir dir;
    std::string p = copy_fixture(dir, "testIndexPropertiesV2000.mdb");
    auto db = open_db(p);
    jet::Table* t = db->table("TableIgnoreNulls1");
    auto* ti = static_cast<jet::storage::TableImpl*>(t);
    std::string err;
    std::mt19937 rng(7);
    std::vector<std::string> keys;
    const int n = 24000;
    ASSERT_TRUE(db->begin(&err));
    for (int i = 0; i < n; ++i) {
        char buf[64];
        // The random front part scatters the inserts over the whole tree instead of its right
        // edge. The counter at the end keeps the keys distinct, which the lookups for exactly one
        // row depend on.
        std::snprintf(buf, sizeof buf, "k%06u-%08x", static_cast<unsigned>(rng() % 1000000), static_cast<unsigned>(i));
        std::string k = buf;
        std::string data = (i % 7 == 0) ? std::string() : k + std::string(30, static_cast<char>('a' + i % 26));
        ASSERT_TRUE(t->insert({txt(k), data.empty() ? null() : txt(data)}, nullptr, &err)) << err;
        keys.push_back(k);
        // Commits in batches of 2000. The last row, 23999, also ends a batch, so the commit after
        // the loop closes a transaction with nothing in it.
        if (i % 2000 == 1999) {
            ASSERT_TRUE(db->commit(&err)) << err;
            ASSERT_TRUE(db->begin(&err)) << err;
        }
    }
    ASSERT_TRUE(db->commit(&err)) << err;
    EXPECT_GE(depth(*db, t, 0), 3);
    EXPECT_GE(depth(*db, t, 1), 3);
    EXPECT_EQ(1, map_type(*db, ti->def().owned_map)) << "the owned-pages map was promoted to a reference map";
    EXPECT_GT(static_cast<jet::storage::DatabaseImpl&>(*db).pager().page_count(), 1000u);
    // At one bit a page, 1000 pages take 125 bytes, so with the 5 others the map must be longer
    // than 130.
    EXPECT_GT(global_map_len(*db), 5u + 1000u / 8) << "the global map grew to cover the new pages";
    // The file is closed before it is checked by path. This ends the life of t and ti as well: t
    // is fetched again after each reopening, and ti must not be used from here on.
    db.reset();
    ASSERT_TRUE(verified(p));
    expect_peers_agree(p, u"", "TableIgnoreNulls1");

    db = open_db(p);
    t = db->table("TableIgnoreNulls1");
    for (const auto& k : {keys[5], keys[n / 2], keys[n - 1]}) {
        auto ids = t->find_equal(0, txt(k), &err);
        ASSERT_TRUE(ids && ids->size() == 1) << k;
    }
    auto rows = all_rows(t);
    std::vector<jet::RowId> ids;
    for (auto& [id, r] : rows) ids.push_back(id);
    // The ids were collected beforehand, so no scan is running while rows go. The random order
    // empties pages all over the tree rather than from one end.
    std::shuffle(ids.begin(), ids.end(), rng);
    ASSERT_TRUE(db->begin(&err));
    for (size_t i = 0; i < ids.size(); ++i) {
        ASSERT_TRUE(t->remove(ids[i], &err)) << err;
        if (i % 3000 == 2999) {
            ASSERT_TRUE(db->commit(&err));
            ASSERT_TRUE(db->begin(&err));
        }
    }
    ASSERT_TRUE(db->commit(&err));
    EXPECT_EQ(0u, t->row_count());
    db.reset();
    ASSERT_TRUE(verified(p));
    expect_peers_agree(p, u"", "TableIgnoreNulls1");
    // And it grows again from the emptied roots.
    db = open_db(p);
    t = db->table("TableIgnoreNulls1");
    ASSERT_TRUE(db->begin(&err));
    for (int i = 0; i < 3000; ++i) ASSERT_TRUE(t->insert({txt("again" + std::to_string(i)), txt("x")}, nullptr, &err));
    ASSERT_TRUE(db->commit(&err));
    db.reset();
    EXPECT_TRUE(verified(p));
}

TEST(IndexTree, DeletingEveryRowEmptiesTheRoot) {
    REQUIRE_FIXTURES();
    TempDir dir;
    std::string p = copy_fixture(dir, "compIndexTestV2000.mdb");
    auto db = open_db(p);
    jet::Table* t = db->table("Table1");
    std::string err;
    auto rows = all_rows(t);
    ASSERT_TRUE(db->begin(&err));
    for (auto& [id, r] : rows) ASSERT_TRUE(t->remove(id, &err)) << err;
    ASSERT_TRUE(db->commit(&err));
    EXPECT_EQ(0u, t->row_count());
    // A depth of 1 means the root is a leaf again, with no inner level left above empty pages.
    EXPECT_EQ(1, depth(*db, t, 0));
    db.reset();
    EXPECT_TRUE(verified(p));
}

namespace {

// The null is for the Id, which the engine numbers. The uid lands in column 1, the one searched by
// find_equal(1, ...) below.
jet::Row user(const std::string& uid) { return {null(), txt(uid), txt("pw"), txt("1"), num(0)}; }

}  // namespace

// Keys that fill a page only through prefix compression: one long key many
// times over, distinct keys behind a long shared prefix, short keys among long
// ones. Every insert and delete must succeed, in any order.
TEST(IndexTree, LongAndAlikeKeysAlwaysFit) {
    PEERS_REQUIRE();
    // The shapes capture these strings by reference, so they have to outlive each run.
    const std::string l255(255, 'q'), p240(240, 'p');
    // uid must give the same string for the same i each time, since the run calls it again to
    // record and to probe rows. In the first shape row 40 is "oooooo" and row 41 the long key; in
    // the third, row 6 is "m3" and row 7 "m3" with 230 z's; in the last, row 60 is 150 b's.
    struct Shape {
        const char* name;
        std::function<std::string(int)> uid;
        int rows;
    } shapes[] = {
        {"one 255-character key, now and then another",
         [&](int i) { return i % 40 ? l255 : std::string(1 + i % 7, static_cast<char>('a' + i % 26)); }, 2500},
        {"240-character shared prefix", [&](int i) { return p240 + std::to_string(i); }, 600},
        {"short keys beside long ones",
         [&](int i) { return "m" + std::to_string(i / 2) + (i % 2 ? std::string(230, 'z') : std::string()); }, 1500},
        {"long and short behind one prefix",
         [&](int i) { return p240.substr(0, static_cast<size_t>(i * 37 % 241)) + std::to_string(i % 11); }, 1500},
        {"equal keys in runs", [&](int i) { return std::string(120 + (i / 50) % 5 * 30, 'a' + (i / 50) % 3); }, 1500},
    };
    // A lambda without a result, as the ASSERT macros need, so a fatal failure ends one shape and
    // the loop goes on to the next.
    auto run = [&](const Shape& s) {
        TempDir dir;
        std::string p = new_account_file(dir);
        auto db = open_db(p);
        ASSERT_TRUE(db);
        jet::Table* t = db->table("Users");
        std::string err;
        std::mt19937 rng(3);
        std::vector<int> order(static_cast<size_t>(s.rows));
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), rng);
        // The expected content, from row id to uid. It is updated only after a statement succeeds,
        // and the lookups are checked against it.
        std::map<jet::RowId, std::string> have;
        auto insert_all = [&](const std::vector<int>& which) {
            for (int i : which) {
                jet::RowId id = 0;
                // The helper returns a bool, which rules out ASSERT here: the failure is recorded
                // and false tells the run to stop.
                if (!statement(*db, [&] { return t->insert(user(s.uid(i)), &id, &err); }, &err)) {
                    ADD_FAILURE() << "insert with " << have.size() << " rows: " << err;
                    return false;
                }
                have[id] = s.uid(i);
            }
            return true;
        };
        // Deletes random rows until `keep` are left; 0 empties the table. It works from a copy of
        // the ids, so erasing from `have` does not upset the loop.
        auto remove_some = [&](size_t keep) {
            std::vector<jet::RowId> ids;
            for (auto& [id, u] : have) ids.push_back(id);
            std::shuffle(ids.begin(), ids.end(), rng);
            for (size_t k = keep; k < ids.size(); ++k) {
                if (!statement(*db, [&] { return t->remove(ids[k], &err); }, &err)) {
                    ADD_FAILURE() << "delete with " << have.size() << " rows: " << err;
                    return false;
                }
                have.erase(ids[k]);
            }
            return true;
        };
        if (!insert_all(order)) return;
        EXPECT_GE(depth(*db, t, 1), 2);
        if (!remove_some(have.size() / 2)) return;
        // Half of the row numbers go in again beside the surviving half: 600 rows drop to 300 and
        // return to 600. A number that survived and is drawn again now has two rows with one key.
        std::shuffle(order.begin(), order.end(), rng);
        order.resize(order.size() / 2);
        if (!insert_all(order)) return;
        // Each key finds exactly its rows.
        for (int probe : {0, 1, 2, s.rows / 2, s.rows - 1}) {
            // Built by comparing strings, without the index. Several row numbers can share a key,
            // and a probe whose rows were all deleted must give an empty result, not an error.
            std::set<jet::RowId> want;
            for (auto& [id, u] : have)
                if (u == s.uid(probe)) want.insert(id);
            auto got = t->find_equal(1, txt(s.uid(probe)), &err);
            ASSERT_TRUE(got) << err;
            EXPECT_EQ(want, std::set<jet::RowId>(got->begin(), got->end())) << "key of row " << probe;
        }
        db.reset();
        ASSERT_TRUE(verified(p));
        expect_peers_agree(p, u"", "Users");
        // The helpers hold db and t by reference, so they work on the reopened file once both are
        // set. The row ids in `have` date from before the close and must still name the same rows.
        db = open_db(p);
        t = db->table("Users");
        if (!remove_some(0)) return;
        EXPECT_EQ(1, depth(*db, t, 1));
        db.reset();
        EXPECT_TRUE(verified(p));
    };
    for (const auto& s : shapes) {
        SCOPED_TRACE(s.name);
        run(s);
    }
}

// Forty rows with one 255-character key, then other keys, also after deletes.
TEST(IndexTree, FortyEqualLongKeysThenAnyOther) {
    TempDir dir;
    std::string err;
    std::string p = new_account_file(dir);
    auto db = open_db(p);
    jet::Table* t = db->table("Users");
    std::vector<jet::RowId> ids;
    // At one byte a character, forty such keys come to 10200 bytes, more than two pages of 4096,
    // so they share a page only when their common prefix is stored once.
    for (int i = 0; i < 40; ++i) {
        jet::RowId id = 0;
        ASSERT_TRUE(statement(*db, [&] { return t->insert(user(std::string(255, 'x')), &id, &err); }, &err)) << err;
        ids.push_back(id);
    }
    // "a" sorts before the long keys, the y's and "zz" after them. None shares a first character
    // with the x's, so a page that takes one in loses the prefix its entries had in common.
    for (const std::string& u : {std::string("a"), std::string("zz"), std::string(255, 'y')})
        ASSERT_TRUE(statement(*db, [&] { return t->insert(user(u), nullptr, &err); }, &err)) << u << ": " << err;
    // Takes out the rows inserted 1st, 8th, 15th, 22nd and 29th. The "b" that follows then sorts
    // between "a" and the x's that are left.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(statement(*db, [&] { return t->remove(ids[static_cast<size_t>(i * 7)], &err); }, &err)) << err;
    ASSERT_TRUE(statement(*db, [&] { return t->insert(user("b"), nullptr, &err); }, &err)) << err;
    db.reset();
    EXPECT_TRUE(verified(p));
}

// A short key before many long ones that share a prefix: once the long keys
// beside it are gone, the short one is the copy in the parent, which then
// shares nothing with the parent's other entries.
TEST(IndexTree, DeleteLeavesAShortKeyInTheParent) {
    TempDir dir;
    std::string err;
    std::string p = new_account_file(dir);
    auto db = open_db(p);
    jet::Table* t = db->table("Users");
    std::vector<jet::RowId> ids;
    for (int i = 0; i < 1000; ++i) {
        char n[8];
        // Zero padding makes the order of the keys the order of i. Each key has 160 characters:
        // 120 p's and then, for i = 7, "00007" eight times.
        std::snprintf(n, sizeof n, "%05d", i);
        std::string u = std::string(120, 'p');
        for (int r = 0; r < 8; ++r) u += n;
        jet::RowId id = 0;
        ASSERT_TRUE(statement(*db, [&] { return t->insert(user(u), &id, &err); }, &err)) << err;
        ids.push_back(id);
    }
    ASSERT_TRUE(statement(*db, [&] { return t->insert(user("a"), nullptr, &err); }, &err)) << err;
    // Deletes the 400 smallest long keys in ascending order, the ones right after "a", so the leaf
    // that holds "a" loses its neighbours first. 600 long keys stay, which keeps other entries in
    // the parent.
    for (int i = 0; i < 400; ++i)
        ASSERT_TRUE(statement(*db, [&] { return t->remove(ids[static_cast<size_t>(i)], &err); }, &err))
            << "delete " << i << ": " << err;
    db.reset();
    EXPECT_TRUE(verified(p));
}
