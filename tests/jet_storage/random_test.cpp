// Long random sequences of inserts, updates (shorter and longer) and deletes,
// some statements rolled back, checked against an in-memory model, the
// verifier and the independent readers.
#include <cctype>
#include <cstdlib>
#include <optional>
#include <set>

#include "peer_check.h"
#include "storage/database.h"
#include "storage/index.h"

using namespace jt;

namespace {

// How text key values are drawn.
enum class Keys {
    Short,   // short names from a small set, so that keys repeat
    Long,    // also one 255-character key, keys behind a 240-character prefix and prefixes of it
};

struct Sequence {
    const char* file;      // a fixture; nullptr: a new file with the account tables
    std::u16string pw;
    const char* table;
    int ops;
    unsigned seed;
    int key_domain;        // small domains make duplicate keys likely
    size_t max_text;       // upper bound on generated text length
    Keys keys = Keys::Short;
    int min_depth = 0;     // levels some index tree must reach, to show the sequence is big enough
};

void PrintTo(const Sequence& s, std::ostream* os) {
    *os << (s.file ? s.file : "new file") << " " << s.table << " seed " << s.seed;
}

class Driver {
public:
    // JET_STORAGE_SEED shifts every seed, to run other sequences by hand.
    Driver(const Sequence& s, const std::string& path) : s_(s), path_(path) {
        if (const char* e = std::getenv("JET_STORAGE_SEED")) s_.seed += static_cast<unsigned>(std::atoi(e));
        rng_.seed(s_.seed);
    }

    void run() {
        db_ = open_db(path_, s_.pw);
        ASSERT_TRUE(db_);
        t_ = db_->table(s_.table);
        ASSERT_TRUE(t_);
        ASSERT_TRUE(t_->write_refusal().empty()) << t_->write_refusal();
        for (auto& [id, r] : all_rows(t_)) model_[id] = r;
        for (size_t i = 0; i < t_->columns().size(); ++i)
            if (t_->columns()[i].autonumber) auto_col_ = static_cast<int>(i);
        std::string err;
        int done = 0;
        while (done < s_.ops) {
            // One statement: a few changes, sometimes rolled back as a whole.
            undo_.clear();
            auto saved_auto = next_auto_;
            ASSERT_TRUE(db_->begin(&err)) << err;
            int n = 1 + static_cast<int>(rng_() % 4);
            for (int k = 0; k < n; ++k, ++done) step();
            if (::testing::Test::HasFatalFailure()) return;
            if (rng_() % 10 == 0) {
                db_->rollback();
                for (auto u = undo_.rbegin(); u != undo_.rend(); ++u) {
                    if (u->second) model_[u->first] = *u->second;
                    else model_.erase(u->first);
                }
                next_auto_ = saved_auto;
            } else {
                ASSERT_TRUE(db_->commit(&err)) << err;
            }
            if (done % 97 < 4) check_rows();
            if (done % 1000 < 4) {
                ASSERT_TRUE(verified(path_, s_.pw)) << "after " << done << " changes, seed " << s_.seed;
                check_lookups();
                note_depth();
            }
            if (::testing::Test::HasFatalFailure()) return;
        }
        check_rows();
        check_lookups();
        note_depth();
        EXPECT_GE(max_depth_, s_.min_depth) << "no index tree grew that deep";
        db_.reset();
        ASSERT_TRUE(verified(path_, s_.pw));
        expect_peers_agree(path_, s_.pw, s_.table);
    }

private:
    std::string random_text(size_t maxlen) {
        static const char alphabet[] = "abcdefghijABCDEFGHIJ0123456789 '-_";
        size_t len = rng_() % (maxlen + 1);
        if (rng_() % 3 == 0) len = std::min<size_t>(len, 3);
        std::string s;
        for (size_t i = 0; i < len; ++i) s.push_back(alphabet[rng_() % (sizeof alphabet - 1)]);
        return s;
    }

