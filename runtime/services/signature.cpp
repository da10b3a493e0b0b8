#include "runtime/services/signature.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "runtime/services/shell.h"

namespace rt {
namespace {

constexpr char magic[8] = {'O', 'R', 'V', 'S', 'I', 'G', '0', '1'};

struct Signed {
    std::string content;
    std::string der;
};

std::optional<std::string> slurp(const Text& file) {
    std::ifstream in(native_path(file), std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::optional<Signed> split(const std::string& all) {
    if (all.size() < 12 || std::memcmp(all.data() + all.size() - 8, magic, 8) != 0) return std::nullopt;
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(static_cast<unsigned char>(all[all.size() - 12 + i])) << (8 * i);
    if (n == 0 || n > all.size() - 12) return std::nullopt;
    size_t body = all.size() - 12 - n;
    return Signed{all.substr(0, body), all.substr(body, n)};
}

using Cms = std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// The signer's certificate when the signature over the content holds.
Cert verified_signer(const Text& file) {
    Cert none(nullptr, X509_free);
    auto all = slurp(file);
    if (!all) return none;
    auto parts = split(*all);
    if (!parts) return none;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(parts->der.data());
    Cms cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(parts->der.size())), CMS_ContentInfo_free);
    if (!cms) return none;
    Bio content(BIO_new_mem_buf(parts->content.data(), static_cast<int>(parts->content.size())), BIO_free);
    // the signer is judged by who it is (compared below), not by a certificate chain
    int ok = CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY);
    ERR_clear_error();
    if (ok != 1) return none;
    STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
    if (!signers || sk_X509_num(signers) != 1) {
        sk_X509_free(signers);
        return none;
    }
    X509* s = sk_X509_value(signers, 0);
    X509_up_ref(s);
    sk_X509_free(signers);
    return Cert(s, X509_free);
}

}  // namespace

bool has_valid_signature(const Text& file) { return verified_signer(file) != nullptr; }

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
    auto all = slurp(file);
    if (!all) return fail("cannot read the file");
    if (split(*all)) return fail("the file is signed already");
    FILE* kf = std::fopen(key_pem_path.c_str(), "rb");
    FILE* cf = std::fopen(cert_pem_path.c_str(), "rb");
    EVP_PKEY* key = kf ? PEM_read_PrivateKey(kf, nullptr, nullptr, nullptr) : nullptr;
    X509* cert = cf ? PEM_read_X509(cf, nullptr, nullptr, nullptr) : nullptr;
    if (kf) std::fclose(kf);
    if (cf) std::fclose(cf);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_guard(key, EVP_PKEY_free);
    Cert cert_guard(cert, X509_free);
    if (!key || !cert) return fail("cannot read the key or the certificate");
    Bio content(BIO_new_mem_buf(all->data(), static_cast<int>(all->size())), BIO_free);
    Cms cms(CMS_sign(cert, key, nullptr, content.get(), CMS_BINARY | CMS_DETACHED), CMS_ContentInfo_free);
    if (!cms) return fail("signing failed");
    unsigned char* der = nullptr;
    int n = i2d_CMS_ContentInfo(cms.get(), &der);
    if (n <= 0) return fail("signing failed");
    std::string tail(reinterpret_cast<char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
    for (int i = 0; i < 4; ++i) tail.push_back(static_cast<char>((static_cast<uint32_t>(n) >> (8 * i)) & 0xFF));
    tail.append(magic, 8);
    std::ofstream out(native_path(file), std::ios::binary | std::ios::app);
    out << tail;
    out.close();
    if (!out) return fail("cannot write the file");
    return true;
}

}  // namespace rt
