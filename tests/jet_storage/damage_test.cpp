// Damaged input: truncated files, random bytes in pages, wild offsets and
// counts. Opening, reading, looking up, verifying and writing either work or
// fail with a reason; nothing crashes or hangs. Built with the address and
// undefined-behaviour sanitizers where the compiler has them.
#include <cstring>
#include <set>

#include "storage/database.h"
#include "test_util.h"

using namespace jt;

namespace {

using Counts = std::map<std::string, size_t>;   // rows per table

// Rows per table of an untouched file.
Counts counts_of(const std::string& path, const std::u16string& pw) {
    Counts out;
    auto db = open_db(path, pw);
    if (!db) return out;
    for (const auto& name : db->table_names()) out[name] = all_rows(db->table(name)).size();
    return out;
}

// Every operation of the engine once; returns how many of them failed. With
// `good`, a scan that succeeds must give every row the untouched file has: a
// damaged page that a scan reaches fails the scan.
int exercise(const std::string& path, const std::u16string& pw, const Counts* good = nullptr) {
    int failures = 0;
    std::string err;
    jet::OpenOptions o;
    o.sync = false;
    auto db = jet::Database::open(path, pw, o, &err);
    if (!db) {
        EXPECT_FALSE(err.empty()) << "a failed open says why";
        return 1;
    }
    for (const auto& name : db->table_names()) {
        jet::Table* t = db->table(name);
        if (!t) {
            ++failures;
            continue;
        }
        std::vector<std::pair<jet::RowId, jet::Row>> rows;
        size_t seen = 0;
        if (!t->scan(
                [&](jet::RowId id, const jet::Row& r) {
                    if (rows.size() < 50) rows.emplace_back(id, r);
                    ++seen;
                    return true;
                },
                &err)) {
            ++failures;
            EXPECT_FALSE(err.empty()) << "a failed scan says why";
        } else if (good && good->count(name)) {
            EXPECT_GE(seen, good->at(name)) << "table " << name << ": a scan that succeeds lost no row";
        }
        (void)t->row_count();
        for (auto& [id, r] : rows) {
            jet::Row back;
            if (!t->read(id, &back, &err)) ++failures;
            for (size_t c = 0; c < r.size(); ++c) (void)t->find_equal(static_cast<int>(c), r[c], &err);
        }
        // A change of each kind in one statement, kept or rolled back.
        if (!db->begin(&err)) {
            ++failures;
            continue;
        }
        jet::Row fresh(t->columns().size());
        for (size_t c = 0; c < fresh.size(); ++c) {
            switch (t->columns()[c].type) {
            case jet::ColType::Text:
                fresh[c] = txt(("x" + std::to_string(c)).substr(0, static_cast<size_t>(t->columns()[c].length) / 2));
                break;
            case jet::ColType::Memo: fresh[c] = txt(std::string(5000, 'm')); break;
            case jet::ColType::Long:
            case jet::ColType::Int:
            case jet::ColType::Byte: fresh[c] = t->columns()[c].autonumber ? null() : num(77 + static_cast<int>(c)); break;
            case jet::ColType::DateTime:
            case jet::ColType::Double: fresh[c] = jet::Value::real(1.5); break;
            default: fresh[c] = null();
            }
        }
        if (!t->insert(fresh, nullptr, &err)) ++failures;
        if (!rows.empty()) {
            jet::Row longer = rows[0].second;
            for (size_t c = 0; c < longer.size(); ++c)
                if (longer[c].kind == jet::Value::Kind::Text && t->columns()[c].type == jet::ColType::Text)
                    longer[c] = jet::Value::of_text(std::u16string(static_cast<size_t>(t->columns()[c].length) / 2, u'L'));
            if (!t->update(rows[0].first, longer, &err)) ++failures;
            if (rows.size() > 1 && !t->remove(rows[1].first, &err)) ++failures;
        }
        if (rows.size() % 2) db->rollback();
        else if (!db->commit(&err)) ++failures;
    }
    db.reset();
    failures += static_cast<int>(jet::verify_file_report(path, pw).problems.size());
    return failures;
}

struct Source {
    const char* file;
    std::u16string pw;
};
const Source kSources[] = {
    {"V2000_with-password.mdb", u"password"}, {"compIndexTestV2000.mdb", u""}, {"overflowTestV2000.mdb", u""},
    {"DateTestDatabase.mdb", u""},            {"fixedTextTestV2000.mdb", u""},
};

}  // namespace

