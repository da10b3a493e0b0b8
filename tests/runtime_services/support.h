// Shared pieces of the service tests: a private temporary folder per test and file helpers.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "runtime/text.h"

namespace svc_test {

namespace fs = std::filesystem;

// A fresh folder under the system temp folder, removed with the fixture.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "rt_services_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }
    // The folder as a program text (GBK).
    rt::Text gdir() const { return rt::gbk(dir.string()); }

    fs::path dir;
};

// A name no resolver can hold (a label over 63 characters): the lookup fails inside the
// resolver, so no query leaves the machine.
inline const std::string unresolvable_host = std::string(70, 'n') + ".example";

inline void put_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace svc_test
