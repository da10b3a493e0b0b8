// Value conversions and text forms, the way Access converts and shows values.
#include "sql.h"

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace jet::sql {

// Converts incoming values to what a column stores, and turns stored cells into numbers, text and
// comparison results. An incoming value takes one of two paths: to_column_value makes the cell to
// store, while make_probe prepares the right side of a comparison once, so that matches can test
// row after row against it. Both paths and the reading side share the same stored forms: Currency
// is an integer scaled by 10000, a set Bool reads as -1, and a date is a count of days from
// 1899-12-30. Text comparisons go through fold on both sides, and matches relies on make_probe
// having folded its side already. Functions that can fail return false and write their result only
// on success, apart from make_probe, which resets its probe first.
char16_t fold(char16_t c) {
    if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    // In these ranges the small letter lies 32 above the capital. The two exclusions sit inside
    // the ranges but are no capitals: U+00D7 is the multiplication sign and U+03A2 is unassigned.
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) ||           // Latin-1
        (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) ||        // Greek
        (c >= 0x410 && c <= 0x42F) ||                      // Cyrillic
        (c >= 0xFF21 && c <= 0xFF3A))                      // full-width Latin
        return static_cast<char16_t>(c + 32);
    // This Cyrillic row lies 80 below its small letters, so U+0401 becomes U+0451.
    if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 80);
    // The excluded units have no partner next to them in this block, so the even/odd rule would
    // turn them into unrelated letters.
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
        // Latin Extended-A pairs upper/lower on even/odd, shifted after U+0138.
        bool shifted = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        // U+0100 is even and becomes U+0101; in the shifted part U+0141 is odd and becomes U+0142.
        bool upper = shifted ? (c % 2 == 1) : (c % 2 == 0);
        // The small form of U+0178 is in Latin-1. Without this line the even rule would turn it
        // into U+0179, a different letter.
        if (c == 0x178) return 0xFF;
        return upper ? static_cast<char16_t>(c + 1) : c;
    }
    return c;
}

// Each unit maps to exactly one unit, so the length never changes; matches depends on this when it
// compares sizes before contents.
std::u16string folded(std::u16string_view s) {
    std::u16string out(s);
    for (auto& c : out) c = fold(c);
    return out;
}