TEST(Damage, UntouchedCopiesWorkFully) {
    REQUIRE_FIXTURES();
    for (const auto& s : kSources) {
        TempDir dir;
        EXPECT_EQ(0, exercise(copy_fixture(dir, s.file), s.pw)) << s.file;
    }
}

TEST(Damage, TruncatedFiles) {
    REQUIRE_FIXTURES();
    for (const auto& s : kSources) {
        SCOPED_TRACE(s.file);
        std::string good = read_file((fixtures_dir() / s.file).string());
        Counts counts = counts_of((fixtures_dir() / s.file).string(), s.pw);
        for (size_t cut : {size_t{0}, size_t{100}, size_t{4095}, size_t{4096}, size_t{3 * 4096}, size_t{5 * 4096},
                           good.size() / 2, good.size() / 2 + 17, good.size() - 4096, good.size() - 1}) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            TempDir dir;
            std::string p = dir.file("t.mdb");
            write_file(p, good.substr(0, cut));
            if (cut < 3 * 4096 || cut % 4096 != 0) {
                // Below the header, the catalog and the global map, or not whole pages: never opens.
                std::string err;
                EXPECT_FALSE(jet::Database::open(p, s.pw, {}, &err));
                EXPECT_NE(err.find("damaged"), std::string::npos) << err;
                continue;
            }
            exercise(p, s.pw, &counts);
        }
    }
}

TEST(Damage, RandomBytesInPages) {
    REQUIRE_FIXTURES();
    std::mt19937 rng(99);
    for (const auto& s : kSources) {
        std::string good = read_file((fixtures_dir() / s.file).string());
        Counts counts = counts_of((fixtures_dir() / s.file).string(), s.pw);
        size_t pages = good.size() / 4096;
        for (int trial = 0; trial < 60; ++trial) {
            std::string bad = good;
            int hits = 1 + static_cast<int>(rng() % 3);
            for (int h = 0; h < hits; ++h) {
                size_t pg = 1 + rng() % (pages - 1);
                int n = 1 + static_cast<int>(rng() % 40);
                for (int i = 0; i < n; ++i) bad[pg * 4096 + rng() % 4096] = static_cast<char>(rng());
            }
            TempDir dir;
            std::string p = dir.file("r.mdb");
            write_file(p, bad);
            exercise(p, s.pw, &counts);
        }
    }
}

// Counts, offsets and page pointers set to their worst values, one field at a time.
TEST(Damage, WildOffsetsAndCounts) {
    REQUIRE_FIXTURES();
    for (const auto& s : kSources) {
        std::string good = read_file((fixtures_dir() / s.file).string());
        Counts counts = counts_of((fixtures_dir() / s.file).string(), s.pw);
        size_t pages = good.size() / 4096;
        std::vector<std::pair<size_t, std::string>> pokes;   // offset in page, bytes
        for (const char* v : {"\xFF\xFF", "\x00\x00", "\xFF\x1F", "\x0E\x00", "\x01\x80"})
            for (size_t off : {2u, 4u, 8u, 12u, 14u, 16u, 20u, 24u, 27u, 41u, 43u, 45u, 47u, 51u, 55u, 59u, 63u, 0x1E0u})
                pokes.emplace_back(off, std::string(v, 2));
        std::mt19937 rng(5);
        for (size_t pg = 1; pg < pages; ++pg) {
            uint8_t type = static_cast<uint8_t>(good[pg * 4096]);
            if (type < 1 || type > 5) continue;
            for (int trial = 0; trial < 4; ++trial) {
                const auto& poke = pokes[rng() % pokes.size()];
                SCOPED_TRACE(std::string(s.file) + " page " + std::to_string(pg) + " (type " + std::to_string(type) +
                             ") offset " + std::to_string(poke.first));
                std::string bad = good;
                bad.replace(pg * 4096 + poke.first, 2, poke.second);
                TempDir dir;
                std::string p = dir.file("w.mdb");
                write_file(p, bad);
                exercise(p, s.pw, &counts);
            }
        }
    }
}

