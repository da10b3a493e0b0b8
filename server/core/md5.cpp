/*
 * Turns a run of bytes into its MD5 digest in hex. md5_hex_of_bytes makes a hasher for one call;
 * digest_hex then passes the 64-byte blocks, the padded tail last, through transform, whose 64
 * steps are built from four mixing functions, wrapping adds and rotations. The running state sits
 * in locals of digest_hex, not in the object, so one hasher can digest many texts without a reset.
 * byte_to_hex also writes the field cipher's hex digits.
 */
#include "md5.h"

#include <cstring>

namespace quelmont {

void Md5HasherRelease::operator()(Md5Hasher* hasher) const noexcept {
    if (hasher == nullptr) return;
    // The hook is a virtual call and needs a live object, so it must come before the delete.
    hasher->release_hook();
    delete hasher;
}

Md5HasherHandle Md5Hasher::create() { return Md5HasherHandle(new Md5Hasher); }

void Md5Hasher::release_hook() {}

// With no fields to copy, a fresh object is as good as a copy.
Md5HasherHandle Md5Hasher::clone_table() const { return create(); }

Text Md5Hasher::digest_hex(std::string_view data) const {
    const std::size_t n = data.size();
    // A refusal can be told from a digest by its length: even empty data gives 32 characters.
    if (n >= max_data_size) return Text();

    Word a = 0x67452301u, b = 0xEFCDAB89u, c = 0x98BADCFEu, d = 0x10325476u;
    // Takes in one 64-byte block and moves the running state a, b, c, d on, so the blocks must
    // come in order.
    auto run_block = [&](const unsigned char* p) {
        BlockWords x;
        // Words are put together from bytes, lowest first, whatever the machine's byte order: 01
        // 02 03 04 becomes 0x04030201.
        for (std::size_t k = 0; k < 16; ++k, p += 4)
            x[k] = Word{p[0]} | Word{p[1]} << 8 | Word{p[2]} << 16 | Word{p[3]} << 24;
        // transform overwrites its arguments, and the state from before the block is still needed
        // for the adds below.
        Word aa = a, bb = b, cc = c, dd = d;
        transform(aa, bb, cc, dd, x);
        a = add32(a, aa);
        b = add32(b, bb);
        c = add32(c, cc);
        d = add32(d, dd);
    };

    // Whole blocks straight from the data; only the last one or two are copied
    // to take the fill and the length.
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t whole = n / 64;
    for (std::size_t k = 0; k < whole; ++k) run_block(bytes + k * 64);

    // Starting from zeros supplies both the fill and the upper four bytes of the 64-bit length,
    // which stay 0 under the size bound.
    unsigned char tail[128] = {};
    const std::size_t r = n % 64;
    // An empty view may hold a null pointer, which memcpy must not be given even for 0 bytes.
    if (r > 0) std::memcpy(tail, bytes + whole * 64, r);
    tail[r] = 0x80;
    // The 0x80 mark and 8 length bytes must fit behind the rest. With r = 55 the mark takes byte
    // 55 and the length starts at 56, in one block; with r = 56 the length moves to 120 and a
    // second block is run.
    const std::size_t length_at = r < 56 ? 56 : 120;
    const Word bits = static_cast<Word>(n) * 8u;  // below 2^31 under the bound
    // The length goes in lowest byte first: 3 bytes of data are 24 bits, so tail[56] becomes 0x18.
    for (std::size_t k = 0; k < 4; ++k) tail[length_at + k] = static_cast<unsigned char>(bits >> (8 * k));
    run_block(tail);
    if (length_at == 120) run_block(tail + 64);

    Text out;
    out.reserve(32);
    out += word_to_hex(a);
    out += word_to_hex(b);
    out += word_to_hex(c);
    out += word_to_hex(d);
    return out;
}

Md5Hasher::Word Md5Hasher::high16(Word x) const { return x >> 16; }

Md5Hasher::Word Md5Hasher::low16(Word x) const { return x & 0xFFFFu; }

// The sum of the lower halves and of the upper halves with that sum's carry,
// 16 bits of each kept, is bit for bit the wrapping 32-bit add. Done in halves
// the digest runs at a fifth of the speed, so the machine add does it.
Md5Hasher::Word Md5Hasher::add32(Word a, Word b) const { return a + b; }

// Both shift counts are masked because shifting a 32-bit word by 32 is undefined; with s = 0 both
// are 0 and x comes back unchanged.
Md5Hasher::Word Md5Hasher::rotate_left(Word x, int s) const {
    const unsigned k = static_cast<unsigned>(s) & 31u;
    return x << k | x >> ((32u - k) & 31u);
}

// 0x67452301 gives "01234567": the bytes are reversed, but the two digits within a byte are not.
Text Md5Hasher::word_to_hex(Word w) const {
    Text out;
    out.reserve(8);
    for (int k = 0; k < 4; ++k) out += byte_to_hex(static_cast<int>((w >> (8 * k)) & 0xFFu));
    return out;
}

// The mask also makes negative values usable as an index: -1 gives "FF".
Text Md5Hasher::byte_to_hex(int b) const {
    static constexpr char digits[] = "0123456789ABCDEF";
    const unsigned v = static_cast<unsigned>(b) & 0xFFu;
    return Text{digits[v >> 4], digits[v & 15u]};
}

// A bitwise choice: where x has a 1 the bit comes from y, elsewhere from z.
Md5Hasher::Word Md5Hasher::f(Word x, Word y, Word z) const { return (x & y) | (~x & z); }
// The same choice with z as the selector: x where z has a 1, y elsewhere.
Md5Hasher::Word Md5Hasher::g(Word x, Word y, Word z) const { return (x & z) | (y & ~z); }
Md5Hasher::Word Md5Hasher::h(Word x, Word y, Word z) const { return x ^ y ^ z; }
Md5Hasher::Word Md5Hasher::i(Word x, Word y, Word z) const { return y ^ (x | ~z); }

// One step: a becomes b plus the rotated sum of a, the mix of b, c and d, the block word x and the
// constant t. gg, hh and ii differ only in the mix.
void Md5Hasher::ff(Word& a, Word b, Word c, Word d, Word x, int s, Word t) const {
    a = add32(rotate_left(add32(add32(add32(a, f(b, c, d)), x), t), s), b);
}
void Md5Hasher::gg(Word& a, Word b, Word c, Word d, Word x, int s, Word t) const {
    a = add32(rotate_left(add32(add32(add32(a, g(b, c, d)), x), t), s), b);
}
void Md5Hasher::hh(Word& a, Word b, Word c, Word d, Word x, int s, Word t) const {
    a = add32(rotate_left(add32(add32(add32(a, h(b, c, d)), x), t), s), b);
}
void Md5Hasher::ii(Word& a, Word b, Word c, Word d, Word x, int s, Word t) const {
    a = add32(rotate_left(add32(add32(add32(a, i(b, c, d)), x), t), s), b);
}

// Flattened, and with the four words in locals so that no step has to store
// through a reference: the 64 steps become straight-line code.
[[gnu::flatten]] void Md5Hasher::transform(Word& ra, Word& rb, Word& rc, Word& rd,
                                           const BlockWords& x) const {
    Word a = ra, b = rb, c = rc, d = rd;
    // Each step overwrites its first argument and the next step reads it, so the lines cannot be
    // reordered. The roles turn by one place per step and are back at a, b, c, d after four. This
    // round takes the block words in order.
    ff(a, b, c, d, x[0], 7, 0xD76AA478u);
    ff(d, a, b, c, x[1], 12, 0xE8C7B756u);
    ff(c, d, a, b, x[2], 17, 0x242070DBu);
    ff(b, c, d, a, x[3], 22, 0xC1BDCEEEu);
    ff(a, b, c, d, x[4], 7, 0xF57C0FAFu);
    ff(d, a, b, c, x[5], 12, 0x4787C62Au);
    ff(c, d, a, b, x[6], 17, 0xA8304613u);
    ff(b, c, d, a, x[7], 22, 0xFD469501u);
    ff(a, b, c, d, x[8], 7, 0x698098D8u);
    ff(d, a, b, c, x[9], 12, 0x8B44F7AFu);
    ff(c, d, a, b, x[10], 17, 0xFFFF5BB1u);
    ff(b, c, d, a, x[11], 22, 0x895CD7BEu);
    ff(a, b, c, d, x[12], 7, 0x6B901122u);
    ff(d, a, b, c, x[13], 12, 0xFD987193u);
    ff(c, d, a, b, x[14], 17, 0xA679438Eu);
    ff(b, c, d, a, x[15], 22, 0x49B40821u);

    // The word index now goes up by 5 modulo 16: 1, 6, 11, 0.
    gg(a, b, c, d, x[1], 5, 0xF61E2562u);
    gg(d, a, b, c, x[6], 9, 0xC040B340u);
    gg(c, d, a, b, x[11], 14, 0x265E5A51u);
    gg(b, c, d, a, x[0], 20, 0xE9B6C7AAu);
    gg(a, b, c, d, x[5], 5, 0xD62F105Du);
    gg(d, a, b, c, x[10], 9, 0x02441453u);
    gg(c, d, a, b, x[15], 14, 0xD8A1E681u);
    gg(b, c, d, a, x[4], 20, 0xE7D3FBC8u);
    gg(a, b, c, d, x[9], 5, 0x21E1CDE6u);
    gg(d, a, b, c, x[14], 9, 0xC33707D6u);
    gg(c, d, a, b, x[3], 14, 0xF4D50D87u);
    gg(b, c, d, a, x[8], 20, 0x455A14EDu);
    gg(a, b, c, d, x[13], 5, 0xA9E3E905u);
    gg(d, a, b, c, x[2], 9, 0xFCEFA3F8u);
    gg(c, d, a, b, x[7], 14, 0x676F02D9u);
    gg(b, c, d, a, x[12], 20, 0x8D2A4C8Au);

    // Here it starts at 5 and goes up by 3: 5, 8, 11, 14, 1.
    hh(a, b, c, d, x[5], 4, 0xFFFA3942u);
    hh(d, a, b, c, x[8], 11, 0x8771F681u);
    hh(c, d, a, b, x[11], 16, 0x6D9D6122u);
    hh(b, c, d, a, x[14], 23, 0xFDE5380Cu);
    hh(a, b, c, d, x[1], 4, 0xA4BEEA44u);
    hh(d, a, b, c, x[4], 11, 0x4BDECFA9u);
    hh(c, d, a, b, x[7], 16, 0xF6BB4B60u);
    hh(b, c, d, a, x[10], 23, 0xBEBFBC70u);
    hh(a, b, c, d, x[13], 4, 0x289B7EC6u);
    hh(d, a, b, c, x[0], 11, 0xEAA127FAu);
    hh(c, d, a, b, x[3], 16, 0xD4EF3085u);
    hh(b, c, d, a, x[6], 23, 0x04881D05u);
    hh(a, b, c, d, x[9], 4, 0xD9D4D039u);
    hh(d, a, b, c, x[12], 11, 0xE6DB99E5u);
    hh(c, d, a, b, x[15], 16, 0x1FA27CF8u);
    hh(b, c, d, a, x[2], 23, 0xC4AC5665u);

    // Here it starts at 0 and goes up by 7: 0, 7, 14, 5.
    ii(a, b, c, d, x[0], 6, 0xF4292244u);
    ii(d, a, b, c, x[7], 10, 0x432AFF97u);
    ii(c, d, a, b, x[14], 15, 0xAB9423A7u);
    ii(b, c, d, a, x[5], 21, 0xFC93A039u);
    ii(a, b, c, d, x[12], 6, 0x655B59C3u);
    ii(d, a, b, c, x[3], 10, 0x8F0CCC92u);
    ii(c, d, a, b, x[10], 15, 0xFFEFF47Du);
    ii(b, c, d, a, x[1], 21, 0x85845DD1u);
    ii(a, b, c, d, x[8], 6, 0x6FA87E4Fu);
    ii(d, a, b, c, x[15], 10, 0xFE2CE6E0u);
    ii(c, d, a, b, x[6], 15, 0xA3014314u);
    ii(b, c, d, a, x[13], 21, 0x4E0811A1u);
    ii(a, b, c, d, x[4], 6, 0xF7537E82u);
    ii(d, a, b, c, x[11], 10, 0xBD3AF235u);
    ii(c, d, a, b, x[2], 15, 0x2AD7D2BBu);
    ii(b, c, d, a, x[9], 21, 0xEB86D391u);

    ra = a;
    rb = b;
    rc = c;
    rd = d;
}

// Zero bytes count as data here, unlike in the field cipher, which ends its texts at the first
// one.
Text md5_hex_of_bytes(std::string_view data) {
    Md5HasherHandle hasher = Md5Hasher::create();
    return hasher->digest_hex(data);
}

}  // namespace quelmont
