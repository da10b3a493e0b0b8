#include "field_cipher.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using quelmont::ByteBlock;
using quelmont::cipher_decrypt_core;
using quelmont::cipher_encrypt_core;
using quelmont::decrypt_from_hex;
using quelmont::encrypt_to_hex;
using quelmont::FieldKeystream;
using quelmont::hex_to_decimal_text;
using quelmont::Text;

// A second, deliberately plain reading of the set-up and keystream steps.
std::string oracle_hex(std::string_view key, std::string_view plain) {
    std::vector<int> k(256, 0), s(256);
    for (int n = 0; n < 256; ++n) {
        if (!key.empty()) k[n] = static_cast<unsigned char>(key[static_cast<std::size_t>(n) % key.size()]);
        s[n] = n;
    }
    int j = 255;
    for (int n = 0; n < 256; ++n) {
        j = (j + s[n] + k[n] + 1) % 256;
        std::swap(s[n], s[j]);
    }
    int i = 255;
    j = 255;
    std::string hex;
    char two[3];
    for (char c : plain) {
        i = (i + 2) % 256;
        j = (j + s[i] + 1) % 256;
        std::swap(s[i], s[j]);
        const int out = static_cast<unsigned char>(c) ^ s[(s[i] + s[j]) % 256];
        std::snprintf(two, sizeof two, "%02X", out);
        hex += two;
    }
    return hex;
}

// Bytes 1..255: a text ends at its first zero byte.
std::string random_text(std::mt19937& rng, std::size_t n) {
    std::string t(n, '\0');
    for (auto& c : t) c = static_cast<char>(1 + rng() % 255);
    return t;
}

// Key "k" (0x6B): K[n] = 107 everywhere, so each schedule step adds S[n] + 108.
//   n=0: j = 255 + 0 + 108 = 107, S[0] <-> S[107]
//   n=1: j = 107 + 1 + 108 = 216, S[1] <-> S[216]: S[1] = 216, not touched again
//   n=2: j = 70; n=3: j = 181; ... to n=255. The entries the first three
//   stream steps read end up as
//   S[1]=216 (n=1)   S[216]=4 (n=216)   S[3]=74 (n=74, j=3)    S[35]=163 (n=35)
//   S[5]=117 (n=229, j=5)   S[153]=179 (n=153)
//   S[220]=189 (n=220)   S[237]=116 (n=237)   S[40]=111 (n=111, j=40)
// Stream, from i = j = 255:
//   i=1: j = 255+216+1 = 216; swap -> S[1]=4,   S[216]=216; S[220]=189=0xBD
//        'a' 0x61 ^ 0xBD = 0xDC
//   i=3: j = 216+74+1 = 35;   swap -> S[3]=163, S[35]=74;   S[237]=116=0x74
//        'b' 0x62 ^ 0x74 = 0x16
//   i=5: j = 35+117+1 = 153;  swap -> S[5]=179, S[153]=117; S[40]=111=0x6F
//        'c' 0x63 ^ 0x6F = 0x0C
// So the keystream under "k" starts BD 74 6F.
TEST(FieldCipherKnownAnswer, ShortKeyDerivedByHand) {
    EXPECT_EQ(encrypt_to_hex("a", "k"), "DC");
    EXPECT_EQ(encrypt_to_hex("ab", "k"), "DC16");
    EXPECT_EQ(encrypt_to_hex("abc", "k"), "DC160C");
    EXPECT_EQ(cipher_encrypt_core("abc", "k"), "DC,16,0C,");
    EXPECT_EQ(decrypt_from_hex("DC160C", "k"), "abc");
    EXPECT_EQ(oracle_hex("k", "abc"), "DC160C");
}