// Pages that point back at themselves: TDEF chains, index leaves, overflow rows.
TEST(Damage, LoopsEndWithAnError) {
    REQUIRE_FIXTURES();
    std::string good = read_file((fixtures_dir() / "compIndexTestV2000.mdb").string());
    auto put32 = [](std::string& b, size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[off + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    };
    std::vector<std::string> cases;
    {
        std::string b = good;
        put32(b, 15 * 4096 + 4, 15);   // TDEF continues on itself
        cases.push_back(b);
    }
    {
        std::string b = good;
        put32(b, 32 * 4096 + 16, 32);   // leaf's next is itself
        cases.push_back(b);
    }
    {
        std::string b = good;
        put32(b, 29 * 4096 + 20, 29);   // node's tail is itself
        cases.push_back(b);
    }
    {
        std::string b = good;
        // every slot of data page 17 is an overflow pointer to its own first row
        unsigned n = static_cast<uint8_t>(b[17 * 4096 + 12]);
        for (unsigned i = 0; i < n; ++i) {
            size_t so = 17 * 4096 + 14 + 2 * i;
            unsigned off = (static_cast<uint8_t>(b[so]) | (static_cast<uint8_t>(b[so + 1]) << 8)) & 0x1FFF;
            b[so + 1] = static_cast<char>((off >> 8) | 0x40);
            put32(b, 17 * 4096 + off, (17u << 8) | 0);
        }
        cases.push_back(b);
    }
    for (const auto& b : cases) {
        TempDir dir;
        std::string p = dir.file("l.mdb");
        write_file(p, b);
        EXPECT_GT(exercise(p, u""), 0);
    }
}

// One page scrambled among those every statement on a table depends on: the
// global map, the catalog, the table's definition, page maps and index roots.
// The file is refused at open with the reason, and left as it was.
TEST(Damage, ScrambledStructurePagesAreRefusedAtOpen) {
    REQUIRE_FIXTURES();
    for (const auto& s : {kSources[0], kSources[1]}) {
        SCOPED_TRACE(s.file);
        TempDir dir;
        std::string path = copy_fixture(dir, s.file);
        std::string good = read_file(path);
        std::set<uint32_t> targets = {1, 2};
        {
            auto db = open_db(path, s.pw);
            ASSERT_TRUE(db);
            for (const auto& name : db->table_names()) {
                const auto& td = static_cast<jet::storage::TableImpl*>(db->table(name))->def();
                targets.insert(td.page);
                targets.insert(jet::storage::rowptr_page(td.owned_map));
                if (td.free_map) targets.insert(jet::storage::rowptr_page(td.free_map));
                for (const auto& ix : td.real) targets.insert(ix.root);
            }
        }
        std::mt19937 rng(41);
        for (uint32_t pg : targets) {
            SCOPED_TRACE("page " + std::to_string(pg));
            std::string bad = good;
            for (size_t i = 0; i < 4096; ++i) bad[size_t{pg} * 4096 + i] = static_cast<char>(rng());
            write_file(path, bad);
            std::string err;
            EXPECT_FALSE(jet::Database::open(path, s.pw, {}, &err));
            EXPECT_NE(err.find("damaged"), std::string::npos) << err;
            EXPECT_TRUE(read_file(path) == bad) << "a refused file is not written";
        }
    }
}