// Compares units exactly, so both sides must be folded beforehand. '%' stands for any run, even an
// empty one, and '_' for one UTF-16 unit; there is no escape for either. An empty pattern matches
// only empty text.
bool like_match(std::u16string_view s, std::u16string_view p) {
    // Greedy with one backtrack point: linear in practice, never exponential.
    std::size_t si = 0, pi = 0, star = std::u16string_view::npos, mark = 0;
    while (si < s.size()) {
        // This test comes before the literal one, or a '%' in the text would use up the pattern's
        // '%' as an ordinary character.
        if (pi < p.size() && p[pi] == u'%') {
            star = pi++;
            mark = si;
        } else if (pi < p.size() && (p[pi] == u'_' || p[pi] == s[si])) {
            ++si;
            ++pi;
        } else if (star != std::u16string_view::npos) {
            // The last '%' takes one more unit and the rest of the pattern starts over behind it.
            // For "abcbd" against "a%bd", the first "b" fits but "c" is not "d", so mark moves
            // from 1 to 2 and then 3, where "bd" fits. Earlier '%' signs need no retry, since
            // their shortest match leaves the most text for what follows.
            pi = star + 1;
            si = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == u'%') ++pi;
    // The text is used up here, so what remains of the pattern may only be '%' signs, skipped just
    // before.
    return pi == p.size();
}

// Copies the number into s character by character while checking its form, so strtold sees plain
// decimal text only and never its hexadecimal, "inf" or "nan" forms. Surrounding blanks are
// allowed, inner ones are not.
bool parse_number(std::u16string_view t, long double* out) {
    std::size_t i = 0, n = t.size();
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == 0x3000; };
    while (i < n && blank(t[i])) ++i;
    while (n > i && blank(t[n - 1])) --n;
    std::string s;
    if (i < n && (t[i] == u'+' || t[i] == u'-')) s += static_cast<char>(t[i++]);
    std::size_t digits = 0;
    while (i < n && t[i] >= u'0' && t[i] <= u'9') { s += static_cast<char>(t[i++]); ++digits; }
    if (i < n && t[i] == u'.') {
        s += '.';
        ++i;
        while (i < n && t[i] >= u'0' && t[i] <= u'9') { s += static_cast<char>(t[i++]); ++digits; }
    }
    // Digits on either side of the point are enough: "5." and ".5" pass, while "." and "-" fail
    // here.
    if (digits == 0) return false;
    if (i < n && (t[i] == u'e' || t[i] == u'E')) {
        s += 'e';
        ++i;
        if (i < n && (t[i] == u'+' || t[i] == u'-')) s += static_cast<char>(t[i++]);
        std::size_t ed = 0;
        while (i < n && t[i] >= u'0' && t[i] <= u'9') { s += static_cast<char>(t[i++]); ++ed; }
        if (ed == 0) return false;
    }
    // Anything left over, as in "12abc" or "1 2", makes the whole text no number.
    if (i != n) return false;
    long double v = std::strtold(s.c_str(), nullptr);
    // A well-formed number can still be too large for long double, and strtold then gives
    // infinity.
    if (!std::isfinite(v)) return false;
    *out = v;
    return true;
}

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and the leap
    // day comes last.
    y -= m <= 2;
    // Division truncates toward zero; taking off 399 first makes it round down for negative years,
    // which keeps yoe within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // With March as month 0, (153 * month + 2) / 5 gives the days before that month: 0 for March,
    // 31 for April, 61 for May.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 years, and 719468 the days from 0000-03-01 to
    // 1970-01-01, which therefore gives 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of days_from_civil, using the same March-based years and the same two constants, so
