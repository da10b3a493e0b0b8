/*
 * Signs a file by appending a detached CMS signature to it, and checks such signatures. A signed
 * file is the content, the DER signature, its length in four little-endian bytes, then the eight
 * magic bytes, so a reader works backwards from the end. Checking goes from read_tail, which
 * splits the file, to verified_signer, which streams the content through a Region BIO into OpenSSL
 * and yields the signer's certificate. sign_file streams the whole file through the same BIO and
 * appends the tail last.
 */
#include "runtime/services/signature.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>

#include "runtime/services/shell.h"

namespace rt {
namespace {

constexpr char magic[8] = {'O', 'R', 'V', 'S', 'I', 'G', '0', '1'};
// A signature is a few kilobytes (the signer's certificate and the signed digest); a tail
// claiming more is no signature, and is never read into memory.
constexpr uint32_t largest_signature = 1u << 20;

using File = std::unique_ptr<FILE, decltype(&std::fclose)>;

File open_file(const Text& file) {
#ifdef _WIN32
    return File(_wfopen(native_path(file).c_str(), L"rb"), std::fclose);
#else
    return File(std::fopen(native_path(file).c_str(), "rb"), std::fclose);
#endif
}

// Files reach 2 GB: positions are 64-bit.
int seek_to(FILE* f, int64_t at, int whence) {
#ifdef _WIN32
    return _fseeki64(f, at, whence);
#else
    return fseeko(f, static_cast<off_t>(at), whence);
#endif
}

// Leaves the position at the end of the file, so callers seek or rewind before they read. -1 on
// failure.
int64_t size_of(FILE* f) {
    if (seek_to(f, 0, SEEK_END) != 0) return -1;
#ifdef _WIN32
    return _ftelli64(f);
#else
    return static_cast<int64_t>(ftello(f));
#endif
}

// The signed file's parts: the content is the first `body` bytes, the signature follows.
struct Tail {
    int64_t body = 0;
    std::string der;
};

std::optional<Tail> read_tail(FILE* f) {
    int64_t size = size_of(f);
    // The last 12 bytes are the 4-byte length and the 8-byte magic; a shorter file cannot be
    // signed.
    if (size < 12 || seek_to(f, size - 12, SEEK_SET) != 0) return std::nullopt;
    unsigned char t[12];
    if (std::fread(t, 1, 12, f) != 12 || std::memcmp(t + 4, magic, 8) != 0) return std::nullopt;
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(t[i]) << (8 * i);
    // The length comes from the file, so it is bounded before the buffer is allocated, and it must
    // fit in front of the 12 bytes so that body is never negative.
    if (n == 0 || n > largest_signature || n > static_cast<uint64_t>(size - 12)) return std::nullopt;
    // For a 10000-byte file with n = 2000, body is 7988: the signature fills bytes 7988 to 9987
    // and the last 12 follow.
    Tail tail{size - 12 - n, std::string(n, '\0')};
    if (seek_to(f, tail.body, SEEK_SET) != 0 || std::fread(tail.der.data(), 1, n, f) != n)
        return std::nullopt;
    return tail;
}

// A source BIO that reads the first `left` bytes of an open file from its start, in the
// blocks its reader asks for: the content is digested as it streams past, never held whole.
struct Region {
    FILE* f;
    int64_t left;
};

int region_read(BIO* b, char* out, int len) {
    auto* r = static_cast<Region*>(BIO_get_data(b));
    if (!r || r->left <= 0 || len <= 0) return 0;
    size_t want = static_cast<size_t>(std::min<int64_t>(len, r->left));
    size_t got = std::fread(out, 1, want, r->f);
    r->left -= static_cast<int64_t>(got);
    if (got == 0) r->left = 0;   // cut short under us: the digest then fails
    return static_cast<int>(got);
}

// OpenSSL asks for the end of input and for flushes through this call; the 0 for other commands
// means unsupported.
long region_ctrl(BIO* b, int cmd, long, void*) {
    auto* r = static_cast<Region*>(BIO_get_data(b));
    switch (cmd) {
        case BIO_CTRL_EOF: return !r || r->left <= 0;
        case BIO_CTRL_FLUSH: return 1;
        default: return 0;
    }
}

const BIO_METHOD* region_method() {
    // Built once, on first use, even when several threads arrive together, and kept for the life
    // of the process.
    static BIO_METHOD* m = [] {
        BIO_METHOD* mm = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "file region");
        BIO_meth_set_read(mm, region_read);
        BIO_meth_set_ctrl(mm, region_ctrl);
        // A BIO not marked as initialised is refused by BIO_read before region_read is ever
        // called.
        BIO_meth_set_create(mm, [](BIO* b) { BIO_set_init(b, 1); return 1; });
        return mm;
    }();
    return m;
}

using Cms = std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// The BIO only borrows the Region and its file: both must outlive the reading, and freeing the BIO
// closes nothing. The rewind is needed because size_of and read_tail leave the position elsewhere.
Bio region_bio(Region* r) {
    Bio b(BIO_new(region_method()), BIO_free);
    if (b) {
        std::rewind(r->f);
        BIO_set_data(b.get(), r);
    }
    return b;
}

// The signer's certificate when the signature over the content holds.
Cert verified_signer(const Text& file) {
    Cert none(nullptr, X509_free);
    File f = open_file(file);
    if (!f) return none;
    auto tail = read_tail(f.get());
    if (!tail) return none;
    // d2i moves the pointer it is given past what it parsed, hence a separate variable.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(tail->der.data());
    Cms cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(tail->der.size())), CMS_ContentInfo_free);
    if (!cms) return none;
    Region region{f.get(), tail->body};
    Bio content = region_bio(&region);
    if (!content) return none;
    // the signer is judged by who it is (compared below), not by a certificate chain
    int ok = CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY);
    // OpenSSL keeps errors in a per-thread queue; clearing it stops a failed check from showing up
    // in later, unrelated calls.
    ERR_clear_error();
    if (ok != 1) return none;
    STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
    // Exactly one signer is accepted, so there is no question whose certificate is returned. The
    // stack is ours to free, but the certificates in it still belong to cms.
    if (!signers || sk_X509_num(signers) != 1) {
        sk_X509_free(signers);
        return none;
    }
    X509* s = sk_X509_value(signers, 0);
    // The extra reference keeps the certificate alive after cms is freed on return.
    X509_up_ref(s);
    sk_X509_free(signers);
    return Cert(s, X509_free);
}

}  // namespace

