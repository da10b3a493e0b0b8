/*
 * Identifies a Jet 4 file from its first page and decodes the settings stored there. parse_header
 * rejects other formats by signature, engine name and version, then decrypts a private copy of the
 * page with rc4_apply and reads the fields from it. The password comes last, because its mask is
 * computed from the decrypted creation date.
 */
#include "storage/header.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace jet::storage {

// RC4 combines the data with a key stream by XOR, so the same call encrypts and decrypts. keylen
// must not be 0, as it is used as a divisor; the byte-sized indexes wrap at 256 by design.
void rc4_apply(const uint8_t* key, size_t keylen, uint8_t* data, size_t n) {
    uint8_t s[256];
    for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
    uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
        j = static_cast<uint8_t>(j + s[i] + key[static_cast<size_t>(i) % keylen]);
        std::swap(s[i], s[j]);
    }
    uint8_t a = 0, b = 0;
    for (size_t k = 0; k < n; ++k) {
        a = static_cast<uint8_t>(a + 1);
        b = static_cast<uint8_t>(b + s[a]);
        std::swap(s[a], s[b]);
        data[k] ^= s[static_cast<uint8_t>(s[a] + s[b])];
    }
}

bool parse_header(const uint8_t* p0, Header* out, std::string* err) {
    static const uint8_t kSig[4] = {0x00, 0x01, 0x00, 0x00};
    if (std::memcmp(p0, kSig, 4) != 0) return fail(err, "not an Access database (bad header page)");
    std::string engine(reinterpret_cast<const char*>(p0 + 4), 15);
    if (engine == "Standard ACE DB") return fail(err, "Access 2007+ (.accdb, ACE) files are not supported");
    if (engine != "Standard Jet DB") return fail(err, "not an Access (Jet) database");
    uint32_t version = rd32(p0 + 0x14);
    if (version == 0) return fail(err, "Jet 3 (Access 97) files are not supported");
    if (version != 1) return fail(err, "Access 2007+ (ACE) files are not supported");

    uint8_t h[kPageSize];
    // Decrypts a copy, so the caller's page stays as it was read. The 128 bytes from 0x18 reach up
    // to 0x97 and cover the fields read below.
    std::memcpy(h, p0, kPageSize);
    static const uint8_t kKey[4] = {0xC7, 0xDA, 0x39, 0x6B};
    rc4_apply(kKey, 4, h + 0x18, 128);

    out->code_page = rd16(h + 0x3C);
    out->db_key = rd32(h + 0x3E);
    out->sort_lcid = rd16(h + 0x6E);
    out->sort_version = h[0x71];
    out->created = rd_double(h + 0x72);
    if (out->db_key != 0) return fail(err, "page-encrypted databases are not supported");

    // The password is masked with the whole days of the creation date.
    uint8_t mask[4] = {0, 0, 0, 0};
    double d = out->created;
    // Converting NaN or an out-of-range double to int32_t is undefined in C++. Such dates leave
    // the mask at zero.
    if (std::isfinite(d) && d > -2147483648.0 && d < 2147483648.0) {
        // The cast drops the time of day: 36000.75 gives 36000.
        auto days = static_cast<int32_t>(d);
        wr32(mask, static_cast<uint32_t>(days));
    }
    uint8_t pw[40];
    bool any = false;
    for (int i = 0; i < 40; ++i) {
        pw[i] = static_cast<uint8_t>(h[0x42 + i] ^ mask[i % 4]);
        any = any || pw[i] != 0;
    }
    out->password.clear();
    if (any) {
        for (int i = 0; i < 20; ++i) {
            // Characters are 16 bits with the low byte first. A zero ends the password, and one of
            // the full 20 characters has no terminator.
            char16_t c = static_cast<char16_t>(pw[2 * i] | (pw[2 * i + 1] << 8));
            if (c == 0) break;
            out->password.push_back(c);
        }
    }
    return true;
}

}  // namespace jet::storage