// the two must change together.
void civil_from_days(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out of the day count before dividing by 365; otherwise the last days of
    // a leap year would fall into the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

constexpr int64_t kEpochOffset = 25569;  // 1899-12-30 to 1970-01-01

// Stops after max_digits and leaves further digits for the caller, whose separator or end check
// then fails. The callers ask for at most 4 digits, so v cannot overflow.
bool read_uint(std::u16string_view t, std::size_t* i, int max_digits, int* out) {
    int v = 0, n = 0;
    while (*i < t.size() && t[*i] >= u'0' && t[*i] <= u'9' && n < max_digits) {
        v = v * 10 + (t[*i] - u'0');
        ++*i;
        ++n;
    }
    if (n == 0) return false;
    *out = v;
    return true;
}

// Reads h:mm with optional seconds and gives the fraction of a day: "6:00" is 21600 / 86400 =
// 0.25. It does not ask for the end of the text, so callers check *i themselves. *i may have moved
// on failure, but *frac has not changed.
bool parse_time(std::u16string_view t, std::size_t* i, double* frac) {
    int h = 0, mi = 0, s = 0;
    if (!read_uint(t, i, 2, &h) || *i >= t.size() || t[*i] != u':') return false;
    ++*i;
    if (!read_uint(t, i, 2, &mi)) return false;
    if (*i < t.size() && t[*i] == u':') {
        ++*i;
        if (!read_uint(t, i, 2, &s)) return false;
    }
    if (h > 23 || mi > 59 || s > 59) return false;
    *frac = (h * 3600 + mi * 60 + s) / 86400.0;
    return true;
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

long double round_even(long double v) {
    // Access rounds halves to even when it stores a fraction in a whole-number column.
    int saved = std::fegetround();
    // nearbyint follows the thread's current rounding mode, so the mode is set here and put back
    // afterwards. 2.5 gives 2 and 3.5 gives 4.
    std::fesetround(FE_TONEAREST);
    long double r = std::nearbyint(v);
    std::fesetround(saved);
    return r;
}

// Copies char by char, which is right for ASCII only. The number texts and cell_text results
// passed in contain nothing else.
std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

bool bool_word(std::u16string_view t, bool* out) {
    std::u16string f = folded(t);
    while (!f.empty() && f.back() == u' ') f.pop_back();
    std::size_t b = f.find_first_not_of(u' ');
    f = b == std::u16string::npos ? std::u16string() : f.substr(b);
    if (f == u"true" || f == u"yes" || f == u"on") { *out = true; return true; }
    if (f == u"false" || f == u"no" || f == u"off") { *out = false; return true; }
    return false;
}

}  // namespace

// Reads a cell as the number it stands for in its column: a Currency cell of 125000 is 12.5 and a
// set Bool is -1. Text, Bytes and Null give false and leave *out alone.
bool cell_number(const Value& v, ColType type, long double* out) {
    switch (v.kind) {
    case Value::Kind::Int:
        if (type == ColType::Currency) *out = static_cast<long double>(v.i) / 10000.0L;
        else if (type == ColType::Bool) *out = v.i ? -1 : 0;
        else *out = static_cast<long double>(v.i);
        return true;
    case Value::Kind::Real: *out = v.d; return true;
    default: return false;
    }
}

namespace {

std::string mismatch(const Column& col) { return "data type mismatch for column " + col.name; }

}  // namespace

bool parse_date(std::u16string_view raw, double* days) {
    std::size_t b = 0, e = raw.size();
    while (b < e && raw[b] == u' ') ++b;
    while (e > b && raw[e - 1] == u' ') --e;
    std::u16string_view t = raw.substr(b, e - b);
    std::size_t i = 0;
    double frac = 0;
    // A time alone.
    {
        // A separate position is used, so that a failed try leaves i at the start for the date.
        // parse_time sets frac only on success, so a date without a time keeps 0.
        std::size_t k = 0;
        if (parse_time(t, &k, &frac) && k == t.size()) {
            *days = frac;
            return true;
        }
    }
    int y = 0, m = 0, d = 0;
    if (!read_uint(t, &i, 4, &y) || i >= t.size() || (t[i] != u'-' && t[i] != u'/')) return false;
    char16_t sep = t[i++];
    // The second separator must equal the first: "2020-01/02" is refused.
    if (!read_uint(t, &i, 2, &m) || i >= t.size() || t[i] != sep) return false;
    ++i;
    if (!read_uint(t, &i, 2, &d)) return false;
    static constexpr int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 100 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    // February gains a day in leap years: 2000-02-29 passes, 1900-02-29 does not.
    if (d > mdays[m - 1] + (m == 2 && is_leap(y) ? 1 : 0)) return false;
    if (i < t.size()) {
        if (t[i] != u' ' && t[i] != u'T') return false;
        while (i < t.size() && (t[i] == u' ' || t[i] == u'T')) ++i;
        if (!parse_time(t, &i, &frac) || i != t.size()) return false;
    }
    // Moves the count from 1970 to the 1899-12-30 base: 1970-01-01 becomes 25569, and 1899-12-29
    // becomes -1.
    double whole = static_cast<double>(days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) + kEpochOffset);
    // Before 1899-12-30 the time still counts forward from the day's start.
    *days = whole >= 0 ? whole + frac : whole - frac;
    return true;
}

std::string real_text(double d, int digits) {
    // Negative zero also compares equal to 0, so it shows as "0" and not "-0".
    if (d == 0) return "0";
    if (!std::isfinite(d)) return std::isnan(d) ? "NaN" : (d > 0 ? "Infinity" : "-Infinity");
    char buf[64];
    // The number of digits hides binary noise: with 15 digits, 0.1 + 0.2 shows as 0.3. Large
    // values take an exponent, so 1e20 ends up as "1E+20".
    std::snprintf(buf, sizeof buf, "%.*g", digits, d);
    std::string s = buf;
    for (auto& c : s)
        if (c == 'e') c = 'E';
    return s;
}

