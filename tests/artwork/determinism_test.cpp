// The generator must reproduce the committed pictures byte for byte.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "art_files.h"

namespace artwork {
namespace {

namespace fs = std::filesystem;

// Keyed by bare file name, so the two folders can be matched. Other file types and subfolders are
// left out and never count as a difference.
std::map<std::string, Bytes> pictures(const fs::path& dir) {
  std::map<std::string, Bytes> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string ext = e.path().extension().string();
    if (e.is_regular_file() && (ext == ".bmp" || ext == ".jpg" || ext == ".ico"))
      out[e.path().filename().string()] = readAll(e.path());
  }
  return out;
}

// Compares in both directions with non-fatal failures, so one run lists every changed, extra and
// missing picture.
void expectSame(const fs::path& committed, const fs::path& generated) {
  const auto want = pictures(committed);
  const auto got = pictures(generated);
  for (const auto& [name, bytes] : got) {
    const auto it = want.find(name);
    if (it == want.end()) {
      ADD_FAILURE() << name << " is generated but not committed in " << committed;
      continue;
    }
    EXPECT_TRUE(it->second == bytes) << name << " differs from the committed file; run tools/artgen/regenerate.sh";
  }
  for (const auto& [name, bytes] : want)
    if (!got.count(name)) ADD_FAILURE() << name << " is committed but no longer generated";
}

TEST(ArtworkGenerator, ReproducesTheCommittedFiles) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const fs::path tmp = fs::temp_directory_path() / ("artgen-test-" + std::to_string(::getpid()));
  fs::remove_all(tmp);
  fs::create_directories(tmp);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::string command = std::string("'") + ARTGEN_EXE + "' '" + (tmp / "launcher").string() + "' '" +
                              (tmp / "server").string() + "' > '" + (tmp / "log").string() + "' 2>&1";
  const int status = std::system(command.c_str());
  // std::system returns a wait status, and the exit code in it is valid only after a normal exit.
  ASSERT_TRUE(WIFEXITED(status)) << "artgen did not exit normally";
  const int code = WEXITSTATUS(status);
  // Exit code 3 is taken as the missing font, which skips the test instead of failing it.
  if (code == 3) {
    fs::remove_all(tmp);
    GTEST_SKIP() << "the font WenQuanYi Micro Hei (fonts-wqy-microhei) is not installed";
  }
  // A failure here returns before the cleanup, so the log stays readable. Mismatches found by
  // expectSame do not return, and the folder is still removed.
  ASSERT_EQ(code, 0) << "artgen failed; see " << (tmp / "log");
  expectSame(launcherArt(), tmp / "launcher");
  expectSame(serverArt(), tmp / "server");
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace artwork