    // Keys that fill pages only through prefix compression: long, equal, alike.
    std::string long_key(size_t cap) {
        static const std::string prefix(240, 'p');
        std::string k;
        switch (rng_() % 4) {
        case 0: k = std::string(255, 'q'); break;
        case 1: k = prefix + random_text(15); break;
        case 2: k = prefix.substr(0, rng_() % 241) + std::to_string(rng_() % 10); break;
        default: k = "k" + std::to_string(rng_() % static_cast<unsigned>(s_.key_domain)); break;
        }
        if (k.size() > cap) k.resize(cap);
        return k;
    }

    jet::Value random_value(const jet::Column& c, bool key_col) {
        if (c.autonumber) return null();
        bool may_null = !key_col || rng_() % 5 == 0;
        if (may_null && rng_() % 6 == 0) return null();
        switch (c.type) {
        case jet::ColType::Long: {
            int64_t v = static_cast<int64_t>(rng_() % static_cast<unsigned>(s_.key_domain)) - s_.key_domain / 3;
            if (rng_() % 20 == 0) v = static_cast<int32_t>(rng_());
            return num(v);
        }
        case jet::ColType::Int: return num(static_cast<int16_t>(rng_()));
        case jet::ColType::Byte: return num(rng_() % 256);
        case jet::ColType::DateTime:
        case jet::ColType::Double: return jet::Value::real(static_cast<double>(rng_() % 100000) / 8.0 - 2000.0);
        case jet::ColType::Text: {
            size_t cap = std::min<size_t>(static_cast<size_t>(c.length) / 2, s_.max_text);
            if (key_col && s_.keys == Keys::Long && rng_() % 4) return txt(long_key(cap));
            if (key_col && rng_() % 2) {
                // from a small set, so that keys repeat
                std::string k = "k" + std::to_string(rng_() % static_cast<unsigned>(s_.key_domain));
                if (k.size() > cap) k.resize(cap);
                if (rng_() % 3 == 0)
                    for (auto& ch : k) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                return txt(k);
            }
            return txt(random_text(cap));
        }
        default: return null();
        }
    }

    bool is_key_col(size_t pos) const {
        for (const auto& ix : t_->indexes())
            for (int c : ix.columns)
                if (static_cast<size_t>(c) == pos) return true;
        return false;
    }

    jet::Row random_row(const jet::Row* old) {
        jet::Row r(t_->columns().size());
        for (size_t i = 0; i < r.size(); ++i) {
            const auto& c = t_->columns()[i];
            if (old && (c.autonumber || rng_() % 3 == 0)) r[i] = (*old)[i];
            else r[i] = random_value(c, is_key_col(i));
        }
        return r;
    }

    // Key as the engine compares it: text without case or trailing spaces.
    static std::string norm(const jet::Value& v) {
        if (v.is_null()) return "\x01";
        if (v.kind == jet::Value::Kind::Text) {
            std::string s = u8(v.text);
            while (!s.empty() && s.back() == ' ') s.pop_back();
            for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            return "t" + s;
        }
        if (v.kind == jet::Value::Kind::Real) return "r" + std::to_string(v.d);
        return "i" + std::to_string(v.i);
    }

    // Whether the row would break a unique index or leave a primary key empty.
    bool violates(const jet::Row& r, jet::RowId self) const {
        for (const auto& ix : t_->indexes()) {
            if (!ix.unique && !ix.primary) continue;
            bool all_null = true;
            std::string k;
            for (int c : ix.columns) {
                if (t_->columns()[static_cast<size_t>(c)].autonumber && r[static_cast<size_t>(c)].is_null())
                    return false;   // the engine gives it a new number
                all_null = all_null && r[static_cast<size_t>(c)].is_null();
                if (ix.primary && r[static_cast<size_t>(c)].is_null()) return true;
                k += norm(r[static_cast<size_t>(c)]) + "|";
            }
            if (all_null) continue;
            for (const auto& [id, o] : model_) {
                if (id == self) continue;
                std::string ko;
                for (int c : ix.columns) ko += norm(o[static_cast<size_t>(c)]) + "|";
                if (ko == k) return true;
            }
        }
        return false;
    }

