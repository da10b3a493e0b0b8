#include "md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>

namespace {

using quelmont::Md5Hasher;
using quelmont::md5_hex_of_bytes;
using quelmont::Text;
using Word = Md5Hasher::Word;

std::string openssl_md5_hex(std::string_view data) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), d, &len, EVP_md5(), nullptr), 1);
    std::string hex;
    char two[3];
    for (unsigned k = 0; k < len; ++k) {
        std::snprintf(two, sizeof two, "%02X", d[k]);
        hex += two;
    }
    return hex;
}

std::string random_bytes(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::string b(n, '\0');
    for (auto& c : b) c = static_cast<char>(rng());
    return b;
}

// No fields: an object is only its table pointer, and the table is final.
static_assert(std::is_final_v<Md5Hasher>);
static_assert(std::is_polymorphic_v<Md5Hasher>);
static_assert(sizeof(Md5Hasher) == sizeof(void*));

TEST(Md5Digest, Rfc1321TestSuite) {
    struct Case {
        const char* in;
        const char* hex;
    };
    const Case cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(md5_hex_of_bytes(c.in), c.hex) << '"' << c.in << '"';
        EXPECT_EQ(Md5Hasher::create()->digest_hex(c.in), c.hex) << '"' << c.in << '"';
    }
}

TEST(Md5Digest, AbsentBlockIsTheEmptyMessage) {
    EXPECT_EQ(md5_hex_of_bytes(std::string_view{}), "D41D8CD98F00B204E9800998ECF8427E");
}

// Around the fill rule: 55 fits one block, 56..63 spill into a second, 64 takes
// a whole block of fill; the same again one block on, and a few megabytes.
TEST(Md5Digest, MatchesOpenSslAtBlockEdgesAndLargeSizes) {
    const std::size_t sizes[] = {0,   1,   55,  56,  57,  63,  64,  65,  119, 120,
                                 127, 128, 129, 1000, 4096, 3 * 1024 * 1024 + 17};
    std::uint64_t seed = 1;
    for (std::size_t n : sizes) {
        const std::string data = random_bytes(n, seed++);
        const Text got = md5_hex_of_bytes(data);
        EXPECT_EQ(got, openssl_md5_hex(data)) << n << " bytes";
        EXPECT_EQ(got.size(), 32u);
        EXPECT_EQ(got.find_first_not_of("0123456789ABCDEF"), Text::npos);
    }
}

TEST(Md5Digest, ZeroBytesAndHighBytesAreData) {
    const std::string data("\0\x80\xFF\0", 4);
    EXPECT_EQ(md5_hex_of_bytes(data), openssl_md5_hex(data));
}

// One buffer of 2^28 bytes: one byte less is digested, the whole gives nothing.
TEST(Md5Digest, SizeBoundOfTwoToThe28) {
    const std::size_t bound = Md5Hasher::max_data_size;
    ASSERT_EQ(bound, 268435456u);
    std::string buf(bound, '\0');
    for (std::size_t k = 0; k < bound; k += 4096) buf[k] = static_cast<char>(k >> 12);
    buf[bound - 2] = 'z';

    const std::string_view below(buf.data(), bound - 1);
    EXPECT_EQ(md5_hex_of_bytes(below), openssl_md5_hex(below));
    EXPECT_EQ(md5_hex_of_bytes(buf), "");
    EXPECT_EQ(Md5Hasher::create()->digest_hex(buf), "");
}

TEST(Md5Operations, ByteToHexForEveryByte) {
    auto hasher = Md5Hasher::create();
    EXPECT_EQ(hasher->byte_to_hex(0), "00");
    EXPECT_EQ(hasher->byte_to_hex(10), "0A");
    EXPECT_EQ(hasher->byte_to_hex(255), "FF");
    char two[3];
    for (int b = 0; b < 256; ++b) {
        std::snprintf(two, sizeof two, "%02X", b);
        EXPECT_EQ(hasher->byte_to_hex(b), two);
    }
    // Out of range: only the low eight bits count.
    EXPECT_EQ(hasher->byte_to_hex(0x1AB), "AB");
    EXPECT_EQ(hasher->byte_to_hex(-1), "FF");
}

TEST(Md5Operations, WordToHexWritesLowestByteFirst) {
    auto hasher = Md5Hasher::create();
    EXPECT_EQ(hasher->word_to_hex(255), "FF000000");
    EXPECT_EQ(hasher->word_to_hex(0xAB000000u), "000000AB");
    EXPECT_EQ(hasher->word_to_hex(0x12345678u), "78563412");
    EXPECT_EQ(hasher->word_to_hex(0), "00000000");
}

