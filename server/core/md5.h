// The server's MD5 digest (RFC 1321), written as upper-case hexadecimal.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quelmont {

using Text = std::string;       // GBK bytes
using ByteBlock = std::string;  // any bytes

class Md5Hasher;

// Lets an object go the way its users must: release_hook first, then free it.
struct Md5HasherRelease {
    void operator()(Md5Hasher* hasher) const noexcept;
};
using Md5HasherHandle = std::unique_ptr<Md5Hasher, Md5HasherRelease>;

// No fields: an object is its table of operations, and the virtual functions
// below are that table, in its order. Every call goes through it, also between
// the class's own operations; `final` lets the compiler resolve those calls
// and inline them.
class Md5Hasher final {
public:
    using Word = std::uint32_t;  // only the bit pattern counts
    using BlockWords = std::array<Word, 16>;

    // Data of this many bytes or more gives the empty digest text.
    static constexpr std::size_t max_data_size = std::size_t{1} << 28;

    static Md5HasherHandle create();

    virtual void release_hook();
    virtual Md5HasherHandle clone_table() const;
    virtual Text digest_hex(std::string_view data) const;
    virtual Word high16(Word x) const;
    virtual Word low16(Word x) const;
    virtual Word add32(Word a, Word b) const;
    virtual Word rotate_left(Word x, int s) const;   // s is taken mod 32
    virtual Text word_to_hex(Word w) const;           // lowest byte first
    virtual Text byte_to_hex(int b) const;            // only the low 8 bits of b count
    virtual Word f(Word x, Word y, Word z) const;
    virtual Word g(Word x, Word y, Word z) const;
    virtual Word h(Word x, Word y, Word z) const;
    virtual Word i(Word x, Word y, Word z) const;
    virtual void ff(Word& a, Word b, Word c, Word d, Word x, int s, Word t) const;
    virtual void gg(Word& a, Word b, Word c, Word d, Word x, int s, Word t) const;
    virtual void hh(Word& a, Word b, Word c, Word d, Word x, int s, Word t) const;
    virtual void ii(Word& a, Word b, Word c, Word d, Word x, int s, Word t) const;
    virtual void transform(Word& a, Word& b, Word& c, Word& d, const BlockWords& x) const;
};

// The digest of data in the life of one Md5Hasher: 32 upper-case hex
// characters, or the empty text for data of 2^28 bytes or more.
Text md5_hex_of_bytes(std::string_view data);

}  // namespace quelmont