bool has_valid_signature(const Text& file) { return verified_signer(file) != nullptr; }

// Compares whole certificates, so a different certificate for the same key does not match. False
// too when the running program has no valid signature itself.
bool signed_like_this_program(const Text& file) {
    Cert theirs = verified_signer(file);
    if (!theirs) return false;
    Cert ours = verified_signer(program_folder() + "/" + program_file_name());
    return ours && X509_cmp(theirs.get(), ours.get()) == 0;
}

bool sign_file(const Text& file, const std::string& key_pem_path, const std::string& cert_pem_path, std::string* err) {
    auto fail = [err](const std::string& why) {
        if (err) *err = why;
        ERR_clear_error();
        return false;
    };
    File f = open_file(file);
    if (!f) return fail("cannot read the file");
    // Looks only at the form of the tail, without verifying it: a file with a broken signature is
    // refused as well.
    if (read_tail(f.get())) return fail("the file is signed already");
    const int64_t size = size_of(f.get());
    if (size < 0) return fail("cannot read the file");
    FILE* kf = std::fopen(key_pem_path.c_str(), "rb");
    FILE* cf = std::fopen(cert_pem_path.c_str(), "rb");
    EVP_PKEY* key = kf ? PEM_read_PrivateKey(kf, nullptr, nullptr, nullptr) : nullptr;
    X509* cert = cf ? PEM_read_X509(cf, nullptr, nullptr, nullptr) : nullptr;
    if (kf) std::fclose(kf);
    if (cf) std::fclose(cf);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_guard(key, EVP_PKEY_free);
    Cert cert_guard(cert, X509_free);
    if (!key || !cert) return fail("cannot read the key or the certificate");
    Region region{f.get(), size};
    Bio content = region_bio(&region);
    if (!content) return fail("signing failed");
    // CMS_DETACHED keeps the content out of the structure, and CMS_BINARY digests the bytes as
    // they are, without line-ending conversion; verified_signer passes the same binary flag.
    Cms cms(CMS_sign(cert, key, nullptr, content.get(), CMS_BINARY | CMS_DETACHED), CMS_ContentInfo_free);
    if (!cms || region.left != 0) return fail("signing failed");
    // Closed before the file is reopened for appending. region still holds the old pointer, so
    // content must not be read after this.
    f.reset();
    unsigned char* der = nullptr;
    // With der null, OpenSSL allocates the buffer itself, which is why OPENSSL_free releases it.
    int n = i2d_CMS_ContentInfo(cms.get(), &der);
    if (n <= 0) return fail("signing failed");
    std::string tail(reinterpret_cast<char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
    // Lowest byte first, as read_tail expects: n = 2000 (0x7D0) is stored as D0 07 00 00.
    for (int i = 0; i < 4; ++i) tail.push_back(static_cast<char>((static_cast<uint32_t>(n) >> (8 * i)) & 0xFF));
    tail.append(magic, 8);
    // Append mode leaves the content bytes just digested untouched.
    std::ofstream out(native_path(file), std::ios::binary | std::ios::app);
    out << tail;
    out.close();
    // Checked after close, so that an error in the final flush counts too.
    if (!out) return fail("cannot write the file");
    return true;
}

}  // namespace rt
