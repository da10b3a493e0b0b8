// Files that grow large: past the point where the global usage map's row fills
// page 1 (130,023,424 bytes with the account tables), far beyond it, and up to
// the 2 GB that a Jet 4 file may reach. Checked by the verifier, by reopening
// and by both independent readers.
#include <algorithm>
#include <functional>
#include <string_view>

#include "peer_check.h"
#include "storage/bytes.h"

using namespace jt;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kTwoGB = uint64_t{1} << 31;

// Stored-form-like hex texts, distinct per row.
std::string hex(uint64_t v, int digits) {
    static const char h[] = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < digits; ++i) {
        s += h[v & 15];
        v = (v >> 4) | (v << 60);
    }
    return s;
}
uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Text of `len` characters that Jet cannot store compressed (two bytes each),
// so that few rows fill a page: four of these rows take one.
std::string wide_text(uint64_t v, int len) {
    static const char* const chars[] = {"账", "号", "密", "码", "天", "数", "卡", "服"};
    std::string s;
    for (int i = 0; i < len; ++i) {
        s += chars[v & 7];
        v = (v >> 3) | (v << 61);
    }
    return s;
}

// The account row with Id n (1-based): Uid, Pwd, Qq, Uday.
struct Account {
    std::string uid, pwd, qq;
    int64_t uday;
};
Account account(int64_t n) {
    auto u = static_cast<uint64_t>(n);
    return {hex(mix(u), 16), wide_text(mix(u + 7), 255), wide_text(mix(u * 3), 234), n % 100 - 5};
}
// The same row as mdb-reader's lines print it.
std::string account_line(int64_t n) {
    Account a = account(n);
    return std::to_string(n) + "\t" + a.uid + "\t" + a.pwd + "\t" + a.qq + "\t" + std::to_string(a.uday);
}

// Inserts accounts n+1 .. n+count in one statement; false with *err on failure.
bool insert_accounts(jet::Database& db, jet::Table* users, int64_t* n, int64_t count, std::string* err) {
    return statement(
        db,
        [&] {
            for (int64_t k = 0; k < count; ++k) {
                Account a = account(*n + k + 1);
                jet::RowId id = 0;
                if (!users->insert({null(), txt(a.uid), txt(a.pwd), txt(a.qq), num(a.uday)}, &id, err)) return false;
            }
            return true;
        },
        err) && (*n += count, true);
}

uint64_t file_size(const std::string& p) { return fs::file_size(p); }

std::string read_range(const std::string& p, uint64_t off, size_t len) {
    std::ifstream in(p, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(off));
    std::string s(len, '\0');
    in.read(s.data(), static_cast<std::streamsize>(len));
    s.resize(static_cast<size_t>(in.gcount()));
    return s;
}
// The head of the file (header, global map, tables, first pages) and its last 16 pages.
std::string head_and_tail(const std::string& p) {
    uint64_t size = file_size(p);
    return read_range(p, 0, 64 * 4096) + read_range(p, size - 16 * 4096, 16 * 4096);
}

// First page covered by the global usage map (page 1, row 0).
uint32_t global_window_start(const std::string& p) {
    std::string page1 = read_range(p, 4096, 4096);
    auto* b = reinterpret_cast<const uint8_t*>(page1.data());
    uint32_t row0 = jet::storage::rd16(b + 14) & 0x1FFF;
    return jet::storage::rd32(b + row0 + 1);
}

// Every Id from 1 to n once, each row as written.
void expect_accounts(const std::string& p, int64_t n) {
    auto db = open_db(p);
    ASSERT_TRUE(db);
    jet::Table* users = db->table("Users");
    ASSERT_TRUE(users);
    EXPECT_EQ(static_cast<uint32_t>(n), users->row_count());
    std::vector<char> seen(static_cast<size_t>(n) + 1, 0);
    int64_t rows = 0, wrong = 0;
    std::string err;
    ASSERT_TRUE(users->scan(
        [&](jet::RowId, const jet::Row& r) {
            ++rows;
            int64_t id = r[0].i;
            Account a = account(id);
            if (id < 1 || id > n || seen[static_cast<size_t>(id)] || u8(r[1].text) != a.uid ||
                u8(r[2].text) != a.pwd || u8(r[3].text) != a.qq || r[4].i != a.uday)
                ++wrong;
            else
                seen[static_cast<size_t>(id)] = 1;
            return true;
        },
        &err))
        << err;
    EXPECT_EQ(n, rows);
    EXPECT_EQ(0, wrong);
    // The Uid index finds the first and the last account.
    for (int64_t id : {int64_t{1}, n}) {
        auto hits = users->find_equal(1, txt(account(id).uid), &err);
        ASSERT_TRUE(hits) << err;
        ASSERT_EQ(1u, hits->size());
        jet::Row r;
        ASSERT_TRUE(users->read((*hits)[0], &r, &err)) << err;
        EXPECT_EQ(id, r[0].i);
    }
}

