// New empty databases: what both independent readers see of them, their page
// layout read back with a small reader of our own, the refusals, and the
// engine working on the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "create/create.h"
#include "jet/engine.h"
#include "peer_check.h"
#include "peers.h"

namespace {

namespace fs = std::filesystem;
using jet::ColType;
using Bytes = std::vector<uint8_t>;

constexpr double kDate = 44568.6769;   // 2022-01-07 16:14, a fixed creation date
constexpr uint32_t kPage = 4096;

using jt::TempDir;

std::vector<jet::NewTable> account_schema() { return jet::account_tables(); }

// Every type we can create, a name with a space, a unique and a two-column index,
// and a table with neither indexes nor an AutoNumber.
std::vector<jet::NewTable> other_schema() {
    return {
        {"Order Items",
         {{"Serial", ColType::Long, 0, true},
          {"Done", ColType::Bool},
          {"Qty", ColType::Int},
          {"Small", ColType::Byte},
          {"Price", ColType::Currency},
          {"Weight", ColType::Double},
          {"Ratio", ColType::Single},
          {"When", ColType::DateTime},
          {"Title", ColType::Text, 80},
          {"Notes", ColType::Memo},
          {"Blob", ColType::Binary, 16},
          {"Code", ColType::Text, 10}},
         {{"PK", {"Serial"}, true, true}, {"ByCode", {"Code"}, false, true}, {"TitleWhen", {"Title", "When"}, false, false}}},
        {"Log", {{"Line", ColType::Text, 200}, {"At", ColType::DateTime}}, {}},
    };
}

Bytes slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string utf8(const std::u16string& s) {
    std::string o;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size()) c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        if (c < 0x80) {
            o += char(c);
        } else if (c < 0x800) {
            o += char(0xC0 | (c >> 6));
            o += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            o += char(0xE0 | (c >> 12));
            o += char(0x80 | ((c >> 6) & 0x3F));
            o += char(0x80 | (c & 0x3F));
        } else {
            o += char(0xF0 | (c >> 18));
            o += char(0x80 | ((c >> 12) & 0x3F));
            o += char(0x80 | ((c >> 6) & 0x3F));
            o += char(0x80 | (c & 0x3F));
        }
    }
    return o;
}

std::string make(const TempDir& dir, const std::string& name, const std::vector<jet::NewTable>& tables,
                 const std::u16string& pw = u"", double date = kDate) {
    std::string path = dir.file(name);
    std::string err;
    EXPECT_TRUE(jet::create::create_database_at(path, pw, tables, date, &err)) << err;
    return path;
}

// ---- a small reader of our own ------------------------------------------------------------

uint16_t rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t rd32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

struct File {
    Bytes b;
    uint32_t pages() const { return static_cast<uint32_t>(b.size() / kPage); }
    const uint8_t* page(uint32_t n) const { return b.data() + size_t(n) * kPage; }
    // The bytes of row `row` on data page `page`.
    Bytes row(uint32_t page, uint32_t row) const {
        const uint8_t* p = this->page(page);
        uint32_t start = rd16(p + 14 + 2 * row) & 0x1FFF;
        uint32_t end = row == 0 ? kPage : (rd16(p + 14 + 2 * (row - 1)) & 0x1FFF);
        return Bytes(p + start, p + end);
    }
    Bytes rowptr(uint32_t rp) const { return row(rp >> 8, rp & 0xFF); }
};

std::set<uint32_t> inline_map_pages(const Bytes& r) {
    std::set<uint32_t> out;
    if (r.size() < 5 || r[0] != 0) return out;
    uint32_t start = rd32(&r[1]);
    for (uint32_t i = 0; i < (r.size() - 5) * 8; ++i)
        if (r[5 + i / 8] & (1u << (i % 8))) out.insert(start + i);
    return out;
}

struct ColView { uint8_t type, flags, ext; uint16_t number; Bytes misc; std::string name; };
struct RealView { std::vector<uint16_t> cols; uint32_t map, root; uint8_t flags; };
struct LogicalView { uint32_t number, real; uint8_t kind; std::string name; };
struct TdefView {
    uint32_t page = 0, row_count = 0, autonumber = 0, owned = 0, free_map = 0;
    uint8_t type = 0;
    std::vector<ColView> cols;
    std::vector<RealView> reals;
    std::vector<LogicalView> logicals;
};

std::string ascii_name(const uint8_t* p, uint16_t bytes) {
    std::string s;
    for (uint16_t i = 0; i + 1 < bytes; i += 2) s += char(p[i]);
    return s;
}

TdefView read_tdef(const File& f, uint32_t page) {
    const uint8_t* t = f.page(page);
    TdefView v;
    v.page = page;
    v.row_count = rd32(t + 16);
    v.autonumber = rd32(t + 20);
    v.type = t[40];
    uint16_t ncols = rd16(t + 45);
    uint32_t nlog = rd32(t + 47), nreal = rd32(t + 51);
    v.owned = rd32(t + 55);
    v.free_map = rd32(t + 59);
    size_t o = 63 + 12 * nreal;
    for (uint16_t i = 0; i < ncols; ++i, o += 25)
        v.cols.push_back({t[o], t[o + 15], t[o + 16], rd16(t + o + 5), Bytes(t + o + 11, t + o + 15), {}});
    for (auto& c : v.cols) {
        uint16_t n = rd16(t + o);
        c.name = ascii_name(t + o + 2, n);
        o += 2 + n;
    }
    for (uint32_t i = 0; i < nreal; ++i, o += 52) {
        RealView r;
        for (int k = 0; k < 10; ++k)
            if (rd16(t + o + 4 + 3 * k) != 0xFFFF) r.cols.push_back(rd16(t + o + 4 + 3 * k));
        r.map = rd32(t + o + 34);
        r.root = rd32(t + o + 38);
        r.flags = t[o + 46];
        v.reals.push_back(r);
    }
    for (uint32_t i = 0; i < nlog; ++i, o += 28) v.logicals.push_back({rd32(t + o + 4), rd32(t + o + 8), t[o + 23], {}});
    for (auto& l : v.logicals) {
        uint16_t n = rd16(t + o);
        l.name = ascii_name(t + o + 2, n);
        o += 2 + n;
    }
    return v;
}