// Deciphering under "k", whose keystream starts BD 74 6F (see above).
TEST(FieldCipherDecrypt, EdgeCases) {
    struct Case {
        const char* cipher;
        std::string core;   // every deciphered byte
        const char* plain;  // up to the first zero byte
    };
    const Case cases[] = {
        {"", "", ""},
        {",,,", "", ""},
        {"DC160C", "abc", "abc"},
        {"dc160c", "abc", "abc"},
        {"Dc16,0c", "abc", "abc"},
        {",D,C,1,6,0,C,", "abc", "abc"},
        {"DC16,,,0C,", "abc", "abc"},
        // Odd length: the lone last digit is a byte of its own, 0x01 ^ 0x74.
        {"DC1", "au", "au"},
        {"D,C,1", "au", "au"},
        // A zero byte ends the text but not the deciphering.
        {"DC74", std::string("a\0", 2), "a"},
        {"DC740C", std::string("a\0c", 3), "a"},
        {"BD", std::string("\0", 1), ""},
        // Not a hex digit: counts as 0 and keeps its place in the pairing.
        {"DCG1", "au", "au"},
        {"DC 16", "aui", "aui"},  // pieces "DC", " 1", "6": 6 ^ 0x6F = 'i'
        {"DC16\r\n", "abo", "abo"},  // "\r\n" gives 0, 0 ^ 0x6F = 'o'
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cipher_decrypt_core(c.cipher, "k"), c.core) << '"' << c.cipher << '"';
        EXPECT_EQ(decrypt_from_hex(c.cipher, "k"), c.plain) << '"' << c.cipher << '"';
        EXPECT_EQ(decrypt_from_hex(c.cipher, quelmont::FieldKey("k")), c.plain) << '"' << c.cipher << '"';
    }
}

TEST(FieldCipherEncrypt, EmptyTextAndTextEndingAtZero) {
    EXPECT_EQ(encrypt_to_hex("", "k"), "");
    EXPECT_EQ(cipher_encrypt_core("", "k"), "");
    EXPECT_EQ(encrypt_to_hex(std::string("ab\0c", 4), "k"), "DC16");
}

TEST(FieldCipherEncrypt, GbkCharacterGivesFourDigits) {
    const std::string zhong_wen = "\xD6\xD0\xCE\xC4";  // two Chinese characters in GBK
    const std::string key = "abcdefgh12345";
    const Text hex = encrypt_to_hex(zhong_wen, key);
    EXPECT_EQ(hex.size(), 8u);
    EXPECT_EQ(hex, oracle_hex(key, zhong_wen));
    EXPECT_EQ(decrypt_from_hex(hex, key), zhong_wen);
    EXPECT_EQ(encrypt_to_hex("a\xD6\xD0" "b", key).size(), 8u);
}

TEST(FieldCipherKey, ThirteenByteKeyRepeatsAndOnly256BytesCount) {
    std::mt19937 rng(13);
    const std::string text = random_text(rng, 200);
    const std::string key13 = "abcdefgh12345";
    std::string repeated;
    while (repeated.size() < 300) repeated += key13;  // K is the same table
    EXPECT_EQ(encrypt_to_hex(text, repeated), encrypt_to_hex(text, key13));

    std::string long_key = random_text(rng, 300);
    const Text base = encrypt_to_hex(text, long_key);
    std::string after = long_key;
    after[256] = static_cast<char>(after[256] == 'x' ? 'y' : 'x');
    after.resize(280);
    EXPECT_EQ(encrypt_to_hex(text, after), base);
    std::string inside = long_key;
    inside[255] = static_cast<char>(inside[255] == 'x' ? 'y' : 'x');
    EXPECT_NE(encrypt_to_hex(text, inside), base);

    EXPECT_NE(encrypt_to_hex(text, "k"), encrypt_to_hex(text, "l"));
}

TEST(FieldCipherKey, EmptyKeyCountsZeroEverywhereAndKeyEndsAtZero) {
    std::mt19937 rng(0);
    const std::string text = random_text(rng, 64);
    EXPECT_EQ(encrypt_to_hex(text, ""), oracle_hex("", text));
    EXPECT_EQ(decrypt_from_hex(encrypt_to_hex(text, ""), ""), text);
    EXPECT_EQ(encrypt_to_hex(text, std::string("k\0zz", 4)), encrypt_to_hex(text, "k"));
}