std::string cell_text(const Value& v, ColType type) {
    if (v.is_null()) return {};
    switch (v.kind) {
    case Value::Kind::Int:
        if (type == ColType::Bool) return v.i ? "True" : "False";
        // The magnitude is taken in unsigned arithmetic, because the lowest int64 has no positive
        // counterpart.
        if (type == ColType::Currency) {
            // Scaled by 10000; shown without trailing zeros.
            uint64_t mag = v.i < 0 ? 0 - static_cast<uint64_t>(v.i) : static_cast<uint64_t>(v.i);
            // -125000 gives "-12" here and ".5" below. The sign comes from v.i and not from the
            // quotient, so -5000 shows as "-0.5".
            std::string s = (v.i < 0 ? "-" : "") + std::to_string(mag / 10000);
            unsigned frac = static_cast<unsigned>(mag % 10000);
            // A nonzero frac has a nonzero digit among its four, which is where the loop dropping
            // zeros stops.
            if (frac) {
                char buf[8];
                std::snprintf(buf, sizeof buf, ".%04u", frac);
                std::string f = buf;
                while (f.back() == '0') f.pop_back();
                s += f;
            }
            return s;
        }
        return std::to_string(v.i);
    case Value::Kind::Real: {
        if (type == ColType::DateTime) {
            double d = v.d;
            // Checked before the casts to integers below; anything that is not finite or lies this
            // far out is shown as a plain number.
            if (!std::isfinite(d) || std::fabs(d) > 3e6) return real_text(d, 15);
            double whole = std::trunc(d);
            // The fraction counts forward from the day's start on both sides of zero, as
            // parse_date writes it: -1.25 is day -1 with 21600 seconds, shown as 1899/12/29
            // 6:00:00.
            long long secs = std::llround(std::fabs(d - whole) * 86400.0);
            if (secs >= 86400) {
                secs -= 86400;
                whole += d >= 0 ? 1 : -1;
            }
            int64_t y;
            unsigned m, day;
            civil_from_days(static_cast<int64_t>(whole) - kEpochOffset, &y, &m, &day);
            char date[48], time[48];
            std::snprintf(date, sizeof date, "%04lld/%u/%u", static_cast<long long>(y), m, day);
            std::snprintf(time, sizeof time, "%lld:%02lld:%02lld", secs / 3600, (secs / 60) % 60, secs % 60);
            // Day 0 is shown as a time alone, so 0.25 gives "6:00:00". A midnight on another day
            // is shown as a date alone.
            if (whole == 0) return time;
            if (secs == 0) return date;
            return std::string(date) + " " + time;
        }
        return real_text(v.d, type == ColType::Single ? 7 : 15);
    }
    case Value::Kind::Text: {
        std::string s;
        // Loses everything beyond ASCII. append_cell and cell_text16 handle Text cells themselves
        // before calling this function, so they keep the full text.
        for (char16_t c : v.text) s += c < 0x80 ? static_cast<char>(c) : '?';
        return s;
    }
    case Value::Kind::Bytes: {
        static const char hex[] = "0123456789ABCDEF";
        std::string s;
        if (type == ColType::Guid && v.bytes.size() == 16) {
            // Stored as Data1..Data3 little-endian, then eight bytes in order.
            const auto* b = reinterpret_cast<const unsigned char*>(v.bytes.data());
            // Positions in the stored bytes in the order they are shown, with -1 for a dash.
            // Stored bytes 33 22 11 00 come out as "00112233".
            static constexpr int order[] = {3, 2, 1, 0, -1, 5, 4, -1, 7, 6, -1, 8, 9, -1, 10, 11, 12, 13, 14, 15};
            s = "{";
            for (int k : order) {
                if (k < 0) { s += '-'; continue; }
                s += hex[b[k] >> 4];
                s += hex[b[k] & 15];
            }
            return s + "}";
        }
        for (unsigned char c : v.bytes) {
            s += hex[c >> 4];
            s += hex[c & 15];
        }
        return s;
    }
    case Value::Kind::Null: break;
    }
    return {};
}

