// jetdb: make, query and check account database files from the shell.
//   jetdb create FILE
//   jetdb sql FILE STATEMENT [PARAM...]
//   jetdb verify FILE
// The database password comes from JETDB_PASSWORD, never from the command
// line, where other users could read it. Texts in and out are UTF-8; the
// statement runs through the same operations the server uses, in GBK.
// Query output: a header line of column names, then one line per row, fields
// separated by tabs; a backslash, tab, CR or LF inside a value is written as
// \\, \t, \r or \n.
// Exit: 0 done, 1 the statement or check failed, 2 the file did not open, 64 usage.
#include <jet/engine.h>
#include <jet/ops.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace {

constexpr int kUsage = 64;

int usage() {
    std::fputs("usage: jetdb create FILE\n"
               "       jetdb sql FILE STATEMENT [PARAM...]\n"
               "       jetdb verify FILE\n"
               "The database password is read from the environment variable JETDB_PASSWORD.\n",
               stderr);
    return kUsage;
}

#ifdef _WIN32
// Windows hands out the command line and the environment as UTF-16; the tool works in UTF-8.
std::string utf8_of(const wchar_t* w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    s.pop_back();
    return s;
}
#endif

std::string password_utf8() {
#ifdef _WIN32
    const wchar_t* p = _wgetenv(L"JETDB_PASSWORD");
    return p ? utf8_of(p) : "";
#else
    const char* p = std::getenv("JETDB_PASSWORD");
    return p ? p : "";
#endif
}

bool utf8_to_utf16(const std::string& in, std::u16string* out) {
    out->clear();
    for (std::size_t i = 0; i < in.size();) {
        auto c = static_cast<unsigned char>(in[i]);
        unsigned len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > in.size()) return false;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (unsigned k = 1; k < len; ++k) {
            auto d = static_cast<unsigned char>(in[i + k]);
            if ((d >> 6) != 2) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        static const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;
        if (cp >= 0x10000) {
            out->push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out->push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out->push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return true;
}

std::string escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

int cmd_create(const std::string& file) {
    std::u16string pw;
    if (!utf8_to_utf16(password_utf8(), &pw)) {
        std::fputs("jetdb: JETDB_PASSWORD is not UTF-8 text\n", stderr);
        return 1;
    }
    std::vector<jet::NewTable> tables = jet::account_tables();
    std::string err;
    if (!jet::create_database(file, pw, tables, &err)) {
        std::fprintf(stderr, "jetdb: cannot create %s: %s\n", file.c_str(), err.c_str());
        return 1;
    }
    return 0;
}

bool is_query(const std::string& statement) {
    std::size_t i = statement.find_first_not_of(" \t\r\n");
    if (i == std::string::npos || statement.size() - i < 6) return false;
    for (std::size_t k = 0; k < 6; ++k)
        if ((statement[i + k] | 0x20) != "select"[k]) return false;
    return true;
}

int cmd_sql(const std::string& file, const std::string& statement, const std::vector<std::string>& params) {
    jet::Text gfile, gpw, gstatement;
    std::vector<jet::Text> gparams;
    if (!jet::gbk_from_utf8(file, &gfile)) {
        std::fputs("jetdb: the file name has no GBK form\n", stderr);
        return 2;
    }
    if (!jet::gbk_from_utf8(password_utf8(), &gpw)) {
        std::fputs("jetdb: JETDB_PASSWORD has no GBK form\n", stderr);
        return 2;
    }
    if (!jet::gbk_from_utf8(statement, &gstatement)) {
        std::fputs("jetdb: the statement has no GBK form\n", stderr);
        return 1;
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        jet::Text g;
        if (!jet::gbk_from_utf8(params[i], &g)) {
            std::fprintf(stderr, "jetdb: parameter %zu has no GBK form\n", i + 1);
            return 1;
        }
        gparams.push_back(std::move(g));
    }

    jet::ExternalDatabase db;
    if (!jet::db_open_mdb(db, gfile, gpw)) return 2;  // the reason is on stderr already
    if (!is_query(statement)) {
        bool ok = jet::db_execute(db, gstatement, gparams);
        jet::db_close(db);
        return ok ? 0 : 1;
    }
    jet::RecordSet rs = jet::db_query(db, gstatement, gparams);
    if (!jet::db_last_error(db).empty()) {
        jet::db_close_recordset(db, rs);
        jet::db_close(db);
        return 1;
    }
    std::vector<jet::Text> names = jet::db_field_names(db, rs);
    std::string out;
    auto put = [&out](const jet::Text& gbk) {
        std::string u8;
        if (!jet::utf8_from_gbk(gbk, &u8)) u8.assign(1, '?');
        out += escaped(u8);
    };
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += '\t';
        put(names[i]);
    }
    out += '\n';
    jet::db_move_first(db, rs);
    while (!jet::db_is_past_last(db, rs)) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i) out += '\t';
            put(jet::db_read_field(db, rs, names[i]));
        }
        out += '\n';
        jet::db_move_next(db, rs);
    }
    jet::db_close_recordset(db, rs);
    jet::db_close(db);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int cmd_verify(const std::string& file) {
    std::u16string pw;
    if (!utf8_to_utf16(password_utf8(), &pw)) {
        std::fputs("jetdb: JETDB_PASSWORD is not UTF-8 text\n", stderr);
        return 1;
    }
    std::vector<std::string> problems = jet::verify_file(file, pw);
    for (const auto& p : problems) std::printf("%s\n", p.c_str());
    return problems.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
#ifdef _WIN32
    // Lines end in LF on every system.
    _setmode(_fileno(stdout), _O_BINARY);
    if (int n = 0; LPWSTR* w = CommandLineToArgvW(GetCommandLineW(), &n)) {
        args.assign(static_cast<std::size_t>(n), {});
        for (int i = 0; i < n; ++i) args[static_cast<std::size_t>(i)] = utf8_of(w[i]);
        LocalFree(w);
    }
#endif
    if (args.size() < 3) return usage();
    const std::string& cmd = args[1];
    if (cmd == "create" && args.size() == 3) return cmd_create(args[2]);
    if (cmd == "verify" && args.size() == 3) return cmd_verify(args[2]);
    if (cmd == "sql" && args.size() >= 4)
        return cmd_sql(args[2], args[3], std::vector<std::string>(args.begin() + 4, args.end()));
    return usage();
}
