#include "text.h"

#include <iconv.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>

namespace rt {
namespace {

// One conversion through iconv; `bad` replaces what the target cannot hold.
std::string convert(const char* to, const char* from, std::string_view in, std::string_view bad,
                    size_t in_unit) {
    iconv_t cd = iconv_open(to, from);
    // Without a converter for this pair the input comes back unconverted, and the caller is not
    // told.
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
    std::string out;
    out.resize(in.size() * 4 + 16);
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    char* dst = out.data();
    size_t dst_left = out.size();
    while (src_left > 0) {
        size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            // resize may move the buffer, so the write position is kept as an offset and the
            // pointer rebuilt from it. iconv has already advanced src past what it converted, so
            // the loop goes on from there.
            size_t used = static_cast<size_t>(dst - out.data());
            out.resize(out.size() * 2);
            dst = out.data() + used;
            dst_left = out.size() - used;
            continue;
        }
        // Invalid or incomplete input: write the stand-in and skip one unit.
        if (dst_left < bad.size()) {
            size_t used = static_cast<size_t>(dst - out.data());
            out.resize(out.size() * 2 + bad.size());
            dst = out.data() + used;
            dst_left = out.size() - used;
        }
        for (char c : bad) { *dst++ = c; --dst_left; }
        // An input cut off in the middle of a unit has fewer bytes left than in_unit, hence the
        // minimum.
        size_t skip = std::min(src_left, in_unit);
        src += skip;
        src_left -= skip;
        // Returns the converter to its initial state before it resumes behind the skipped bytes.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(static_cast<size_t>(dst - out.data()));
    iconv_close(cd);
    return out;
}

}  // namespace

Text gbk(std::string_view utf8) { return convert("GBK", "UTF-8", utf8, "?", 1); }

std::string utf8_of(std::string_view t) { return convert("UTF-8", "GBK", t, "\xEF\xBF\xBD", 1); }

std::u16string utf16_of(std::string_view t) {
    std::string b = convert("UTF-16LE", "GBK", t, std::string("\xFD\xFF", 2), 1);
    std::u16string s(b.size() / 2, u'\0');
    // Joins the bytes low first, whatever the machine's byte order: 2D 4E becomes 0x4E2D. The
    // unsigned casts keep bytes from 0x80 up from being sign-extended.
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char16_t>(static_cast<unsigned char>(b[2 * i]) |
                                     (static_cast<unsigned char>(b[2 * i + 1]) << 8));
    return s;
}

Text gbk_of_utf16(std::u16string_view s) {
    std::string b;
    b.reserve(s.size() * 2);
    for (char16_t c : s) {
        b.push_back(static_cast<char>(c & 0xFF));
        b.push_back(static_cast<char>(c >> 8));
    }
    // Skipping two bytes at a time keeps the following units aligned after a bad one.
    return convert("GBK", "UTF-16LE", b, "?", 2);
}

std::filesystem::path native_path(std::string_view gbk_path) {
#ifdef _WIN32
    // Conversion comes before the separators are replaced, here and in the other branch. The
    // second byte of a GBK character can be 0x5C, the code of the backslash, and replacing it in
    // the raw bytes would destroy the character.
    std::u16string w = utf16_of(gbk_path);
    for (auto& c : w) if (c == u'/') c = u'\\';
    return std::filesystem::path(std::wstring(w.begin(), w.end()));
#else
    std::string u = utf8_of(gbk_path);
    for (auto& c : u) if (c == '\\') c = '/';
    return std::filesystem::path(u);
#endif
}

Text value_to_text(int64_t v) { return std::to_string(v); }

Text value_to_text(double v) {
    // Whole values print without an exponent or decimal point, so 3.0 gives "3". The bound keeps
    // the cast in range; 1e15 itself goes to the other format and gives "1e+15".
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15)
        return std::to_string(static_cast<int64_t>(v));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

int compare_texts(std::string_view a, std::string_view b) {
    // std::string compares bytes as unsigned, so GBK lead bytes sort after ASCII. The result is
    // reduced to -1, 0 or 1, as compare promises no more than a sign.
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

Text join_texts(std::initializer_list<std::string_view> parts) {
    size_t n = 0;
    for (auto p : parts) n += p.size();
    Text out;
    out.reserve(n);
    for (auto p : parts) out.append(p);
    return out;
}

Text trim_text(std::string_view t) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    size_t b = 0, e = t.size();
    while (b < e && blank(t[b])) ++b;
    while (e > b && blank(t[e - 1])) --e;
    return Text(t.substr(b, e - b));
}

double round_to_places(double v, int places) {
    // With places 2, 1.256 becomes 125.6, then 126, then 1.26. Negative places round left of the
    // point: 1234 with -2 gives 1200.
    double f = std::pow(10.0, places);
    return std::round(v * f) / f;
}

int32_t text_to_int(std::string_view t) {
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
    bool neg = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
    int64_t v = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        v = v * 10 + (t[i++] - '0');
        // Holding v at 2147483648 keeps a long run of digits from overflowing. That is one above
        // the largest int32, so with a minus sign it becomes exactly the smallest.
        if (v > std::numeric_limits<int32_t>::max()) v = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    }
    if (neg) v = -v;
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

std::vector<Text> split_text(std::string_view t, std::string_view sep) {
    std::vector<Text> out;
    // An empty text has no parts, while empty parts inside a text are kept: "a,,b," split at ","
    // gives "a", "", "b" and "".
    if (t.empty()) return out;
    if (sep.empty()) { out.emplace_back(t); return out; }
    size_t start = 0;
    for (;;) {
        size_t p = t.find(sep, start);
        if (p == std::string_view::npos) { out.emplace_back(t.substr(start)); break; }
        out.emplace_back(t.substr(start, p - start));
        start = p + sep.size();
    }
    return out;
}

ByteBlock value_to_bytes(std::string_view t) { return ByteBlock(t); }

int64_t real_to_integer(double v) {
    // Only NaN differs from itself.
    if (!(v == v)) return 0;
    // Converting a double outside the int64 range is undefined, so values from 9.2e18 up, a little
    // below 2^63, already give the limit.
    if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

bool gbk_has_char(std::string_view t, char c) {
    for (size_t i = 0; i < t.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(t[i]);
        // A lead byte takes the next byte with it, so 95 5C does not count as holding a backslash.
        // A lead byte at the very end is compared as a single byte.
        if (b >= 0x81 && b <= 0xFE && i + 1 < t.size()) { ++i; continue; }
        if (t[i] == c) return true;
    }
    return false;
}

}  // namespace rt