// Null is accepted for every column type, with no check here of whether the column allows it. On
// failure *err names the column and *out is unchanged.
bool to_column_value(const Value& in, const Column& col, Value* out, std::string* err) {
    if (in.is_null()) {
        *out = Value::null();
        return true;
    }
    switch (col.type) {
    case ColType::Text:
    case ColType::Memo: {
        std::u16string t;
        if (in.kind == Value::Kind::Text) t = in.text;
        else if (in.kind == Value::Kind::Int) t = widen(std::to_string(in.i));
        else if (in.kind == Value::Kind::Real) t = widen(real_text(in.d, 15));
        else { *err = mismatch(col); return false; }
        // The column's length counts bytes, and a UTF-16 unit takes two: a length of 20 holds 10
        // units.
        if (col.type == ColType::Text && t.size() * 2 > static_cast<std::size_t>(col.length)) {
            *err = "text too long for column " + col.name;
            return false;
        }
        if (col.type == ColType::Memo && t.size() > 65535) {
            *err = "text too long for column " + col.name;
            return false;
        }
        *out = Value::of_text(std::move(t));
        return true;
    }
    case ColType::Bool: {
        bool b = false;
        long double n = 0;
        if (in.kind == Value::Kind::Text) {
            // Words are tried first, then numbers, so "yes", "-1" and "2" all mean true.
            if (!bool_word(in.text, &b)) {
                if (!parse_number(in.text, &n)) { *err = mismatch(col); return false; }
                b = n != 0;
            }
        } else if (cell_number(in, ColType::Double, &n)) {
            b = n != 0;
        } else {
            *err = mismatch(col);
            return false;
        }
        *out = Value::integer(b ? 1 : 0);
        return true;
    }
    case ColType::Byte:
    case ColType::Int:
    case ColType::Long:
    case ColType::Currency: {
        long double n = 0;
        if (in.kind == Value::Kind::Text) {
            if (!parse_number(in.text, &n)) { *err = mismatch(col); return false; }
        } else if (!cell_number(in, ColType::Double, &n)) {
            *err = mismatch(col);
            return false;
        }
        long double lo, hi;
        if (col.type == ColType::Byte) { lo = 0; hi = 255; }
        else if (col.type == ColType::Int) { lo = -32768; hi = 32767; }
        else if (col.type == ColType::Long) { lo = -2147483648.0L; hi = 2147483647.0L; }
        else { n *= 10000.0L; lo = -9223372036854775807.0L; hi = 9223372036854775807.0L; }
        long double r = round_even(n);
        // Written as a negated range test so that NaN, for which every comparison is false, is
        // refused before the integer cast.
        if (!(r >= lo && r <= hi)) {
            *err = "value out of range for column " + col.name;
            return false;
        }
        *out = Value::integer(static_cast<int64_t>(r));
        return true;
    }
    case ColType::Single:
    case ColType::Double: {
        long double n = 0;
        if (in.kind == Value::Kind::Text) {
            if (!parse_number(in.text, &n)) { *err = mismatch(col); return false; }
        } else if (!cell_number(in, ColType::Double, &n)) {
            *err = mismatch(col);
            return false;
        }
        long double lim = col.type == ColType::Single ? std::numeric_limits<float>::max()
                                                      : std::numeric_limits<double>::max();
        if (!(std::fabs(n) <= lim)) {
            *err = "value out of range for column " + col.name;
            return false;
        }
        // Passing through float gives the value a Single can hold, so the cell already has the
        // precision of its column.
        double d = col.type == ColType::Single ? static_cast<double>(static_cast<float>(n)) : static_cast<double>(n);
        *out = Value::real(d);
        return true;
    }
    case ColType::DateTime: {
        double days = 0;
        long double n = 0;
        if (in.kind == Value::Kind::Text) {
            // parse_date has filled days, so nothing is left to do here. Other text may still be a
            // plain day number, such as "36526".
            if (parse_date(in.text, &days)) {
            } else if (parse_number(in.text, &n)) {
                days = static_cast<double>(n);
            } else {
                *err = mismatch(col);
                return false;
            }
        } else if (cell_number(in, ColType::Double, &n)) {
            days = static_cast<double>(n);
        } else {
            *err = mismatch(col);
            return false;
        }
        // Access keeps dates between the years 100 and 9999.
        if (!(days >= -657434.0 && days < 2958466.0)) {
            *err = "value out of range for column " + col.name;
            return false;
        }
        *out = Value::real(days);
        return true;
    }
    default:
        *err = "cannot write column " + col.name + " of this type";
        return false;
    }
}

