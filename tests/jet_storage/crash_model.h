// The statements of the crash test, shared by the child that runs them and the
// test that checks what survived: statement k applied to a state gives the
// next state, the same in both processes.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace crash {

struct State {
    std::map<int64_t, std::string> rows;   // ID -> Data of Table1
    int64_t counter = 0;                   // AutoNumber
};

struct Change {
    enum Kind { Insert, Update, Delete } kind;
    int64_t id = 0;   // Update, Delete
    std::string text;
};

// Rows inserted by statement k carry "s<k>:" at the front, kept by updates.
inline int64_t seq_of(const std::string& text) {
    if (text.size() < 3 || text[0] != 's') return 0;
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 1) return 0;
    int64_t k = 0;
    for (size_t i = 1; i < colon; ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        k = k * 10 + (text[i] - '0');
    }
    return k;
}

inline int64_t last_seq(const State& s) {
    int64_t k = 0;
    for (const auto& [id, t] : s.rows) k = std::max(k, seq_of(t));
    return k;
}

inline std::vector<Change> statement(unsigned seed, int64_t k, const State& s) {
    std::mt19937 rng(seed * 7919u + static_cast<unsigned>(k));
    auto filler = [&] {
        size_t len = rng() % 4 == 0 ? rng() % 200 + 40 : rng() % 30;
        return std::string(len, static_cast<char>('a' + rng() % 26));
    };
    std::vector<Change> out;
    std::vector<int64_t> ids;
    for (const auto& [id, t] : s.rows) ids.push_back(id);
    int inserts = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < inserts; ++i) out.push_back({Change::Insert, 0, "s" + std::to_string(k) + ":" + filler()});
    if (ids.size() >= 3) {
        int updates = static_cast<int>(rng() % 3);
        for (int i = 0; i < updates; ++i) {
            int64_t id = ids[rng() % ids.size()];
            const std::string& old = s.rows.at(id);
            int64_t q = seq_of(old);
            std::string prefix = q ? "s" + std::to_string(q) + ":" : "u";
            out.push_back({Change::Update, id, (prefix + filler()).substr(0, 255)});
        }
        if (rng() % 2) {
            int64_t id = ids[rng() % ids.size()];
            bool touched = false;
            for (const auto& c : out) touched = touched || (c.kind == Change::Update && c.id == id);
            if (!touched) out.push_back({Change::Delete, id, {}});
        }
    }
    return out;
}

// Applies a statement; inserts take the next AutoNumber in order.
inline void apply(const std::vector<Change>& changes, State& s) {
    for (const auto& c : changes) {
        if (c.kind == Change::Insert) s.rows[++s.counter] = c.text;
        else if (c.kind == Change::Update) s.rows[c.id] = c.text;
        else s.rows.erase(c.id);
    }
}

}  // namespace crash
