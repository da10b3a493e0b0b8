// The server's field cipher: a keyed byte stream between a text and upper-case
// hexadecimal text. The request client and the stored account rows depend on
// this exact arithmetic, so none of it may change.
//
// Texts and keys are taken up to their first zero byte, as the programs' texts
// end there. The key is always the caller's: the server passes its setting.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "md5.h"

namespace quelmont {

// The cipher state of one call: the key set-up, then the keystream, which
// runs on from one apply() to the next.
class FieldKeystream {
public:
    explicit FieldKeystream(std::string_view key);

    // XORs the next n keystream bytes into data.
    void apply(unsigned char* data, std::size_t n);
    void apply(ByteBlock& data);

private:
    std::array<std::uint8_t, 256> s_;
    unsigned i_ = 255;
    unsigned j_ = 255;
};

// The key set-up of one key, made once for many texts under it (a whole table's rows).
// Every text starts the stream afresh, so its first bytes are the same for all of them.
class FieldKey {
public:
    explicit FieldKey(std::string_view key);
    // XORs the keystream of a fresh start into data.
    void apply(unsigned char* data, std::size_t n) const;

private:
    FieldKeystream start_;
    std::array<unsigned char, 64> first_{};
};

// Two upper-case hex digits per byte of text, no separators.
Text encrypt_to_hex(std::string_view text, std::string_view key);
// The plain text, up to the first zero byte that deciphering gives.
Text decrypt_from_hex(std::string_view cipher_text, std::string_view key);
Text decrypt_from_hex(std::string_view cipher_text, const FieldKey& key);

// Two digits and a "," per byte of text.
Text cipher_encrypt_core(std::string_view text, std::string_view key);
// Every deciphered byte, zero bytes included. Commas are dropped first; the
// rest is read in pairs, a lone last digit making a byte of its own.
ByteBlock cipher_decrypt_core(std::string_view cipher_text, std::string_view key);

// A run of hex digits (either case) as decimal text. A character that is not a
// hex digit counts as the digit 0, so it still takes its place. Runs longer
// than 16 digits wrap modulo 2^64 and read as a signed 64-bit value.
Text hex_to_decimal_text(std::string_view piece);

}  // namespace quelmont