TEST(Md5Operations, HalvesAndAdd) {
    auto hasher = Md5Hasher::create();
    EXPECT_EQ(hasher->high16(0xABCD1234u), 0xABCDu);
    EXPECT_EQ(hasher->low16(0xABCD1234u), 0x1234u);
    EXPECT_EQ(hasher->add32(0xFFFFFFFFu, 1), 0u);
    EXPECT_EQ(hasher->add32(0x0000FFFFu, 1), 0x00010000u);
    EXPECT_EQ(hasher->add32(0x80000000u, 0x80000000u), 0u);

    // Whatever add32 does inside, it must equal the sum of halves with carry.
    std::mt19937 rng(7);
    for (int k = 0; k < 10000; ++k) {
        const Word a = rng(), b = rng();
        const Word lo = (a & 0xFFFFu) + (b & 0xFFFFu);
        const Word hi = (a >> 16) + (b >> 16) + (lo >> 16);
        ASSERT_EQ(hasher->add32(a, b), (hi & 0xFFFFu) << 16 | (lo & 0xFFFFu)) << a << " + " << b;
    }
}

TEST(Md5Operations, RotateLeft) {
    auto hasher = Md5Hasher::create();
    EXPECT_EQ(hasher->rotate_left(0x80000001u, 1), 3u);
    EXPECT_EQ(hasher->rotate_left(0x12345678u, 4), 0x23456781u);
    EXPECT_EQ(hasher->rotate_left(1, 31), 0x80000000u);
    EXPECT_EQ(hasher->rotate_left(0x80000000u, 31), 0x40000000u);
}

// x, y and z carry the eight bit combinations in each byte, so every result
// byte is the function's truth table.
TEST(Md5Operations, RoundFunctionsTruthTables) {
    auto hasher = Md5Hasher::create();
    const Word x = 0xF0F0F0F0u, y = 0xCCCCCCCCu, z = 0xAAAAAAAAu;
    EXPECT_EQ(hasher->f(x, y, z), 0xCACACACAu);  // x ? y : z
    EXPECT_EQ(hasher->g(x, y, z), 0xE4E4E4E4u);  // z ? x : y
    EXPECT_EQ(hasher->h(x, y, z), 0x96969696u);  // parity
    EXPECT_EQ(hasher->i(x, y, z), 0x39393939u);  // y ^ (x | ~z)
}

TEST(Md5Hasher, ObjectsAreInterchangeable) {
    auto first = Md5Hasher::create();
    auto copy = first->clone_table();
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy.get(), first.get());
    const std::string data = random_bytes(300, 99);
    EXPECT_EQ(copy->digest_hex(data), first->digest_hex(data));
    first.reset();  // releasing one object leaves the other whole
    EXPECT_EQ(copy->digest_hex(data), openssl_md5_hex(data));
}

#if defined(__GNUC__) && !defined(_MSC_VER)
// Under the Itanium C++ ABI a pointer to a virtual member holds 1 + the byte
// offset of its slot in the table; the slots must follow the class's order.
template <typename M>
std::ptrdiff_t slot_of(M member) {
    std::ptrdiff_t raw = 0;
    static_assert(sizeof(member) >= sizeof(raw));
    std::memcpy(&raw, &member, sizeof raw);
    return (raw - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

TEST(Md5Hasher, TableHoldsTheEighteenOperationsInOrder) {
    const std::ptrdiff_t slots[] = {
        slot_of(&Md5Hasher::release_hook), slot_of(&Md5Hasher::clone_table),
        slot_of(&Md5Hasher::digest_hex),   slot_of(&Md5Hasher::high16),
        slot_of(&Md5Hasher::low16),        slot_of(&Md5Hasher::add32),
        slot_of(&Md5Hasher::rotate_left),  slot_of(&Md5Hasher::word_to_hex),
        slot_of(&Md5Hasher::byte_to_hex),  slot_of(&Md5Hasher::f),
        slot_of(&Md5Hasher::g),            slot_of(&Md5Hasher::h),
        slot_of(&Md5Hasher::i),            slot_of(&Md5Hasher::ff),
        slot_of(&Md5Hasher::gg),           slot_of(&Md5Hasher::hh),
        slot_of(&Md5Hasher::ii),           slot_of(&Md5Hasher::transform),
    };
    for (std::ptrdiff_t k = 0; k < 18; ++k) EXPECT_EQ(slots[k], k) << "operation " << k;
}
#endif

}  // namespace
