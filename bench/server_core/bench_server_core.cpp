// Prints MB/s of the digest and the field cipher next to OpenSSL on the same
// bytes, and whether each reaches half of OpenSSL's speed.
#include <openssl/md5.h>
#include <openssl/rc4.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include "field_cipher.h"
#include "md5.h"

namespace {

using quelmont::ByteBlock;

// MD5() and RC4() are the plain block functions; OpenSSL 3 only marks them
// deprecated in favour of EVP.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void openssl_md5(const ByteBlock& data, unsigned char* out) {
    MD5(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
}
void openssl_rc4(ByteBlock& data, std::string_view key) {
    // The key schedule is rebuilt on every call, so the measured time includes set-up, just as the
    // FieldKeystream run constructs its stream inside the timed lambda.
    RC4_KEY k;
    RC4_set_key(&k, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(key.data()));
    auto* p = reinterpret_cast<unsigned char*>(data.data());
    // Input and output are the same buffer, so the caller's bytes are overwritten.
    RC4(&k, data.size(), p, p);
}
#pragma GCC diagnostic pop

// Each timed lambda except the encrypt_to_hex one folds a result into this; volatile accesses must
// be carried out, which keeps the optimiser from dropping the work being timed.
volatile unsigned sink;

// Best of several runs, in MB/s (10^6 bytes) of `bytes` per run.
double throughput(std::size_t bytes, const std::function<void()>& run, int rounds = 7) {
    // Larger than any real run time, so the first round replaces it.
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        run();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::min(best, s);
    }
    // For example, 64 MiB is 67108864 bytes; a best run of 0.1 s gives 67.108864 / 0.1, about
    // 671.1 MB/s.
    return static_cast<double>(bytes) / 1e6 / best;
}

// The fixed seed gives the same bytes on every run of the program, so results can be compared.
// With no_zero set, each 0 becomes 1 and the length stays n.
ByteBlock random_bytes(std::size_t n, bool no_zero) {
    std::mt19937_64 rng(20240611);
    ByteBlock b(n, '\0');
    for (auto& c : b) {
        auto v = static_cast<unsigned char>(rng());
        if (no_zero && v == 0) v = 1;
        c = static_cast<char>(v);
    }
    return b;
}

void row(const char* what, double mbs) { std::printf("  %-36s %9.1f MB/s\n", what, mbs); }

void verdict(const char* what, double ours, double theirs, const char* against) {
    // The target is tested on the unrounded ratio: 0.497 prints as 0.50x yet counts as "not met".
    const double ratio = ours / theirs;
    std::printf("  %-14s %.2fx %-12s target >= 0.50x: %s\n", what, ratio, against,
                ratio >= 0.5 ? "met" : "not met");
}

}  // namespace

int main() {
    const std::string key = "bench-key-13b";  // any key: speed does not depend on it
    const std::size_t big = std::size_t{64} << 20;
    const std::size_t text_size = std::size_t{8} << 20;

    ByteBlock data = random_bytes(big, false);

    unsigned char digest[16];
    const double md5_ours = throughput(big, [&] { sink = sink + quelmont::md5_hex_of_bytes(data)[0]; });
    const double md5_ossl = throughput(big, [&] { openssl_md5(data, digest); sink = sink + digest[0]; });

    const double ks_ours = throughput(big, [&] {
        quelmont::FieldKeystream stream(key);
        stream.apply(data);
        sink = sink + static_cast<unsigned char>(data[big / 2]);
    });
    // Each round encrypts what the previous one left in data. That is fine for timing, since RC4
    // does the same work per byte whatever the content.
    const double rc4_ossl = throughput(big, [&] {
        openssl_rc4(data, key);
        sink = sink + static_cast<unsigned char>(data[big / 2]);
    });

    const ByteBlock text = random_bytes(text_size, true);
    quelmont::Text hex;
    const double enc_core = throughput(text_size, [&] {
        sink = sink + static_cast<unsigned>(quelmont::cipher_encrypt_core(text, key).size());
    }, 3);
    // Keeps its result in hex because the decrypt run below takes it as input, so this must run
    // first.
    const double enc_hex = throughput(text_size, [&] { hex = quelmont::encrypt_to_hex(text, key); }, 3);
    // The rate counts plain text bytes, not hex digits, so it compares directly with the two
    // encrypt rows.
    const double dec_hex = throughput(text_size, [&] {
        sink = sink + static_cast<unsigned>(quelmont::decrypt_from_hex(hex, key).size());
    }, 3);

    std::printf("MD5 over %zu MiB\n", big >> 20);
    row("Md5Hasher (md5_hex_of_bytes)", md5_ours);
    row("OpenSSL MD5()", md5_ossl);
    std::printf("Field cipher over %zu MiB of bytes, set-up included\n", big >> 20);
    row("FieldKeystream::apply", ks_ours);
    row("OpenSSL RC4()", rc4_ossl);
    std::printf("Field cipher with hex text, %zu MiB of plain text\n", text_size >> 20);
    row("cipher_encrypt_core (digits and \",\")", enc_core);
    row("encrypt_to_hex", enc_hex);
    row("decrypt_from_hex", dec_hex);
    std::printf("Ratios\n");
    verdict("MD5", md5_ours, md5_ossl, "of MD5()");
    verdict("cipher core", ks_ours, rc4_ossl, "of RC4()");
    std::printf("  %-14s %.2fx of RC4()  (hex formatting included, no target)\n", "encrypt_to_hex",
                enc_hex / rc4_ossl);
    // A missed target shows only in the printed text; the exit status stays 0.
    return 0;
}
