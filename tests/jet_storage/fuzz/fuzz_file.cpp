// libFuzzer target over the page and row parsers: the input is a whole .mdb
// file, opened, scanned, looked up and verified.
//
// Build and run (clang):
//   cmake -S . -B build-fuzz -G Ninja -DBUILD_GUI=OFF -DBUILD_FUZZERS=ON \
//         -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
//   ninja -C build-fuzz jet_storage_fuzz
//   mkdir -p corpus && cp ../shared/fixtures/mdb/*.mdb corpus/
//   build-fuzz/tests/jet_storage/fuzz/jet_storage_fuzz -max_len=600000 -timeout=10 corpus
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "jet/engine.h"

namespace {

std::string scratch_file() {
    namespace fs = std::filesystem;
    fs::path dir = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    return (dir / ("jet_storage_fuzz_" + std::to_string(::getpid()) + ".mdb")).string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = scratch_file();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    std::error_code ec;
    std::filesystem::remove(path + "-journal", ec);

    std::string err;
    jet::OpenOptions o;
    o.sync = false;
    auto db = jet::Database::open(path, u"", o, &err);
    if (!db) return 0;
    for (const auto& name : db->table_names()) {
        jet::Table* t = db->table(name);
        if (!t) continue;
        std::vector<std::pair<jet::RowId, jet::Row>> rows;
        t->scan(
            [&](jet::RowId id, const jet::Row& r) {
                if (rows.size() < 20) rows.emplace_back(id, r);
                return true;
            },
            &err);
        for (auto& [id, r] : rows) {
            jet::Row back;
            t->read(id, &back, &err);
            for (size_t c = 0; c < r.size(); ++c) t->find_equal(static_cast<int>(c), r[c], &err);
        }
    }
    db.reset();
    jet::verify_file_report(path, u"");
    return 0;
}
