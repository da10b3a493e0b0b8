// INI reading rules:
// - a section starts at a line "[name]"; a line starting with "[" but without "]" is ignored;
// - an entry is "key=value"; lines without "=" and lines starting with ";" are ignored;
// - blanks (space, tab) around section names and keys are dropped; a value is every byte after
//   the "=" up to the line end, blanks and quotes included (the launcher compares values byte for byte);
// - section and key names match without regard to ASCII case, as the Windows profile
//   functions do; the two bytes of a GBK character are compared exactly;
// - the first matching entry in file order wins; a section that occurs twice reads as one;
// - entries before the first section belong to none and are never found;
// - a line ends at LF; a CR before it is dropped; a UTF-8 byte-order mark at the start is skipped.
// The file is read line by line, so its size does not matter, and any bytes are accepted.
#include "runtime/services/ini.h"

#include <fstream>
#include <string_view>

namespace rt {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && is_blank(s[b])) ++b;
    while (e > b && is_blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool is_lead_byte(char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 0x81 && u <= 0xFE;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (is_lead_byte(a[i]) && i + 1 < a.size()) {
            // A trail byte may look like an ASCII letter; it must not be case-folded.
            if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
            ++i;
        } else if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Position of the "]" that closes a section name, skipping GBK trail bytes.
size_t closing_bracket(std::string_view line) {
    for (size_t i = 1; i < line.size(); ++i) {
        if (is_lead_byte(line[i]) && i + 1 < line.size()) ++i;
        else if (line[i] == ']') return i;
    }
    return std::string_view::npos;
}

}  // namespace

Text read_ini_entry(const Text& file, const Text& section, const Text& key) {
    std::ifstream in(native_path(file), std::ios::binary);
    if (!in) return {};
    const std::string_view want_section = trimmed(section);
    const std::string_view want_key = trimmed(key);

    bool in_section = false;
    bool first = true;
    std::string raw;
    while (std::getline(in, raw)) {
        std::string_view line = raw;
        if (first) {
            first = false;
            if (line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            size_t close = closing_bracket(line);
            if (close != std::string_view::npos)
                in_section = same_name(trimmed(line.substr(1, close - 1)), want_section);
            continue;
        }
        if (!in_section) continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        if (same_name(trimmed(line.substr(0, eq)), want_key)) return Text(line.substr(eq + 1));
    }
    return {};
}

}  // namespace rt