std::vector<TdefView> user_tdefs(const File& f) {
    std::vector<TdefView> out;
    for (uint32_t n = 2; n < f.pages(); ++n)
        if (f.page(n)[0] == 0x02 && f.page(n)[40] == 0x4E) out.push_back(read_tdef(f, n));
    return out;
}

std::vector<Bytes> leaf_entries(const File& f, uint32_t page) {
    const uint8_t* p = f.page(page);
    std::vector<Bytes> out;
    uint32_t prev = 0;
    for (uint32_t i = 0; i < 3616; ++i)
        if (p[0x1B + i / 8] & (1u << (i % 8))) {
            out.emplace_back(p + 0x1E0 + prev, p + 0x1E0 + i);
            prev = i;
        }
    return out;
}

void rc4(const uint8_t* key, size_t n_key, uint8_t* d, size_t n) {
    uint8_t s[256];
    for (int i = 0; i < 256; ++i) s[i] = uint8_t(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[i % n_key]) & 255;
        std::swap(s[i], s[j]);
    }
    for (size_t k = 0, i = 0, j = 0; k < n; ++k) {
        i = (i + 1) & 255;
        j = (j + s[i]) & 255;
        std::swap(s[i], s[j]);
        d[k] ^= s[(s[i] + s[j]) & 255];
    }
}

Bytes decoded_header(const File& f) {
    Bytes h(f.page(0), f.page(0) + kPage);
    const uint8_t key[4] = {0xC7, 0xDA, 0x39, 0x6B};
    rc4(key, 4, h.data() + 0x18, 128);
    return h;
}

std::string fixture(const std::string& name) { return std::string(SHARED_DIR) + "/fixtures/mdb/" + name; }

// ---- what the peers see ------------------------------------------------------------------------

TEST(CreatePeers, AccountSchemaAsBothReadersSeeIt) {
    PEERS_ONLY_REQUIRE();
    TempDir dir;
    const std::u16string pw = u"qwert123456789";
    std::string path = make(dir, "ServerData.Mdb", account_schema(), pw);
    std::string err;

    EXPECT_EQ(peers::mdbtools_ver(path, &err), "JET4") << err;
    EXPECT_EQ(peers::mdbtools_tables(path, &err), (std::vector<std::string>{"Users", "Card"})) << err;
    std::string schema = peers::mdbtools_schema(path, {}, &err);
    for (const char* want : {"\"id\"\t\t\tSERIAL", "\"uid\"\t\t\tVARCHAR (255)", "\"pwd\"\t\t\tVARCHAR (255)",
                             "\"qq\"\t\t\tVARCHAR (255)", "\"uday\"\t\t\tINTEGER", "\"cardnumber\"\t\t\tVARCHAR (32)",
                             "ALTER TABLE \"users\" ADD CONSTRAINT \"users_pkey\" PRIMARY KEY (\"id\");",
                             "CREATE INDEX \"users_uid_idx\" ON \"users\" (\"uid\");",
                             "ALTER TABLE \"card\" ADD CONSTRAINT \"card_pkey\" PRIMARY KEY (\"id\");",
                             "CREATE INDEX \"card_cardnumber_idx\" ON \"card\" (\"cardnumber\");"})
        EXPECT_NE(schema.find(want), std::string::npos) << want << "\n" << schema << err;
    EXPECT_EQ(schema.find("UNIQUE"), std::string::npos) << "Uid and CardNumber are not unique by rule";
    size_t card = schema.find("CREATE TABLE IF NOT EXISTS \"card\"");
    ASSERT_NE(card, std::string::npos);
    EXPECT_NE(schema.find("\"id\"\t\t\tSERIAL", card), std::string::npos) << "Card.ID is an AutoNumber too";
    for (const char* t : {"Users", "Card"}) {
        EXPECT_EQ(peers::mdbtools_count(path, t, &err), 0) << t << err;
        EXPECT_EQ(peers::mdbtools_json_rows(path, t, &err), 0) << t << err;
        EXPECT_EQ(peers::mdbtools_export(path, t, &err).find('\n'), peers::mdbtools_export(path, t).size() - 1)
            << "only the header line";
    }

    auto d = peers::mdbreader_dump(path);
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_TRUE(d.password.has_value());
    EXPECT_EQ(*d.password, utf8(pw));
    EXPECT_EQ(d.table_names, (std::vector<std::string>{"Users", "Card"}));
    const auto& users = d.tables["Users"];
    EXPECT_EQ(users.columns, (std::vector<std::string>{"Id", "Uid", "Pwd", "Qq", "Uday"}));
    ASSERT_EQ(users.column_info.size(), 5u);
    EXPECT_EQ(users.column_info[0].type, "long");
    EXPECT_TRUE(users.column_info[0].auto_long);
    for (int i : {1, 2, 3}) {
        EXPECT_EQ(users.column_info[i].type, "text");
        EXPECT_EQ(users.column_info[i].size, 510);
        EXPECT_FALSE(users.column_info[i].auto_long);
    }
    EXPECT_EQ(users.column_info[4].type, "long");
    EXPECT_FALSE(users.column_info[4].auto_long);
    EXPECT_EQ(users.row_count, 0);
    EXPECT_TRUE(users.rows.empty());
    const auto& cardt = d.tables["Card"];
    EXPECT_EQ(cardt.columns, (std::vector<std::string>{"ID", "CardNumber"}));
    ASSERT_EQ(cardt.column_info.size(), 2u);
    EXPECT_TRUE(cardt.column_info[0].auto_long);
    EXPECT_EQ(cardt.column_info[1].size, 64);
    EXPECT_EQ(cardt.row_count, 0);
    EXPECT_TRUE(cardt.rows.empty());
}