// Both peers read every account: mdbtools counts and exports them, mdb-reader
// reads them all with their values.
void expect_peers_read_accounts(const std::string& p, int64_t n) {
    if (!PEERS_COMPARE()) return;
    std::string err;
    EXPECT_EQ(n, peers::mdbtools_count(p, "Users", &err)) << err;
    std::string csv = peers::mdbtools_export(p, "Users", &err);
    ASSERT_FALSE(csv.empty()) << err;
    EXPECT_EQ(n + 1, std::count(csv.begin(), csv.end(), '\n')) << "mdb-export lines";
    std::string last = account(n).uid;
    EXPECT_NE(std::string::npos, csv.find(last)) << "mdb-export misses the last account";

    // Compared by the rows' hashes, which keeps a large table's texts out of memory.
    std::vector<size_t> got, want;
    long count = -1;
    auto line_hash = std::hash<std::string_view>{};
    ASSERT_TRUE(peers::mdbreader_lines(
        p, "Users", [&](std::string_view row) { got.push_back(line_hash(row)); }, &count, &err))
        << err;
    EXPECT_EQ(n, count);
    ASSERT_EQ(static_cast<size_t>(n), got.size());
    for (int64_t id = 1; id <= n; ++id) want.push_back(line_hash(account_line(id)));
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_TRUE(got == want) << "mdb-reader's rows differ from the accounts written";
}

}  // namespace

// The global map's row fills page 1 at 31,744 pages; from there its window has
// to move on. Grown with real account rows, as the server adds them.
TEST(FileSize, AccountsGrowPast130MiB) {
    TempDir dir;
    std::string p = new_account_file(dir, "ServerData.Mdb");
    int64_t n = 0;
    {
        auto db = open_db(p);
        ASSERT_TRUE(db);
        jet::Table* users = db->table("Users");
        ASSERT_TRUE(users);
        std::string err;
        while (file_size(p) < 136 * kMiB) ASSERT_TRUE(insert_accounts(*db, users, &n, 10000, &err)) << err;
        // Still growing, one account per statement.
        for (int k = 0; k < 50; ++k) ASSERT_TRUE(insert_accounts(*db, users, &n, 1, &err)) << err;
    }
    EXPECT_GT(global_window_start(p), 0u) << "the global usage map's window did not move";
    EXPECT_TRUE(verified(p));
    expect_accounts(p, n);
    PEERS_REQUIRE();
    expect_peers_read_accounts(p, n);
}

// A file whose end lies far past the global map's window (here a sparse tail):
// the window jumps there, the table's and the index's maps turn into reference
// maps, and everything stays readable.
TEST(FileSize, NewPagesFarPastTheWindow) {
    TempDir dir;
    std::string p = new_account_file(dir, "ServerData.Mdb");
    int64_t n = 0;
    std::string err;
    {
        auto db = open_db(p);
        jet::Table* users = db->table("Users");
        ASSERT_TRUE(insert_accounts(*db, users, &n, 300, &err)) << err;
    }
    fs::resize_file(p, 200 * kMiB);
    {
        auto db = open_db(p);
        jet::Table* users = db->table("Users");
        for (int k = 0; k < 30; ++k) ASSERT_TRUE(insert_accounts(*db, users, &n, 100, &err)) << err;
    }
    EXPECT_GE(global_window_start(p), 200 * kMiB / 4096 - 8);
    EXPECT_TRUE(verified(p));
    expect_accounts(p, n);
    PEERS_REQUIRE();
    expect_peers_read_accounts(p, n);
}

// At 2 GB the file stops: the statement that needs one page more fails with a
// clear error and leaves the file as it was; statements that need no new page go on.
TEST(FileSize, RefusesToGrowPast2GB) {
    TempDir dir;
    std::string p = new_account_file(dir, "ServerData.Mdb");
    int64_t n = 0;
    std::string err;
    {
        auto db = open_db(p);
        jet::Table* users = db->table("Users");
        ASSERT_TRUE(insert_accounts(*db, users, &n, 200, &err)) << err;
    }
    fs::resize_file(p, kTwoGB - 8 * 4096);
    int64_t before_tail = 0;
    {
        auto db = open_db(p);
        jet::Table* users = db->table("Users");
        before_tail = n;
        bool failed = false;
        for (int k = 0; k < 5000 && !failed; ++k) {
            uint64_t size = file_size(p);
            std::string before = head_and_tail(p);
            if (insert_accounts(*db, users, &n, 1, &err)) continue;
            failed = true;
            EXPECT_NE(std::string::npos, err.find("2 GB")) << err;
            EXPECT_EQ(size, file_size(p));
            EXPECT_TRUE(before == head_and_tail(p)) << "the failed statement changed the file";
        }
        ASSERT_TRUE(failed) << "the file grew past 2 GB";
        EXPECT_EQ(kTwoGB, file_size(p));
        EXPECT_GT(n, before_tail + 4) << "pages next to the limit were not used";
        // A change that needs no new page still works.
        auto hits = users->find_equal(1, txt(account(1).uid), &err);
        ASSERT_TRUE(hits && hits->size() == 1u) << err;
        ASSERT_TRUE(statement(*db, [&] { return users->remove((*hits)[0], &err); }, &err)) << err;
    }
    EXPECT_TRUE(verified(p));
    auto db = open_db(p);
    ASSERT_TRUE(db);
    EXPECT_EQ(static_cast<uint32_t>(n - 1), db->table("Users")->row_count());
}