bool numeric_type(ColType t) {
    switch (t) {
    case ColType::Bool: case ColType::Byte: case ColType::Int: case ColType::Long: case ColType::Currency:
    case ColType::Single: case ColType::Double: case ColType::DateTime:
        return true;
    default:
        return false;
    }
}

namespace {

bool text_type(ColType t) { return t == ColType::Text || t == ColType::Memo; }

// A cell as text for LIKE and text comparisons.
std::u16string cell_text16(const Value& v, ColType type) {
    // Text is returned directly, because cell_text would replace non-ASCII units with '?'.
    if (v.kind == Value::Kind::Text) return v.text;
    return widen(cell_text(v, type));
}

}  // namespace

// The right side of a comparison, made ready for one column.
bool make_probe(const Value& in, const Column& col, CmpOp op, Probe* p, std::string* err) {
    *p = Probe{};
    if (in.is_null()) {
        // A comparison with Null selects no row; matches checks this flag before it looks at the
        // cell.
        p->never = true;
        return true;
    }
    if (op == CmpOp::Like) {
        // LIKE also works on numeric columns, where matches compares against the cell's shown
        // text.
        if (!text_type(col.type) && !numeric_type(col.type)) {
            *err = "cannot compare column " + col.name;
            return false;
        }
        if (in.kind == Value::Kind::Text) p->text = folded(in.text);
        else if (in.kind == Value::Kind::Int) p->text = widen(std::to_string(in.i));
        else if (in.kind == Value::Kind::Real) p->text = widen(real_text(in.d, 15));
        else { *err = mismatch(col); return false; }
        return true;
    }
    if (text_type(col.type)) {
        std::u16string t;
        if (in.kind == Value::Kind::Text) t = in.text;
        else if (in.kind == Value::Kind::Int) t = widen(std::to_string(in.i));
        else if (in.kind == Value::Kind::Real) t = widen(real_text(in.d, 15));
        else { *err = mismatch(col); return false; }
        p->text = folded(t);
        // text is folded for matches, while key keeps the original case for the index lookup. The
        // move comes last because folded still needs t.
        if (op == CmpOp::Eq) {
            p->has_key = true;
            p->key = Value::of_text(std::move(t));
        }
        return true;
    }
    if (!numeric_type(col.type)) {
        *err = "cannot compare column " + col.name;
        return false;
    }
    long double n = 0;
    if (in.kind == Value::Kind::Text) {
        double days = 0;
        bool b = false;
        if (parse_number(in.text, &n)) {
        } else if (col.type == ColType::DateTime && parse_date(in.text, &days)) {
            n = days;
        } else if (col.type == ColType::Bool && bool_word(in.text, &b)) {
            // -1 is what cell_number gives for a set Bool, so the two sides can be equal.
            n = b ? -1 : 0;
        } else {
            *err = "data type mismatch in criteria for column " + col.name;
            return false;
        }
    } else if (!cell_number(in, ColType::Double, &n)) {
        *err = "data type mismatch in criteria for column " + col.name;
        return false;
    }
    p->numeric = true;
    p->num = n;
    // Bool comparisons get no key, so equality_terms passes over them and they never lead to an
    // index lookup.
    if (op == CmpOp::Eq && col.type != ColType::Bool) {
        // An index lookup needs the exact stored value; a fraction in a whole-number
        // column can equal no row, and the scan finds that out.
        Value key;
        std::string ignore;
        Value as{};
        as.kind = Value::Kind::Real;
        as.d = static_cast<double>(n);
        if (to_column_value(as, col, &key, &ignore)) {
            long double back = 0;
            // Reading the key back shows whether conversion changed the value. For a whole-number
            // column, 3 comes back as 3 and gets a key; 2.5 is stored as 2, which differs, so it
            // gets none.
            if (cell_number(key, col.type, &back) && back == n) {
                p->has_key = true;
                p->key = key;
            }
        }
    }
    return true;
}