// Random texts and keys against the plain reading above, and back.
TEST(FieldCipherRoundTrip, RandomTextsAndKeys) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 400; ++round) {
        const std::string key = random_text(rng, rng() % 300);
        const std::string text = random_text(rng, rng() % 700);
        const Text hex = encrypt_to_hex(text, key);
        ASSERT_EQ(hex, oracle_hex(key, text)) << "round " << round;
        ASSERT_EQ(hex.size(), 2 * text.size());
        ASSERT_EQ(hex.find_first_not_of("0123456789ABCDEF"), Text::npos);
        ASSERT_EQ(decrypt_from_hex(hex, key), text);

        Text lower = hex, commas;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (char c : hex) {
            commas += c;
            if (rng() % 3 == 0) commas += ',';
        }
        ASSERT_EQ(decrypt_from_hex(lower, key), text);
        ASSERT_EQ(decrypt_from_hex(commas, key), text);
    }
}

// One key set up once deciphers a run of texts each as if on its own: nothing of one
// text's keystream carries over to the next.
TEST(FieldCipherRoundTrip, OneKeySetUpServesManyTexts) {
    std::mt19937 rng(77);
    for (int round = 0; round < 20; ++round) {
        const std::string key = random_text(rng, rng() % 300);
        const quelmont::FieldKey set_up(key);
        for (int n = 0; n < 30; ++n) {
            const std::string text = random_text(rng, rng() % 100);
            const Text hex = encrypt_to_hex(text, key);
            ASSERT_EQ(decrypt_from_hex(hex, set_up), text) << "round " << round << " text " << n;
            ASSERT_EQ(decrypt_from_hex(hex, set_up), decrypt_from_hex(hex, key));
        }
    }
}

TEST(FieldCipherProperties, CipherOfPrefixIsPrefixOfCipher) {
    std::mt19937 rng(5);
    const std::string key = "abcdefgh12345";
    const std::string text = random_text(rng, 300);
    const Text whole = encrypt_to_hex(text, key);
    for (std::size_t n = 0; n <= text.size(); n += 7)
        ASSERT_EQ(encrypt_to_hex(text.substr(0, n), key), whole.substr(0, 2 * n)) << n;
}

TEST(FieldCipherProperties, DeterministicAcrossInterleavedCalls) {
    const std::string key = "abcdefgh12345";
    const Text first = encrypt_to_hex("login", key);
    EXPECT_EQ(decrypt_from_hex(encrypt_to_hex("register", "other"), "other"), "register");
    EXPECT_EQ(cipher_decrypt_core("00FF", key).size(), 2u);
    EXPECT_EQ(encrypt_to_hex("pay", key).size(), 6u);
    EXPECT_EQ(encrypt_to_hex("login", key), first);
    EXPECT_EQ(decrypt_from_hex(first, key), "login");
}

// The stream runs on from one apply() to the next, over word and byte paths.
TEST(FieldKeystream, ChunkedApplyEqualsOneApply) {
    std::mt19937 rng(8);
    const std::string key = "abcdefgh12345";
    const ByteBlock data = random_text(rng, 1000);
    ByteBlock whole = data;
    FieldKeystream(key).apply(whole);

    ByteBlock chunked = data;
    FieldKeystream stream(key);
    const std::size_t sizes[] = {0, 1, 3, 8, 13, 16, 7, 64, 100};
    std::size_t at = 0;
    for (std::size_t k = 0; at < chunked.size(); ++k) {
        const std::size_t n = std::min(sizes[k % std::size(sizes)], chunked.size() - at);
        stream.apply(reinterpret_cast<unsigned char*>(chunked.data()) + at, n);
        at += n;
    }
    EXPECT_EQ(chunked, whole);
    EXPECT_EQ(encrypt_to_hex(data, key), oracle_hex(key, data));
}

TEST(FieldCipherHex, HexToDecimalText) {
    struct Case {
        const char* piece;
        const char* decimal;
    };
    const Case cases[] = {
        {"", "0"},
        {"0", "0"},
        {"9", "9"},
        {"F", "15"},
        {"f", "15"},
        {"10", "16"},
        {"FF", "255"},
        {"aB", "171"},
        {"FFFF", "65535"},
        {"G", "0"},    // not a digit: counts 0
        {"1G", "16"},  // ... and keeps its weight
        {" 1", "1"},
        {"7FFFFFFFFFFFFFFF", "9223372036854775807"},
        {"FFFFFFFFFFFFFFFF", "-1"},
        {"10000000000000000", "0"},  // 17 digits wrap
    };
    for (const auto& c : cases) EXPECT_EQ(hex_to_decimal_text(c.piece), c.decimal) << '"' << c.piece << '"';
}

}  // namespace
