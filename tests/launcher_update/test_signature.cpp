// The appended code signature, read from the file in blocks: a signed file of several
// megabytes verifies; every damage to its content or its tail is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "runtime/services/signature.h"

namespace fs = std::filesystem;

namespace {

// Read in binary mode, so the string holds the file's exact bytes and can be compared with what
// was written.
std::string read_all(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}
void write_all(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// Each test works in a folder named after the process id, so two runs at once do not share files.
// `content` holds the bytes before signing and `whole` the file after it; the damaged copies are
// built in memory from `whole`, and the signed file itself is not touched by them.
class Signature : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("orvessa-signature-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        key = dir / "k.pem";
        cert = dir / "c.pem";
        std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=sig -keyout '" +
                          key.string() + "' -out '" + cert.string() + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        // A fixed seed gives the same bytes on each run, so a failing case can be repeated.
        std::mt19937 gen(11);
        content.resize(5 * 1024 * 1024 + 123);   // many blocks, the last one short
        for (auto& ch : content) ch = static_cast<char>(gen());
        signed_file = dir / "signed";
        write_all(signed_file, content);
        std::string err;
        ASSERT_TRUE(rt::sign_file(rt::gbk(signed_file.string()), key.string(), cert.string(), &err)) << err;
        whole = read_all(signed_file);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir, key, cert, signed_file;
    std::string content, whole;
};

TEST_F(Signature, ASignedFileVerifiesAndIsNotSignedTwice) {
    EXPECT_EQ(whole.compare(0, content.size(), content), 0) << "the content stays in front, unchanged";
    EXPECT_TRUE(rt::has_valid_signature(rt::gbk(signed_file.string())));
    std::string err;
    EXPECT_FALSE(rt::sign_file(rt::gbk(signed_file.string()), key.string(), cert.string(), &err));
    EXPECT_EQ(err, "the file is signed already");
    EXPECT_EQ(read_all(signed_file), whole);
}

TEST_F(Signature, DamageToContentOrTailIsRefused) {
    // Overwrites four bytes, starting 12 from the end, with `n`, lowest byte first: 0xFFFFFFF0 is
    // stored as F0 FF FF FF. The last eight bytes keep their values, so only the length is wrong.
    auto with_length = [&](uint32_t n) {
        std::string s = whole;
        for (int i = 0; i < 4; ++i) s[s.size() - 12 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
        return s;
    };
    // Toggling the lowest bit changes the byte whatever it held; writing a fixed value could hit
    // the value already there.
    auto flipped = [&](size_t at) {
        std::string s = whole;
        s[at] = static_cast<char>(s[at] ^ 0x01);
        return s;
    };
    struct Case { const char* what; std::string bytes; };
    // The last length case sits near the 32-bit limit: adding 16 to 0xFFFFFFF0 in 32 bits wraps to
    // 0, so a bounds check done by a plain sum would let it through.
    const Case cases[] = {
        {"first content byte", flipped(0)},
        {"a byte in the last, short block", flipped(content.size() - 1)},
        {"a byte of the signature", flipped(content.size() + 40)},
        {"last byte cut", whole.substr(0, whole.size() - 1)},
        {"a byte appended", whole + "x"},
        {"length zero", with_length(0)},
        {"length beyond the file", with_length(static_cast<uint32_t>(whole.size()))},
        {"length of nearly 4 GB", with_length(0xFFFFFFF0u)},
        {"content alone", content},
        {"empty", ""},
    };
    // The same file is rewritten for each case. Opening it for output truncates it, so a short
    // case keeps no bytes of a longer one before it.
    for (const Case& c : cases) {
        const fs::path f = dir / "damaged";
        write_all(f, c.bytes);
        EXPECT_FALSE(rt::has_valid_signature(rt::gbk(f.string()))) << c.what;
    }
    EXPECT_FALSE(rt::has_valid_signature(rt::gbk((dir / "absent").string())));
}

}  // namespace
