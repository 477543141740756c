// Replacing a small file (the window state, the desktop registration): a new file, a replaced one,
// and failures before and during the write that must leave the old file whole and no temporary
// file behind.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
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

// A process id that no process has: one of a child that has been waited for.
pid_t endedProcess() {
  const pid_t child = ::fork();
  if (child == 0) {
    std::_Exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST_F(AtomicFileTest, LeftoversOfAKilledReplacementGoAndNothingElseDoes) {
  const auto program = folder_ / "corvelle";
  write(program, "program");
  const std::string dead = std::to_string(endedProcess());
  const std::string alive = std::to_string(::getpid());
  const std::string tag = "0123456789abcdef";
  const struct {
    std::string name;
    bool goes;
  } cases[] = {
      {".corvelle.tmp-" + dead + "-" + tag, true},
      {".corvelle.tmp-" + alive + "-" + tag, false},           // its process may be writing it
      {".corvelle.tmp-" + dead + "-0123456789ABCDEF", false},  // not a name this module makes
      {".corvelle.tmp-" + dead + "-" + tag + "0", false},
      {".corvelle.tmp--" + tag, false},
      {".other.tmp-" + dead + "-" + tag, false},
      {"corvelle.tmp-" + dead + "-" + tag, false},
  };
  for (const auto& c : cases) {
    write(folder_ / c.name, "left over");
  }
  // A link under a leftover's name is not followed, and stays with what it points to.
  fs::create_directories(folder_ / "elsewhere");
  write(folder_ / "elsewhere" / "precious", "kept");
  const std::string linkName = ".corvelle.tmp-" + dead + "-fedcba9876543210";
  fs::create_symlink(folder_ / "elsewhere" / "precious", folder_ / linkName);
  // A folder under such a name stays too.
  fs::create_directories(folder_ / (".corvelle.tmp-" + dead + "-aaaaaaaaaaaaaaaa"));

  EXPECT_EQ(removeStaleTemporaries(program), 1u);
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(folder_ / c.name), !c.goes) << c.name;
  }
  EXPECT_TRUE(fs::is_symlink(folder_ / linkName));
  EXPECT_EQ(read(folder_ / "elsewhere" / "precious"), "kept");
  EXPECT_TRUE(fs::is_directory(folder_ / (".corvelle.tmp-" + dead + "-aaaaaaaaaaaaaaaa")));
  EXPECT_EQ(read(program), "program");
  EXPECT_EQ(removeStaleTemporaries(folder_ / "missing-folder" / "corvelle"), 0u);
}

}  // namespace
}  // namespace corvelle::files
