// Replacing a small file (the window state, the desktop registration): a new file, a replaced one,
// and failures before and during the write that must leave the old file whole and no temporary
// file behind.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/atomic_file.h"

namespace corvelle::files {
namespace {

namespace fs = std::filesystem;

// Exits 0 when the replacement failed as it should.
[[noreturn]] void replaceUnderAFileSizeLimit(const fs::path& path) {
  std::signal(SIGXFSZ, SIG_IGN);  // a plain EFBIG from write() instead of the signal
  const rlimit limit{4096, 4096};
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
    std::_Exit(2);
  }
  const auto status = replaceFileAtomically(path, std::string(1 << 20, 'n'));
  std::_Exit(status.ok() ? 1 : 0);
}

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("window-state-atomic-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  static std::string read(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  static void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  fs::path folder_;
};

TEST_F(AtomicFileTest, CreatesANewFileAndLeavesNothingElse) {
  const auto path = folder_ / ".window-state.json";
  ASSERT_TRUE(replaceFileAtomically(path, "{}"));
  EXPECT_EQ(read(path), "{}");
  EXPECT_EQ(names(), std::vector<std::string>{".window-state.json"});
}

TEST_F(AtomicFileTest, ReplacesTheWholeContentAndKeepsThePermissions) {
  const auto path = folder_ / ".window-state.json";
  write(path, std::string(5000, 'o'));
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(replaceFileAtomically(path, "new"));
  EXPECT_EQ(read(path), "new");
  EXPECT_EQ(fs::status(path).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(names(), std::vector<std::string>{".window-state.json"});
}

TEST_F(AtomicFileTest, ReplacesTheFileALinkPointsToAndKeepsTheLink) {
  fs::create_directories(folder_ / "dotfiles");
  const auto real = folder_ / "dotfiles" / "state.json";
  const auto link = folder_ / ".window-state.json";
  write(real, "old");
  fs::create_symlink(real, link);
  ASSERT_TRUE(replaceFileAtomically(link, "new"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read(real), "new");
  EXPECT_EQ(fs::directory_iterator(folder_ / "dotfiles")->path().filename(), "state.json");
}

TEST_F(AtomicFileTest, AFailedRenameLeavesTheTargetAndNoTemporaryFile) {
  // A folder (with something in it) under the file's name cannot be renamed over.
  const auto path = folder_ / ".window-state.json";
  fs::create_directories(path);
  write(path / "keep", "kept");
  const auto status = replaceFileAtomically(path, "new");
  ASSERT_FALSE(status);
  EXPECT_FALSE(status.error().message.empty());
  EXPECT_EQ(read(path / "keep"), "kept");
  EXPECT_EQ(names(), std::vector<std::string>{".window-state.json"});
}

TEST_F(AtomicFileTest, AMissingFolderIsAnError) {
  EXPECT_FALSE(replaceFileAtomically(folder_ / "absent" / ".window-state.json", "{}"));
  EXPECT_TRUE(names().empty());
}

TEST_F(AtomicFileTest, AWriteThatFailsPartWayLeavesTheOldFileWhole) {
  const auto path = folder_ / ".window-state.json";
  const std::string old = "{\n  \"main\": {}\n}";
  write(path, old);
  // In a child process: a file-size limit makes the write stop with EFBIG after 4 KiB, the way a
  // full disk would stop it.
  EXPECT_EXIT(replaceUnderAFileSizeLimit(path), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read(path), old);
  EXPECT_EQ(names(), std::vector<std::string>{".window-state.json"});
}

}  // namespace
}  // namespace corvelle::files