TEST(CreatePeers, EveryColumnTypeAsBothReadersSeeIt) {
    PEERS_ONLY_REQUIRE();
    TempDir dir;
    std::string path = make(dir, "other.mdb", other_schema());
    std::string err;
    EXPECT_EQ(peers::mdbtools_tables(path, &err), (std::vector<std::string>{"Order Items", "Log"})) << err;
    std::string schema = peers::mdbtools_schema(path, {}, &err);
    for (const char* want : {"\"serial\"\t\t\tSERIAL", "\"done\"\t\t\tBOOLEAN", "\"qty\"\t\t\tINTEGER",
                             "\"small\"\t\t\tSMALLINT", "\"price\"\t\t\tNUMERIC(15,2)", "\"weight\"\t\t\tDOUBLE PRECISION",
                             "\"ratio\"\t\t\tREAL", "\"when\"\t\t\tTIMESTAMP WITHOUT TIME ZONE", "\"title\"\t\t\tVARCHAR (80)",
                             "\"notes\"\t\t\tTEXT", "\"blob\"\t\t\tBYTEA", "\"code\"\t\t\tVARCHAR (10)",
                             "\"line\"\t\t\tVARCHAR (200)",
                             "ADD CONSTRAINT \"order items_pkey\" PRIMARY KEY (\"serial\");",
                             "CREATE UNIQUE INDEX \"order items_bycode_idx\" ON \"order items\" (\"code\");",
                             "CREATE INDEX \"order items_titlewhen_idx\" ON \"order items\" (\"title\", \"when\");"})
        EXPECT_NE(schema.find(want), std::string::npos) << want << "\n" << schema << err;
    for (const char* t : {"Order Items", "Log"}) {
        EXPECT_EQ(peers::mdbtools_count(path, t, &err), 0) << t << err;
        EXPECT_EQ(peers::mdbtools_json_rows(path, t, &err), 0) << t << err;
    }

    auto d = peers::mdbreader_dump(path);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_FALSE(d.password.has_value()) << "no password was set";
    ASSERT_EQ(d.table_names, (std::vector<std::string>{"Order Items", "Log"}));
    const auto& t = d.tables["Order Items"];
    std::vector<std::string> types;
    for (const auto& c : t.column_info) types.push_back(c.type);
    EXPECT_EQ(types, (std::vector<std::string>{"long", "boolean", "integer", "byte", "currency", "double", "float",
                                               "datetime", "text", "memo", "binary", "text"}));
    EXPECT_EQ(t.row_count, 0);
    EXPECT_EQ(d.tables["Log"].columns, (std::vector<std::string>{"Line", "At"}));
    EXPECT_EQ(d.tables["Log"].row_count, 0);
}

// ---- page 0 ------------------------------------------------------------------------------------

TEST(CreateHeader, ConstantsDateAndMaskedPassword) {
    const std::vector<std::u16string> passwords = {u"", u"x", u"qwert123456789", u"ABCDEFGHIJ0123456789",
                                                   u"p\u00E4ssw\u00F6rd", u"\u5BC6\u7801pw"};
    std::string why;
    const bool reader = peers::mdbreader_available(&why);
    for (size_t i = 0; i < passwords.size(); ++i) {
        SCOPED_TRACE("password #" + std::to_string(i));
        TempDir dir;
        const std::u16string& pw = passwords[i];
        std::string path = make(dir, "p.mdb", account_schema(), pw, kDate + double(i));
        File f{slurp(path)};
        ASSERT_GE(f.pages(), 1u);
        const uint8_t* raw = f.page(0);
        EXPECT_EQ(0, std::memcmp(raw, "\x00\x01\x00\x00Standard Jet DB\x00", 20));
        EXPECT_EQ(rd32(raw + 0x14), 1u) << "version byte of Jet 4";
        Bytes h = decoded_header(f);
        EXPECT_EQ(rd16(&h[0x3C]), 1252);
        EXPECT_EQ(rd32(&h[0x3E]), 0u) << "pages are not encrypted";
        EXPECT_EQ(rd16(&h[0x6E]), 1033);
        EXPECT_EQ(h[0x71], 0) << "General legacy";
        double created = 0;
        std::memcpy(&created, &h[0x72], 8);
        EXPECT_EQ(created, kDate + double(i));
        uint8_t mask[4];
        const uint32_t days = static_cast<uint32_t>(created);
        std::memcpy(mask, &days, 4);
        std::u16string stored;
        for (int k = 0; k < 20; ++k) {
            char16_t c = char16_t((h[0x42 + 2 * k] ^ mask[(2 * k) % 4]) | ((h[0x43 + 2 * k] ^ mask[(2 * k + 1) % 4]) << 8));
            if (c == 0) break;
            stored += c;
        }
        EXPECT_EQ(stored, pw);
        if (reader) {
            auto d = peers::mdbreader_dump(path);
            ASSERT_TRUE(d.ok) << d.error;
            if (pw.empty()) {
                EXPECT_FALSE(d.password.has_value());
            } else {
                EXPECT_EQ(d.password.value_or("<none>"), utf8(pw));
            }
        }
    }
    if (!reader) GTEST_SKIP() << "header checked, mdb-reader part skipped: " << why;
}

