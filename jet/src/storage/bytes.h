// Little helpers for the byte layouts of a Jet 4 file: header integers are
// little-endian, index entries big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace jet::storage {

using Bytes = std::vector<uint8_t>;

// Size of a page buffer and of each whole-page copy in scan_raw.
constexpr uint32_t kPageSize = 4096;

inline uint16_t rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before the shift, as a plain int could not hold a high byte moved up by 24.
// Reading byte by byte also needs no alignment of p.
inline uint32_t rd32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t rd64(const uint8_t* p) {
    return static_cast<uint64_t>(rd32(p)) | (static_cast<uint64_t>(rd32(p + 4)) << 32);
}
inline void wr16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void wr32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline void wr64(uint8_t* p, uint64_t v) {
    wr32(p, static_cast<uint32_t>(v));
    wr32(p + 4, static_cast<uint32_t>(v >> 32));
}
inline uint32_t rd32be(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
// High byte first, so comparing the bytes in order gives the same result as comparing the numbers.
inline void put32be(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 24));
    b.push_back(static_cast<uint8_t>(v >> 16));
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

// The bits go through an integer and memcpy, which fixes the byte order and needs neither
// alignment nor a pointer cast.
inline double rd_double(const uint8_t* p) {
    uint64_t u = rd64(p);
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}
inline void wr_double(uint8_t* p, double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    wr64(p, u);
}
inline float rd_float(const uint8_t* p) {
    uint32_t u = rd32(p);
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}
inline void wr_float(uint8_t* p, float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    wr32(p, u);
}

// Row pointer as stored in a file: byte 0 = row, bytes 1..3 = page.
inline uint32_t rowptr_page(uint32_t rp) { return rp >> 8; }
// The row has eight bits, so a pointer can name rows 0 to 255 of a page.
inline uint32_t rowptr_row(uint32_t rp) { return rp & 0xFF; }
// Page 5, row 3 gives 0x503, stored by wr32 as 03 05 00 00. The page must fit in 24 bits, since
// its upper bits are shifted out.
inline uint32_t make_rowptr(uint32_t page, uint32_t row) { return (page << 8) | (row & 0xFF); }

// Lets a caller set the message and return false in one expression. A null err is allowed and
// drops the message.
inline bool fail(std::string* err, std::string msg) {
    if (err) *err = std::move(msg);
    return false;
}

std::string utf16_to_utf8(std::u16string_view s);
std::u16string utf8_to_utf16(std::string_view s);

// Case folding for names and for the case-insensitive text comparison that
// Jet's General sort order gives ASCII and Latin-1 letters.
char16_t fold_char(char16_t c);
bool equal_fold(std::u16string_view a, std::u16string_view b);
bool equal_fold_utf8(std::string_view a, std::string_view b);

}  // namespace jet::storage