// Stops at the first kid that decides. An And without kids is true, an Or without kids false. The
// condition must be bound, since c.col is used as an index without a check.
bool matches(const BoundCond& c, const std::vector<Column>& cols, const Row& row) {
    switch (c.type) {
    case Cond::Type::And:
        for (const auto& k : c.kids)
            if (!matches(k, cols, row)) return false;
        return true;
    case Cond::Type::Or:
        for (const auto& k : c.kids)
            if (matches(k, cols, row)) return true;
        return false;
    case Cond::Type::Cmp: break;
    }
    if (c.probe.never) return false;
    const Value& v = row[static_cast<std::size_t>(c.col)];
    // A Null cell satisfies no comparison.
    if (v.is_null()) return false;
    ColType type = cols[static_cast<std::size_t>(c.col)].type;
    if (c.op == CmpOp::Like) {
        std::u16string s = cell_text16(v, type);
        // The pattern was folded by make_probe, so the cell is folded too: a Bool cell shown as
        // "True" matches 'TR%'.
        for (auto& ch : s) ch = fold(ch);
        return like_match(s, c.probe.text);
    }
    if (c.probe.numeric) {
        long double n = 0;
        if (!cell_number(v, type, &n)) return false;
        // LIKE has been dealt with above, and any operator other than Eq is treated as
        // greater-than, here and in the text comparison below.
        return c.op == CmpOp::Eq ? n == c.probe.num : n > c.probe.num;
    }
    if (v.kind != Value::Kind::Text) return false;
    const std::u16string& t = v.text;
    const std::u16string& q = c.probe.text;
    if (c.op == CmpOp::Eq) {
        if (t.size() != q.size()) return false;
        for (std::size_t i = 0; i < t.size(); ++i)
            if (fold(t[i]) != q[i]) return false;
        return true;
    }
    std::size_t n = std::min(t.size(), q.size());
    for (std::size_t i = 0; i < n; ++i) {
        char16_t a = fold(t[i]);
        if (a != q[i]) return a > q[i];
    }
    // With equal beginnings the longer text is the greater: "abc" > "ab" holds, "ab" > "ab" does
    // not.
    return t.size() > q.size();
}

// Gives -1, 0 or 1 for sorting. Two Nulls are equal, and a Null comes before any value. Unlike
// matches, it folds both texts, since neither side was prepared.
int compare_cells(const Value& a, const Value& b, ColType type) {
    if (a.is_null() || b.is_null()) return a.is_null() == b.is_null() ? 0 : (a.is_null() ? -1 : 1);
    long double x = 0, y = 0;
    if (cell_number(a, type, &x) && cell_number(b, type, &y)) return x < y ? -1 : (x > y ? 1 : 0);
    if (a.kind == Value::Kind::Text && b.kind == Value::Kind::Text) {
        std::size_t n = std::min(a.text.size(), b.text.size());
        for (std::size_t i = 0; i < n; ++i) {
            char16_t p = fold(a.text[i]), q = fold(b.text[i]);
            if (p != q) return p < q ? -1 : 1;
        }
        return a.text.size() < b.text.size() ? -1 : (a.text.size() > b.text.size() ? 1 : 0);
    }
    if (a.bytes != b.bytes) return a.bytes < b.bytes ? -1 : 1;
    return 0;
}

}  // namespace jet::sql