TEST(CreateHeader, DefaultDateIsNow) {
    TempDir dir;
    std::string path = dir.file("now.mdb");
    std::string err;
    double before = jet::create::access_now();
    ASSERT_TRUE(jet::create_database(path, u"pw", account_schema(), &err)) << err;
    double after = jet::create::access_now();
    Bytes h = decoded_header(File{slurp(path)});
    double created = 0;
    std::memcpy(&created, &h[0x72], 8);
    EXPECT_GE(created, before - 2.0 / 86400);
    EXPECT_LE(created, after + 2.0 / 86400);
}

// ---- refusals -----------------------------------------------------------------------------------

TEST(CreateRefusal, ExistingPathIsLeftAlone) {
    TempDir dir;
    std::string err;
    std::string file = dir.file("ServerData.Mdb");
    { std::ofstream(file) << "operator data"; }
    EXPECT_FALSE(jet::create_database(file, u"pw", account_schema(), &err));
    EXPECT_NE(err.find("exists"), std::string::npos) << err;
    std::ifstream in(file);
    std::string kept((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(kept, "operator data");

    // a created file is not overwritten by a second create either
    std::string made = make(dir, "made.mdb", account_schema(), u"one");
    Bytes first = slurp(made);
    EXPECT_FALSE(jet::create::create_database_at(made, u"two", other_schema(), kDate + 1, &err));
    EXPECT_EQ(slurp(made), first);

    // a directory, and a dangling link whose target must not appear
    std::string sub = dir.file("folder");
    fs::create_directory(sub);
    EXPECT_FALSE(jet::create_database(sub, u"", account_schema(), &err));
    std::string target = dir.file("target.mdb"), link = dir.file("link.mdb");
    std::error_code no_links;   // Wine has no symbolic links
    fs::create_symlink(target, link, no_links);
    if (!no_links) {
        EXPECT_FALSE(jet::create_database(link, u"", account_schema(), &err));
        EXPECT_FALSE(fs::exists(target));
    }

    // a folder that does not exist
    EXPECT_FALSE(jet::create_database(dir.file("no/such/folder/x.mdb"), u"", account_schema(), &err));
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(jet::create_database("", u"", account_schema(), &err));
}

TEST(CreateRefusal, BadDefinitionsFailWithAReasonAndNoFile) {
    using Edit = std::function<void(std::vector<jet::NewTable>&, std::u16string&)>;
    const std::vector<std::pair<const char*, Edit>> cases = {
        {"empty table name", [](auto& t, auto&) { t[0].name = ""; }},
        {"dot in table name", [](auto& t, auto&) { t[0].name = "Us.ers"; }},
        {"leading space", [](auto& t, auto&) { t[0].name = " Users"; }},
        {"65 characters", [](auto& t, auto&) { t[0].name = std::string(65, 'a'); }},
        {"not UTF-8", [](auto& t, auto&) { t[0].name = "Us\xFF"; }},
        {"same table twice", [](auto& t, auto&) { t[1].name = "USERS"; }},
        {"system table name", [](auto& t, auto&) { t[1].name = "msysobjects"; }},
        {"unsortable table name", [](auto& t, auto&) { t[1].name = "Card-s"; }},
        {"no columns", [](auto& t, auto&) { t[1].columns.clear(); t[1].indexes.clear(); }},
        {"same column twice", [](auto& t, auto&) { t[0].columns[2].name = "uid"; }},
        {"AutoNumber on text", [](auto& t, auto&) { t[0].columns[1].autonumber = true; }},
        {"two AutoNumbers", [](auto& t, auto&) { t[0].columns[4].autonumber = true; }},
        {"text of 256", [](auto& t, auto&) { t[0].columns[1].length = 256; }},
        {"Long of 8 bytes", [](auto& t, auto&) { t[0].columns[4].length = 8; }},
        {"Numeric", [](auto& t, auto&) { t[0].columns[4].type = ColType::Numeric; }},
        {"index on a missing column", [](auto& t, auto&) { t[0].indexes[1].columns = {"Nope"}; }},
        {"index with no column", [](auto& t, auto&) { t[0].indexes[1].columns.clear(); }},
        {"two primary keys", [](auto& t, auto&) { t[0].indexes[1].primary = true; }},
        {"same index name twice", [](auto& t, auto&) { t[0].indexes[1].name = "primarykey"; }},
        {"index on a Memo", [](auto& t, auto&) {
             t[0].columns[3].type = ColType::Memo;
             t[0].indexes[1].columns = {"Qq"};
         }},
        {"256 columns", [](auto& t, auto&) {
             for (int i = 0; i < 251; ++i) t[0].columns.push_back({"C" + std::to_string(i), ColType::Long});
         }},
        {"password of 21", [](auto&, auto& pw) { pw = u"ABCDEFGHIJ01234567890"; }},
        {"NUL in password", [](auto&, auto& pw) { pw = std::u16string(u"ab\0cd", 5); }},
    };
    TempDir dir;
    for (size_t i = 0; i < cases.size(); ++i) {
        auto tables = account_schema();
        std::u16string pw = u"pw";
        cases[i].second(tables, pw);
        std::string path = dir.file("bad" + std::to_string(i) + ".mdb");
        std::string err;
        EXPECT_FALSE(jet::create_database(path, pw, tables, &err)) << cases[i].first;
        EXPECT_FALSE(err.empty()) << cases[i].first;
        EXPECT_FALSE(fs::exists(path)) << cases[i].first;
    }
    // A 20-character password and a wide table are fine; a definition longer than
    // one page is refused (we write single-page definitions only).
    auto wide = account_schema();
    for (int i = 0; i < 95; ++i) wide[0].columns.push_back({"C" + std::to_string(i), ColType::Long});
    std::string err;
    EXPECT_TRUE(jet::create::create_database_at(dir.file("wide.mdb"), u"ABCDEFGHIJ0123456789", wide, kDate, &err)) << err;
    for (int i = 95; i < 195; ++i) wide[0].columns.push_back({"C" + std::to_string(i), ColType::Long});
    EXPECT_FALSE(jet::create::create_database_at(dir.file("wider.mdb"), u"", wide, kDate, &err));
    EXPECT_NE(err.find("does not fit"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir.file("wider.mdb")));
}

TEST(CreateRefusal, ManyTablesEitherFitOrFailCleanly) {
    TempDir dir;
    std::vector<jet::NewTable> tables;
    for (int i = 0; i < 60; ++i) {
        tables.push_back(account_schema()[1]);
        tables.back().name = "Card" + std::to_string(i);
    }
    std::string path = make(dir, "many.mdb", tables);
    File f{slurp(path)};
    EXPECT_EQ(user_tdefs(f).size(), 60u);
    std::string why;
    if (peers::mdbreader_available(&why)) {
        auto d = peers::mdbreader_dump(path);
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.table_names.size(), 60u);
    }
    // ~130 names fill the catalog's index page; more are refused, not written half
    for (int i = 60; i < 200; ++i) {
        tables.push_back(account_schema()[1]);
        tables.back().name = "Card" + std::to_string(i);
    }
    std::string err, too_many = dir.file("too_many.mdb");
    EXPECT_FALSE(jet::create_database(too_many, u"", tables, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(fs::exists(too_many));
}

// Past page 511 the inline maps of a table start later, so each still names its pages.
TEST(CreateLayout, FilesLongerThanOneMapWindow) {
    TempDir dir;
    std::vector<jet::NewTable> tables;
    for (int t = 0; t < 40; ++t) {
        jet::NewTable nt{"T" + std::to_string(t), {{"Id", ColType::Long, 0, true}}, {{"PK", {"Id"}, true, true}}};
        for (int c = 0; c < 12; ++c) {
            nt.columns.push_back({"C" + std::to_string(c), ColType::Text, 20});
            nt.indexes.push_back({"I" + std::to_string(c), {"C" + std::to_string(c)}});
        }
        tables.push_back(nt);
    }
    std::string path = make(dir, "big.mdb", tables);
    File f{slurp(path)};
    ASSERT_GT(f.pages(), 600u);
    std::set<uint32_t> free_pages = inline_map_pages(f.row(1, 0));
    for (uint32_t p = 0; p < f.pages(); ++p) ASSERT_EQ(free_pages.count(p), 0u) << "page " << p << " is in use";
    auto tdefs = user_tdefs(f);
    ASSERT_EQ(tdefs.size(), 40u);
    for (const auto& t : tdefs)
        for (const auto& r : t.reals) EXPECT_EQ(inline_map_pages(f.rowptr(r.map)), std::set<uint32_t>{r.root});
    EXPECT_EQ(jet::verify_file(path, u""), std::vector<std::string>{});
    std::string why;
    if (!peers::peers_available(&why)) GTEST_SKIP() << "engine checked, peers skipped: " << why;
    std::string err;
    EXPECT_EQ(peers::mdbtools_tables(path, &err).size(), 40u) << err;
    EXPECT_EQ(peers::mdbtools_count(path, "T39", &err), 0) << err;
    auto d = peers::mdbreader_dump(path);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.tables["T39"].columns.size(), 13u);
}

// ---- determinism ---------------------------------------------------------------------------------

TEST(CreateImage, SameInputsAndDateGiveSameBytes) {
    TempDir dir;
    for (const auto& schema : {account_schema(), other_schema()}) {
        std::string a = make(dir, "a.mdb", schema, u"secret", kDate);
        std::string b = make(dir, "b.mdb", schema, u"secret", kDate);
        std::string c = make(dir, "c.mdb", schema, u"secret", kDate + 1.5);
        Bytes ba = slurp(a), bb = slurp(b), bc = slurp(c);
        EXPECT_EQ(ba, bb);
        ASSERT_EQ(ba.size(), bc.size());
        EXPECT_NE(ba, bc);
        Bytes image;
        std::string err;
        ASSERT_TRUE(jet::create::build_image(u"secret", schema, kDate, &image, &err)) << err;
        EXPECT_EQ(image, ba) << "the file holds exactly the built image";
        fs::remove(a);
        fs::remove(b);
        fs::remove(c);
    }
}

// ---- layout ------------------------------------------------------------------------------------

TEST(CreateLayout, EmptyRootLeavesMapsAndDefinitions) {
    TempDir dir;
    for (const auto& schema : {account_schema(), other_schema()}) {
        std::string path = make(dir, schema[0].name + ".mdb", schema);
        File f{slurp(path)};
        ASSERT_EQ(f.b.size() % kPage, 0u);
        const uint32_t n = f.pages();

        // Global map: page 1 row 0, inline from page 0; every page of the file in use, the rest free.
        Bytes g = f.row(1, 0);
        ASSERT_GE(g.size(), 69u);
        EXPECT_EQ(g[0], 0);
        EXPECT_EQ(rd32(&g[1]), 0u);
        std::set<uint32_t> free_pages = inline_map_pages(g);
        for (uint32_t p = 0; p < (g.size() - 5) * 8; ++p) EXPECT_EQ(free_pages.count(p), p >= n ? 1u : 0u) << p;

        auto tdefs = user_tdefs(f);
        ASSERT_EQ(tdefs.size(), schema.size());
        std::set<uint32_t> seen_pages;
        for (size_t ti = 0; ti < tdefs.size(); ++ti) {
            const TdefView& t = tdefs[ti];
            const jet::NewTable& nt = schema[ti];
            SCOPED_TRACE(nt.name);
            EXPECT_EQ(t.row_count, 0u);
            EXPECT_EQ(t.autonumber, 0u);
            ASSERT_EQ(t.cols.size(), nt.columns.size());
            for (size_t c = 0; c < nt.columns.size(); ++c) {
                EXPECT_EQ(t.cols[c].name, nt.columns[c].name);
                EXPECT_EQ(t.cols[c].type, uint8_t(nt.columns[c].type));
                EXPECT_EQ(t.cols[c].number, c);
                if (nt.columns[c].autonumber) {
                    EXPECT_EQ(t.cols[c].flags, 0x07);
                }
                if (nt.columns[c].type == ColType::Text) {
                    EXPECT_EQ(t.cols[c].flags, 0x02);
                    EXPECT_EQ(t.cols[c].ext, 0x01) << "Unicode compression";
                    EXPECT_EQ(t.cols[c].misc, (Bytes{0x09, 0x04, 0x00, 0x00})) << "collation 1033, General legacy";
                }
                if (nt.columns[c].type == ColType::Long && !nt.columns[c].autonumber) {
                    EXPECT_EQ(t.cols[c].flags, 0x03);
                }
            }
            // owned and free-space maps: inline, empty
            for (uint32_t rp : {t.owned, t.free_map}) {
                Bytes m = f.rowptr(rp);
                ASSERT_EQ(m.size(), 69u);
                EXPECT_EQ(m[0], 0);
                EXPECT_EQ(rd32(&m[1]) % 8, 0u);
                EXPECT_TRUE(inline_map_pages(m).empty());
            }
            ASSERT_EQ(t.reals.size(), nt.indexes.size());
            ASSERT_EQ(t.logicals.size(), nt.indexes.size());
            for (size_t i = 0; i < nt.indexes.size(); ++i) {
                const RealView& r = t.reals[t.logicals[i].real];
                EXPECT_EQ(t.logicals[i].name, nt.indexes[i].name);
                EXPECT_EQ(t.logicals[i].kind, nt.indexes[i].primary ? 1 : 0);
                EXPECT_EQ(r.flags, nt.indexes[i].primary ? 0x89 : nt.indexes[i].unique ? 0x81 : 0x80);
                EXPECT_EQ(r.cols.size(), nt.indexes[i].columns.size());
                // empty root leaf: type 4, free 3616, owner, no siblings/tail/prefix, no entry bits, no entries
                ASSERT_LT(r.root, n);
                EXPECT_TRUE(seen_pages.insert(r.root).second) << "each index has its own root page";
                const uint8_t* p = f.page(r.root);
                EXPECT_EQ(p[0], 0x04);
                EXPECT_EQ(p[1], 0x01);
                EXPECT_EQ(rd16(p + 2), 3616);
                EXPECT_EQ(rd32(p + 4), t.page);
                EXPECT_TRUE(std::all_of(p + 8, p + kPage, [](uint8_t b) { return b == 0; }));
                // the index's map holds exactly its root
                EXPECT_EQ(inline_map_pages(f.rowptr(r.map)), std::set<uint32_t>{r.root});
            }
        }
    }
}

// The four system table definitions are byte for byte what Access 2000 writes,
// apart from the catalog's row count and the index statistics.
TEST(CreateLayout, SystemTablesMatchAnAccessFile) {
    if (!fs::exists(fixture("V2000_with-password.mdb"))) GTEST_SKIP() << "sample files not found";
    File access{slurp(fixture("V2000_with-password.mdb"))};
    TempDir dir;
    File ours{slurp(make(dir, "a.mdb", account_schema()))};
    for (uint32_t page = 2; page <= 5; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        const uint8_t* a = access.page(page);
        const uint8_t* o = ours.page(page);
        std::set<size_t> counters = {16, 17, 18, 19};
        for (uint32_t r = 0; r < rd32(a + 51); ++r)
            for (size_t k = 4; k < 8; ++k) counters.insert(63 + 12 * r + k);
        for (size_t i = 0; i < kPage; ++i)
            if (!counters.count(i)) {
                EXPECT_EQ(o[i], a[i]) << "offset " << i;
            }
    }
    // their holder and root pages sit where Access puts them
    for (uint32_t page : {6u, 9u, 11u, 13u}) EXPECT_EQ(ours.page(page)[0], 0x01) << page;
    for (uint32_t page : {7u, 8u, 10u, 12u, 14u, 15u, 16u}) EXPECT_EQ(ours.page(page)[0], 0x04) << page;
}

// Catalog index entries of the system objects equal those of the Access file
// (same rows on the same catalog page), and the text key matches an Access key.
TEST(CreateLayout, CatalogIndexesMatchAnAccessFile) {
    std::vector<uint8_t> key;
    ASSERT_TRUE(jet::create::text_key_general_legacy(u"admin", &key));
    EXPECT_EQ(key, (Bytes{0x7F, 0x4A, 0x4F, 0x60, 0x59, 0x62, 0x01, 0x00}));
    ASSERT_TRUE(jet::create::text_key_general_legacy(u"ADMIN  ", &key));
    EXPECT_EQ(key, (Bytes{0x7F, 0x4A, 0x4F, 0x60, 0x59, 0x62, 0x01, 0x00})) << "case folded, trailing spaces cut";
    EXPECT_FALSE(jet::create::text_key_general_legacy(u"it's", &key));

    if (!fs::exists(fixture("V2000_with-password.mdb"))) GTEST_SKIP() << "sample files not found";
    File access{slurp(fixture("V2000_with-password.mdb"))};
    TempDir dir;
    File ours{slurp(make(dir, "a.mdb", account_schema()))};
    for (uint32_t root : {7u, 8u}) {
        auto mine = leaf_entries(ours, root);
        auto theirs = leaf_entries(access, root);
        ASSERT_EQ(mine.size(), 10u) << "8 system objects and 2 tables";
        EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
        EXPECT_EQ(std::adjacent_find(mine.begin(), mine.end()), mine.end());
        size_t shared = 0;
        for (const auto& e : mine) {
            uint8_t row = e.back();
            uint32_t page = (uint32_t(e[e.size() - 4]) << 16) | (uint32_t(e[e.size() - 3]) << 8) | e[e.size() - 2];
            EXPECT_EQ(page, 17u);
            if (row < 8) {
                EXPECT_NE(std::find(theirs.begin(), theirs.end(), e), theirs.end()) << "entry of catalog row " << int(row);
                ++shared;
            }
        }
        EXPECT_EQ(shared, 8u);
    }
}

// ---- the engine on a new file ----------------------------------------------------------------------

TEST(CreateEngine, OpensWithItsPasswordAndTakesRows) {
    TempDir dir;
    const std::u16string pw = u"qwert123456789";
    std::string path = make(dir, "ServerData.Mdb", account_schema(), pw);
    std::string err;
    jet::OpenOptions opts;
    opts.sync = false;
    EXPECT_EQ(jet::Database::open(path, u"qwert12345678", opts, &err), nullptr) << "wrong password";
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(jet::Database::open(path, u"", opts, &err), nullptr) << "no password";
    auto db = jet::Database::open(path, pw, opts, &err);
    ASSERT_TRUE(db) << err;
    EXPECT_EQ(db->table_names(), (std::vector<std::string>{"Users", "Card"}));
    jet::Table* users = db->table("users");
    jet::Table* card = db->table("Card");
    ASSERT_TRUE(users && card);
    EXPECT_EQ(users->row_count(), 0u);
    ASSERT_EQ(users->columns().size(), 5u);
    EXPECT_TRUE(users->columns()[0].autonumber);
    EXPECT_EQ(users->columns()[1].length, 510);
    ASSERT_EQ(users->indexes().size(), 2u);
    EXPECT_TRUE(users->indexes()[0].primary);
    EXPECT_FALSE(users->indexes()[1].unique);
    EXPECT_EQ(users->write_refusal(), "");
    EXPECT_EQ(card->write_refusal(), "");

    // enough rows to split the index roots and take many data pages
    const int n_users = 1500, n_cards = 200;
    for (int i = 0; i < n_users; ++i) {
        ASSERT_TRUE(db->begin(&err)) << err;
        std::u16string uid;
        for (char ch : "5553455200" + std::to_string(i)) uid += char16_t(ch);
        jet::Row r = {jet::Value::null(), jet::Value::of_text(uid), jet::Value::of_text(u"313233"),
                      jet::Value::of_text(u"3132333435"), jet::Value::integer(i % 7 - 3)};
        jet::RowId id;
        ASSERT_TRUE(users->insert(r, &id, &err)) << err;
        ASSERT_TRUE(db->commit(&err)) << err;
    }
    for (int i = 0; i < n_cards; ++i) {
        ASSERT_TRUE(db->begin(&err)) << err;
        std::u16string num(32, u'0');
        std::string s = std::to_string(i);
        for (size_t k = 0; k < s.size(); ++k) num[32 - s.size() + k] = char16_t(s[k]);
        jet::RowId id;
        ASSERT_TRUE(card->insert({jet::Value::null(), jet::Value::of_text(num)}, &id, &err)) << err;
        ASSERT_TRUE(db->commit(&err)) << err;
    }
    db.reset();
    EXPECT_EQ(jet::verify_file(path, pw), std::vector<std::string>{});

    std::string why;
    if (!peers::peers_available(&why)) GTEST_SKIP() << "engine checked, peers skipped: " << why;
    EXPECT_EQ(peers::mdbtools_count(path, "Users", &err), n_users) << err;
    EXPECT_EQ(peers::mdbtools_json_rows(path, "Users", &err), n_users) << err;
    EXPECT_EQ(peers::mdbtools_count(path, "Card", &err), n_cards) << err;
    auto d = peers::mdbreader_dump(path);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.password.value_or(""), utf8(pw));
    const auto& u = d.tables["Users"];
    EXPECT_EQ(u.row_count, n_users);
    ASSERT_EQ(u.rows.size(), size_t(n_users));
    std::vector<long> ids;
    for (const auto& row : u.rows) ids.push_back(std::stol(row[0].text));
    std::sort(ids.begin(), ids.end());
    for (int i = 0; i < n_users; ++i) ASSERT_EQ(ids[i], i + 1) << "AutoNumber counted from 1";
    EXPECT_EQ(d.tables["Card"].rows.size(), size_t(n_cards));
}

TEST(CreateEngine, OtherSchemaIsConsistent) {
    TempDir dir;
    std::string path = make(dir, "other.mdb", other_schema(), u"x");
    auto report = jet::verify_file_report(path, u"x");
    EXPECT_EQ(report.problems, std::vector<std::string>{});
    std::string err;
    jet::OpenOptions opts;
    auto db = jet::Database::open(path, u"x", opts, &err);
    ASSERT_TRUE(db) << err;
    EXPECT_EQ(db->table_names(), (std::vector<std::string>{"Order Items", "Log"}));
    ASSERT_TRUE(db->table("order items"));
    EXPECT_EQ(db->table("order items")->indexes().size(), 3u);
}

// Values of every type the readers spell, at their edges, written by the engine: read back as
// written, and read the same by both readers.
TEST(CreateEngine, RowsOfEveryTypeReadBackAsWrittenAndAsBothReadersSeeThem) {
    PEERS_REQUIRE();
    TempDir dir;
    const std::u16string pw = u"types";
    std::string path = make(dir, "types.mdb", other_schema(), pw);
    using V = jet::Value;
    auto t16 = [](const std::string& s) { return jt::u16(s); };
    struct Case {
        bool done;
        int qty, small;
        int64_t price;
        double weight, ratio, when;
        std::string title;
        std::u16string notes;
    };
    const Case cases[] = {
        {true, 1, 0, 125000, 0.1, 0.1, 36526.5, "plain", u"short"},
        {false, -32768, 255, -1, -2.5, 1.0 / 3, 45298, "a'b", u"quote \" and, comma"},
        {true, 32767, 7, INT64_MAX, 1e20, -2.5, -1.25, "before 1900", u"line\r\nbreak"},
        {false, 0, 1, INT64_MIN, 1.0 / 3, 1e20, 2958465.99999, "year 9999",
         u"\u042e\u043d\u0438\u043a\u043e\u0434 \u4e2d\u6587"},
        {true, 5, 2, 0, 5e-324, 3.4e38, 0.75, "time only", std::u16string(5000, u'm')},
        {false, 6, 3, 12345678901234, -0.0, 16777217, 1e6, "far", u""},
        {true, 7, 4, 50, 1.7976931348623157e308, 1e-40, 0.999999, "just before midnight", u"x"},
        {false, 8, 5, -922337203685477, 123456789.123456789, 0.5, 44000.123456789, "milliseconds", u"y"},
        {true, 9, 6, 9999, 1e-7, 2, 1.5 / 86400, "a second and a half", u"z"},
    };
    auto row_of = [&](const Case& c, int k) {
        return jet::Row{V::null(), V::integer(c.done), V::integer(c.qty), V::integer(c.small),
                        V::integer(c.price), V::real(c.weight), V::real(c.ratio), V::real(c.when),
                        V::of_text(t16(c.title)), V::of_text(c.notes), V::null(),
                        V::of_text(t16("c" + std::to_string(k)))};
    };
    // What a cell must read back as, exactly; a Single holds what fits in a float.
    auto exact = [](const jet::Column& col, const V& v) -> std::string {
        if (col.type == ColType::Bool) return v.i ? "yes" : "no";
        if (v.is_null()) return "null";
        if (v.kind == V::Kind::Text) return "t" + jt::u8(v.text);
        if (v.kind != V::Kind::Real) return "i" + std::to_string(v.i);
        double d = col.type == ColType::Single ? static_cast<double>(static_cast<float>(v.d)) : v.d;
        return (std::signbit(d) ? "r-" : "r") + jt::shortest(std::fabs(d));
    };
    std::string err;
    jet::OpenOptions opts;
    opts.sync = false;
    auto db = jet::Database::open(path, pw, opts, &err);
    ASSERT_TRUE(db) << err;
    jet::Table* t = db->table("Order Items");
    ASSERT_TRUE(t);
    ASSERT_EQ(t->write_refusal(), "");
    std::map<int64_t, jet::Row> want;
    ASSERT_TRUE(db->begin(&err)) << err;
    int k = 0;
    for (const Case& c : cases) {
        jet::Row r = row_of(c, k++);
        ASSERT_TRUE(t->insert(r, nullptr, &err)) << c.title << ": " << err;
        r[0] = V::integer(k);
        want[k] = r;
    }
    jet::Row empty(t->columns().size(), V::null());
    ASSERT_TRUE(t->insert(empty, nullptr, &err)) << err;
    empty[0] = V::integer(++k);
    want[k] = empty;
    ASSERT_TRUE(db->commit(&err)) << err;
    auto check = [&] {
        std::multiset<std::vector<std::string>> got, expected;
        for (const auto& [id, r] : jt::all_rows(t)) {
            std::vector<std::string> v;
            for (size_t i = 0; i < r.size(); ++i) v.push_back(exact(t->columns()[i], r[i]));
            got.insert(v);
        }
        for (const auto& [n, r] : want) {
            std::vector<std::string> v;
            for (size_t i = 0; i < r.size(); ++i) v.push_back(exact(t->columns()[i], r[i]));
            expected.insert(v);
        }
        EXPECT_TRUE(got == expected) << jt::row_differences(got, expected);
    };
    check();
    // Values change places between rows, so each is written over another.
    ASSERT_TRUE(db->begin(&err)) << err;
    for (const auto& [id, r] : jt::all_rows(t)) {
        const int64_t serial = r[0].i;
        if (serial == 2) {
            ASSERT_TRUE(t->remove(id, &err)) << err;
            want.erase(serial);
        } else if (serial <= 4) {
            jet::Row nr = row_of(cases[static_cast<size_t>(8 - serial)], static_cast<int>(serial) + 20);
            nr[0] = V::integer(serial);
            ASSERT_TRUE(t->update(id, nr, &err)) << err;
            want[serial] = nr;
        }
    }
    ASSERT_TRUE(db->commit(&err)) << err;
    check();
    db.reset();
    EXPECT_EQ(jet::verify_file(path, pw), std::vector<std::string>{});
    jt::expect_peers_agree(path, pw, "Order Items");
}

}  // namespace