    void step() {
        std::string err;
        unsigned what = rng_() % 10;
        if (model_.empty() || what < 4) {
            jet::Row r = random_row(nullptr);
            bool bad = violates_auto(r);
            jet::RowId id = 0;
            bool ok = t_->insert(r, &id, &err);
            ASSERT_EQ(!bad, ok) << "insert " << describe(r) << ": " << err;
            if (ok) {
                // The model keeps what was inserted; of the engine only the new number.
                jet::Row back;
                ASSERT_TRUE(t_->read(id, &back, &err)) << err;
                if (auto_col_ >= 0) {
                    auto a = static_cast<size_t>(auto_col_);
                    ASSERT_EQ(jet::Value::Kind::Int, back[a].kind);
                    if (next_auto_) {
                        ASSERT_EQ(*next_auto_, back[a].i) << "AutoNumber after " << *next_auto_ - 1;
                    } else {
                        for (const auto& [oid, o] : model_)
                            ASSERT_LT(o[a].i, back[a].i) << "AutoNumber reused";
                    }
                    r[a] = back[a];
                    next_auto_ = back[a].i + 1;
                }
                as_stored(&r);
                ASSERT_EQ(describe(r), describe(back)) << "row as read back after its insert";
                set_model(id, &r);
            }
        } else if (what < 8) {
            auto it = pick();
            jet::Row r = random_row(&it->second);
            bool bad = violates(r, it->first);
            bool ok = t_->update(it->first, r, &err);
            ASSERT_EQ(!bad, ok) << "update " << describe(r) << ": " << err;
            if (ok) {
                as_stored(&r);
                set_model(it->first, &r);
            }
        } else {
            auto it = pick();
            ASSERT_TRUE(t_->remove(it->first, &err)) << err;
            set_model(it->first, nullptr);
        }
    }

    // Changes the model, remembering what it held for a rollback; nullptr removes the row.
    void set_model(jet::RowId id, const jet::Row* r) {
        auto it = model_.find(id);
        undo_.emplace_back(id, it == model_.end() ? std::nullopt : std::optional<jet::Row>(it->second));
        if (r) model_[id] = *r;
        else model_.erase(id);
    }

    // Fixed-length text comes back padded with spaces.
    void as_stored(jet::Row* r) const {
        for (size_t i = 0; i < r->size(); ++i) {
            const auto& c = t_->columns()[i];
            if (c.fixed && c.type == jet::ColType::Text && !(*r)[i].is_null())
                (*r)[i].text.resize(static_cast<size_t>(c.length) / 2, u' ');
        }
    }

    // Levels of the deepest index tree of the table.
    void note_depth() {
        auto& impl = static_cast<jet::storage::DatabaseImpl&>(*db_);
        const auto& def = static_cast<jet::storage::TableImpl*>(t_)->def();
        for (const auto& ix : def.real) {
            uint32_t page = ix.root;
            for (int d = 1; d < 32; ++d) {
                jet::storage::IxPage p;
                std::string err;
                ASSERT_TRUE(jet::storage::ix_read(impl.pager(), page, def.page, &p, &err)) << err;
                max_depth_ = std::max(max_depth_, d);
                if (p.leaf) break;
                page = p.kids.front().child;
            }
        }
    }

    bool violates_auto(jet::Row& r) const {
        // AutoNumber values are the engine's; only other keys can clash.
        return violates(r, 0);
    }

    std::map<jet::RowId, jet::Row>::iterator pick() {
        auto it = model_.begin();
        std::advance(it, static_cast<long>(rng_() % model_.size()));
        return it;
    }

    static std::string describe(const jet::Row& r) {
        std::string s;
        for (const auto& v : r) s += show(v) + " ";
        return s;
    }

