#include "field_cipher.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

namespace quelmont {
namespace {

std::string_view up_to_zero(std::string_view t) { return t.substr(0, t.find('\0')); }

unsigned hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    return 0;
}

}  // namespace

FieldKeystream::FieldKeystream(std::string_view key) {
    key = up_to_zero(key);
    // An empty key gives 0 at every position.
    std::array<std::uint8_t, 256> k{};
    if (!key.empty()) {
        // the key repeated over 256 bytes, copied in runs (no division per byte)
        std::size_t n = std::min<std::size_t>(key.size(), 256);
        std::memcpy(k.data(), key.data(), n);
        for (; n < 256; n *= 2) std::memcpy(k.data() + n, k.data(), std::min<std::size_t>(n, 256 - n));
    }

    for (unsigned n = 0; n < 256; ++n) s_[n] = static_cast<std::uint8_t>(n);
    // Not RC4's schedule: j starts at 255 and every step adds one more.
    unsigned j = 255;
    for (unsigned n = 0; n < 256; ++n) {
        j = (j + s_[n] + k[n] + 1u) & 255u;
        std::swap(s_[n], s_[j]);
    }
}

void FieldKeystream::apply(unsigned char* data, std::size_t n) {
    std::uint8_t* const s = s_.data();
    unsigned i = i_, j = j_;
    // Not RC4's stream either: i steps by 2 and j takes one more than S[i].
    // Both entries are read before the exchange, which also covers i == j.
    auto next = [s, &i, &j]() -> unsigned {
        i = (i + 2u) & 255u;
        const unsigned x = s[i];
        j = (j + x + 1u) & 255u;
        const unsigned y = s[j];
        s[i] = static_cast<std::uint8_t>(y);
        s[j] = static_cast<std::uint8_t>(x);
        return s[(x + y) & 255u];
    };

    std::size_t k = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Eight stream bytes to one word, unrolled: about a third faster than
        // a byte at a time.
        for (; k + 8 <= n; k += 8) {
            std::uint64_t w = 0;
#pragma GCC unroll 8
            for (unsigned q = 0; q < 8; ++q) w |= std::uint64_t{next()} << (8 * q);
            std::uint64_t v;
            std::memcpy(&v, data + k, 8);
            v ^= w;
            std::memcpy(data + k, &v, 8);
        }
    }
    for (; k < n; ++k) data[k] ^= static_cast<unsigned char>(next());
    i_ = i;
    j_ = j;
}

void FieldKeystream::apply(ByteBlock& data) {
    apply(reinterpret_cast<unsigned char*>(data.data()), data.size());
}

Text cipher_encrypt_core(std::string_view text, std::string_view key) {
    ByteBlock bytes(up_to_zero(text));
    FieldKeystream stream(key);
    stream.apply(bytes);

    Md5HasherHandle hasher = Md5Hasher::create();
    Text out;
    out.reserve(bytes.size() * 3);
    for (char c : bytes) {
        out += hasher->byte_to_hex(static_cast<unsigned char>(c));
        out += ',';
    }
    return out;
}

Text encrypt_to_hex(std::string_view text, std::string_view key) {
    Text out = cipher_encrypt_core(text, key);
    std::erase(out, ',');
    return out;
}

Text hex_to_decimal_text(std::string_view piece) {
    std::uint64_t sum = 0;
    for (char c : piece) sum = sum * 16u + hex_digit_value(c);
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(sum));
    return Text(buf, res.ptr);
}

namespace {

// Commas dropped, then the digits in pairs, a lone last digit making a byte of its own.
ByteBlock bytes_of_cipher_text(std::string_view cipher_text) {
    cipher_text = up_to_zero(cipher_text);
    ByteBlock bytes;
    bytes.reserve((cipher_text.size() + 1) / 2);
    // A pair read as hex and then as decimal text keeps its value (at most 255), so
    // its byte is simply the pair's value; a lone last digit is the digit.
    int high = -1;
    for (char c : cipher_text) {
        if (c == ',') continue;
        if (high < 0) {
            high = static_cast<int>(hex_digit_value(c));
        } else {
            bytes += static_cast<char>(static_cast<unsigned>(high) * 16u + hex_digit_value(c));
            high = -1;
        }
    }
    if (high >= 0) bytes += static_cast<char>(high);
    return bytes;
}

Text up_to_first_zero(ByteBlock bytes) {
    bytes.resize(std::min(bytes.size(), bytes.find('\0')));
    return bytes;
}

}  // namespace

ByteBlock cipher_decrypt_core(std::string_view cipher_text, std::string_view key) {
    ByteBlock bytes = bytes_of_cipher_text(cipher_text);
    FieldKeystream stream(key);
    stream.apply(bytes);
    return bytes;
}

Text decrypt_from_hex(std::string_view cipher_text, std::string_view key) {
    return up_to_first_zero(cipher_decrypt_core(cipher_text, key));
}

FieldKey::FieldKey(std::string_view key) : start_(key) {
    FieldKeystream stream = start_;
    stream.apply(first_.data(), first_.size());
}

void FieldKey::apply(unsigned char* data, std::size_t n) const {
    if (n <= first_.size()) {
        for (std::size_t k = 0; k < n; ++k) data[k] ^= first_[k];
        return;
    }
    FieldKeystream stream = start_;
    stream.apply(data, n);
}

Text decrypt_from_hex(std::string_view cipher_text, const FieldKey& key) {
    ByteBlock bytes = bytes_of_cipher_text(cipher_text);
    key.apply(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
    return up_to_first_zero(std::move(bytes));
}

}  // namespace quelmont
