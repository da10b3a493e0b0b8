/*
 * Converts text between GBK, UTF-16 and UTF-8. Each public function first tries an ASCII shortcut
 * that copies, widens or narrows the characters, and only other text goes to a Converter that conv
 * picks for the direction. The Converter has one form over the Windows calls and one over iconv,
 * with the same run signature. Strict calls fail on the first thing that can't be converted, while
 * lossy ones put a substitute in its place and go on.
 */
#include "gbk.h"

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace jet::gbk {
namespace {

static_assert(std::endian::native == std::endian::little, "UTF-16LE is taken as char16_t in place");

#ifdef _WIN32
// Windows converts through its code pages: 936 is GBK. UTF-16 is the pivot
// between GBK and UTF-8.
class Converter {
public:
    Converter(const char* to, const char* from) : to_(page(to)), from_(page(from)) {}

    bool run(const char* in, std::size_t len, std::string* out, bool lossy, std::size_t unit) {
        (void)unit;
        out->clear();
        std::u16string wide;
        // UTF-16 on either side is only copied, so one system call is enough when it is the source
        // or the target, and two are needed between GBK and UTF-8.
        if (from_ == kUtf16) {
            wide.assign(reinterpret_cast<const char16_t*>(in), len / 2);
        } else if (!to_wide(from_, in, len, &wide, lossy)) {
            return false;
        }
        if (to_ == kUtf16) {
            out->assign(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
            return true;
        }
        return from_wide(to_, wide, out, lossy);
    }

private:
    // Serves as a tag to compare with; run handles UTF-16 itself, so this number never reaches the
    // system calls.
    static constexpr unsigned kUtf16 = 1200;
    static unsigned page(const char* name) {
        if (std::strcmp(name, "GBK") == 0) return 936;
        if (std::strcmp(name, "UTF-8") == 0) return CP_UTF8;
        return kUtf16;
    }
    static bool to_wide(unsigned cp, const char* in, std::size_t len, std::u16string* out, bool lossy) {
        // The system call reports failure for a length of zero, so empty input has to succeed
        // before it.
        if (len == 0) return true;
        DWORD flags = lossy ? 0 : MB_ERR_INVALID_CHARS;
        // The first call only measures and the second fills the buffer; a differing count means
        // failure.
        int n = MultiByteToWideChar(cp, flags, in, static_cast<int>(len), nullptr, 0);
        if (n <= 0) return false;
        out->resize(static_cast<std::size_t>(n));
        return MultiByteToWideChar(cp, flags, in, static_cast<int>(len), reinterpret_cast<wchar_t*>(out->data()),
                                   n) == n;
    }
    static bool from_wide(unsigned cp, const std::u16string& in, std::string* out, bool lossy) {
        if (in.empty()) return true;
        auto w = reinterpret_cast<const wchar_t*>(in.data());
        auto len = static_cast<int>(in.size());
        BOOL defaulted = FALSE;
        // UTF-8 takes neither a default character nor best-fit mapping.
        DWORD flags = cp == CP_UTF8 ? (lossy ? 0 : WC_ERR_INVALID_CHARS) : WC_NO_BEST_FIT_CHARS;
        BOOL* used = cp == CP_UTF8 ? nullptr : &defaulted;
        const char* dflt = cp == CP_UTF8 ? nullptr : "?";
        int n = WideCharToMultiByte(cp, flags, w, len, nullptr, 0, dflt, used);
        if (n <= 0) return false;
        out->resize(static_cast<std::size_t>(n));
        if (WideCharToMultiByte(cp, flags, w, len, out->data(), n, dflt, used) != n) return false;
        // With GBK a substitution shows only after the conversion, so a strict failure leaves text
        // with '?' in *out. With UTF-8 defaulted stays FALSE and the flag alone makes bad input
        // fail.
        return lossy || !defaulted;
    }

    unsigned to_, from_;
};
#else
// One converter per direction and thread: iconv_open is far dearer than a conversion.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    }
    // A copy would close the same descriptor twice.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts whole input; `unit` is the input character unit size for lossy skipping.
    bool run(const char* in, std::size_t len, std::string* out, bool lossy, std::size_t unit) {
        out->clear();
        if (cd_ == reinterpret_cast<iconv_t>(-1)) return false;
        // The descriptor is reused, and an earlier strict failure may have left it in the middle
        // of a text, so it goes back to its initial state first.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char* src = const_cast<char*>(in);
        std::size_t left = len;
        char buf[1024];
        while (left > 0) {
            char* dst = buf;
            std::size_t room = sizeof buf;
            std::size_t r = iconv(cd_, &src, &left, &dst, &room);
            // Output is kept before the result is looked at, because iconv may have converted a
            // good stretch before it stopped.
            out->append(buf, static_cast<std::size_t>(dst - buf));
            if (r != static_cast<std::size_t>(-1)) continue;
            // A full buffer is no error: src and left have already moved on, so the next round
            // continues from there.
            if (errno == E2BIG) continue;
            if (!lossy) return false;
            // EILSEQ or a truncated sequence at the end: one unknown character.
            out->push_back('?');
            // A surrogate pair is skipped whole so that it gives one '?' and not two: D83D DE00
            // skips 4 bytes, while a lone D83D skips 2.
            std::size_t skip = unit;
            if (unit == 2 && left >= 4) {
                char16_t c;
                std::memcpy(&c, src, 2);
                if (c >= 0xD800 && c < 0xDC00) {
                    char16_t d;
                    std::memcpy(&d, src + 2, 2);
                    if (d >= 0xDC00 && d < 0xE000) skip = 4;
                }
            }
            // Keeps left, which is unsigned, from wrapping when less than one unit remains.
            if (skip > left) skip = left;
            src += skip;
            left -= skip;
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        // A call without input lets iconv write whatever it needs to end the text in its initial
        // state.
        char* dst = buf;
        std::size_t room = sizeof buf;
        iconv(cd_, nullptr, nullptr, &dst, &room);
        out->append(buf, static_cast<std::size_t>(dst - buf));
        return true;
    }

private:
    iconv_t cd_;
};
#endif

// The first call in a thread builds all four converters, whichever one is asked for. The reference
// belongs to the calling thread and must not be handed to another, since a converter holds state
// during a run.
Converter& conv(int which) {
    thread_local Converter gbk_to_u16("UTF-16LE", "GBK");
    thread_local Converter u16_to_gbk("GBK", "UTF-16LE");
    thread_local Converter gbk_to_u8("UTF-8", "GBK");
    thread_local Converter u8_to_gbk("GBK", "UTF-8");
    switch (which) {
    case 0: return gbk_to_u16;
    case 1: return u16_to_gbk;
    case 2: return gbk_to_u8;
    default: return u8_to_gbk;
    }
}

bool ascii(std::string_view s) {
    // Read as unsigned, or bytes from 0x80 up could be negative and pass as ASCII. Empty text
    // counts as ASCII, so it never reaches a converter.
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

bool to_utf16(std::string_view in, std::u16string* out) {
    if (ascii(in)) {
        out->assign(in.begin(), in.end());
        return true;
    }
    std::string raw;
    // The result goes through raw because run writes bytes; on failure *out keeps its old content.
    if (!conv(0).run(in.data(), in.size(), &raw, false, 1)) return false;
    out->resize(raw.size() / 2);
    std::memcpy(out->data(), raw.data(), out->size() * 2);
    return true;
}

bool from_utf16(std::u16string_view s, std::string* out, bool lossy) {
    bool plain = true;
    for (char16_t c : s)
        if (c >= 0x80) { plain = false; break; }
    if (plain) {
        out->resize(s.size());
        for (std::size_t i = 0; i < s.size(); ++i) (*out)[i] = static_cast<char>(s[i]);
        return true;
    }
    return conv(1).run(reinterpret_cast<const char*>(s.data()), s.size() * 2, out, lossy, 2);
}

namespace {

// Copies the leading ASCII units of s to dst as bytes; returns how many there were.
std::size_t narrow_ascii(const char16_t* s, std::size_t n, char* dst) {
    // Each loop stops at the first block holding a unit of 0x80 or more, and the last loop then
    // finds the exact place, so i is right wherever a block broke off.
    std::size_t i = 0;
    // Several units at a time: the server's texts are ASCII.
#if defined(__SSE2__)
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        // The mask leaves zero just for units below 0x80, so all 16 mask bits are set only if all
        // eight units are ASCII.
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), zero)) != 0xFFFF) break;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(v, v));
    }
