// Prints the tables, columns, indexes and rows of a database (a debugging aid).
#include <cstdio>
#include <string>

#include "jet/engine.h"
#include "storage/bytes.h"

// Opens the database named by the first argument and prints, table by table, its columns, its
// indexes and then its rows, with text turned from UTF-16 to UTF-8. After the tables it runs the
// file verifier and prints the problems and notes. The exit status is 2 for missing arguments, 1
// when the file does not open and 0 otherwise, so failed scans and reported problems show in the
// output alone.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: jet_dump FILE [PASSWORD] [TABLE]\n");
        return 2;
    }
    std::u16string pw = argc > 2 ? jet::storage::utf8_to_utf16(argv[2]) : u"";
    std::string err;
    auto db = jet::Database::open(argv[1], pw, {}, &err);
    if (!db) {
        std::fprintf(stderr, "open: %s\n", err.c_str());
        return 1;
    }
    for (const auto& name : db->table_names()) {
        // The name must match exactly, case included. As TABLE is the third argument, a password
        // argument has to stand before it.
        if (argc > 3 && name != argv[3]) continue;
        jet::Table* t = db->table(name);
        std::printf("table %s rows=%u refusal=[%s]\n", name.c_str(), t->row_count(), t->write_refusal().c_str());
        for (const auto& c : t->columns())
            std::printf("  col %s type=%d num=%d len=%d auto=%d fixed=%d\n", c.name.c_str(), static_cast<int>(c.type),
                        c.number, c.length, c.autonumber, c.fixed);
        for (const auto& ix : t->indexes()) {
            std::printf("  index %s unique=%d primary=%d ok=%d cols:", ix.name.c_str(), ix.unique, ix.primary,
                        ix.maintainable);
            // ix.columns holds positions in t->columns(), and ix.ascending runs parallel to it.
            for (size_t i = 0; i < ix.columns.size(); ++i)
                std::printf(" %s%s", t->columns()[static_cast<size_t>(ix.columns[i])].name.c_str(),
                            ix.ascending[i] ? "" : " desc");
            std::printf("\n");
        }
        bool ok = t->scan(
            [&](jet::RowId id, const jet::Row& r) {
                // The low 8 bits of the id and the bits above them print apart: 0x2105 shows as
                // [33:5].
                std::printf("  [%u:%u]", id >> 8, id & 0xFF);
                for (const auto& v : r) {
                    switch (v.kind) {
                    case jet::Value::Kind::Null: std::printf(" NULL"); break;
                    case jet::Value::Kind::Int: std::printf(" %lld", static_cast<long long>(v.i)); break;
                    case jet::Value::Kind::Real: std::printf(" %.6f", v.d); break;
                    case jet::Value::Kind::Text:
                        std::printf(" \"%s\"", jet::storage::utf16_to_utf8(v.text).c_str());
                        break;
                    case jet::Value::Kind::Bytes: std::printf(" <%zu bytes>", v.bytes.size()); break;
                    }
                }
                std::printf("\n");
                return true;
            },
            &err);
        if (!ok) std::printf("  scan failed: %s\n", err.c_str());
    }
    // The verifier takes the path and password, not db, and TABLE does not narrow its report.
    auto rep = jet::verify_file_report(argv[1], pw);
    for (const auto& p : rep.problems) std::printf("PROBLEM %s\n", p.c_str());
    for (const auto& n : rep.notes) std::printf("note %s\n", n.c_str());
    return 0;
}