    void check_rows() {
        auto rows = all_rows(t_);
        ASSERT_EQ(model_.size(), rows.size());
        ASSERT_EQ(model_.size(), t_->row_count());
        for (const auto& [id, r] : model_) {
            auto it = rows.find(id);
            ASSERT_TRUE(it != rows.end()) << "row " << id << " missing";
            ASSERT_EQ(describe(r), describe(it->second)) << "row " << id;
        }
    }

    // Every indexed column: the index names exactly the rows the model has for a key.
    void check_lookups() {
        std::string err;
        for (size_t col = 0; col < t_->columns().size(); ++col) {
            for (int probe = 0; probe < 5 && !model_.empty(); ++probe) {
                const jet::Value& key = pick()->second[col];
                auto got = t_->find_equal(static_cast<int>(col), key, &err);
                if (!got) continue;   // no index on this column alone
                std::set<jet::RowId> want;
                if (!key.is_null())
                    for (const auto& [id, r] : model_) {
                        const jet::Value& v = r[col];
                        bool eq = v.kind == key.kind &&
                                  (v.kind == jet::Value::Kind::Text
                                       ? jet::storage::equal_fold(v.text, key.text)
                                       : v.kind == jet::Value::Kind::Real ? v.d == key.d : v.i == key.i);
                        if (eq) want.insert(id);
                    }
                ASSERT_EQ(want, std::set<jet::RowId>(got->begin(), got->end())) << "lookup " << show(key);
            }
        }
    }

    Sequence s_;
    std::string path_;
    std::mt19937 rng_;
    std::unique_ptr<jet::Database> db_;
    jet::Table* t_ = nullptr;
    std::map<jet::RowId, jet::Row> model_;
    std::vector<std::pair<jet::RowId, std::optional<jet::Row>>> undo_;   // this statement's changes
    int auto_col_ = -1;
    std::optional<int64_t> next_auto_;   // known once the first insert has shown the counter
    int max_depth_ = 0;
};

class RandomChanges : public ::testing::TestWithParam<Sequence> {};

TEST_P(RandomChanges, AgreeWithTheModel) {
    const Sequence& s = GetParam();
    if (s.file) REQUIRE_FIXTURES();
    PEERS_REQUIRE();
    TempDir dir;
    std::string p;
    if (s.file) {
        p = copy_fixture(dir, s.file);
    } else {
        p = dir.file("accounts.mdb");
        std::string err;
        ASSERT_TRUE(jet::create_database(p, s.pw, jet::account_tables(), &err)) << err;
    }
    Driver d(s, p);
    d.run();
}

INSTANTIATE_TEST_SUITE_P(
    Tables, RandomChanges,
    ::testing::Values(
        // AutoNumber primary key + text of any length (overflow rows, page rebuilds)
        Sequence{"V2000_with-password.mdb", u"password", "Table1", 5000, 11, 50, 255},
        // Long primary key, five text indexes, a date index, a fixed-length text column
        Sequence{"fixedTextTestV2000.mdb", u"", "users", 3000, 12, 400, 60},
        // Text primary key + unique compound (Text, Long) index
        Sequence{"testIndexPropertiesV2000.mdb", u"", "TableUnique2_temp", 3000, 13, 30, 50},
        // Text primary key + ignore-nulls compound index
        Sequence{"testIndexPropertiesV2000.mdb", u"", "TableIgnoreNulls2", 3000, 14, 30, 50},
        // descending Long index with NULLs, prefix-compressed pages
        Sequence{"compIndexTestV2000.mdb", u"", "Table1", 4000, 15, 2000, 55},
        // long, equal and alike text keys, trees three levels deep
        Sequence{nullptr, u"", "Users", 20000, 16, 40, 255, Keys::Long, 3},
        Sequence{nullptr, u"secret", "Users", 20000, 17, 400, 255, Keys::Long, 3},
        // a unique compound (Text, Long) index with long text
        Sequence{"testIndexPropertiesV2000.mdb", u"", "TableUnique2_temp", 3000, 18, 30, 255, Keys::Long}),
    [](const auto& info) { return std::string(info.param.table) + "_" + std::to_string(info.param.seed); });

}  // namespace