#endif
    for (; i + 4 <= n; i += 4) {
        uint64_t w;
        std::memcpy(&w, s + i, 8);
        if (w & 0xFF80FF80FF80FF80ull) break;
        // Squeezes out the zero bytes in two steps: "ABCD" is 0x0044004300420041, then
        // 0x0000444300004241, then 0x44434241, stored as 41 42 43 44.
        w = (w | (w >> 8)) & 0x0000FFFF0000FFFFull;
        w = (w | (w >> 16)) & 0xFFFFFFFFull;
        auto b = static_cast<uint32_t>(w);
        std::memcpy(dst + i, &b, 4);
    }
    for (; i < n && s[i] < 0x80; ++i) dst[i] = static_cast<char>(s[i]);
    return i;
}

}  // namespace

void append_from_utf16(std::u16string_view s, std::string* out) {
    // Room is made for one byte per unit, so the ASCII part lands in place without a second
    // buffer.
    std::size_t at = out->size();
    out->resize(at + s.size());
    std::size_t i = narrow_ascii(s.data(), s.size(), out->data() + at);
    if (i == s.size()) return;
    // Beyond ASCII: the converter takes the rest.
    out->resize(at + i);
    // run clears its output, so it can't write to *out directly without losing the earlier text.
    std::string part;
    conv(1).run(reinterpret_cast<const char*>(s.data() + i), (s.size() - i) * 2, &part, true, 2);
    out->append(part);
}

bool to_utf8(std::string_view in, std::string* out) {
    if (ascii(in)) {
        out->assign(in);
        return true;
    }
    // Unlike to_utf16, a failure here does not keep the old *out, since run clears it before
    // converting.
    return conv(2).run(in.data(), in.size(), out, false, 1);
}

bool from_utf8(std::string_view in, std::string* out) {
    if (ascii(in)) {
        out->assign(in);
        return true;
    }
    return conv(3).run(in.data(), in.size(), out, false, 1);
}

}  // namespace jet::gbk
