// The Windows atomic file replace (MoveFileExW after FlushFileBuffers), under names outside the
// ANSI code page.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/atomic_file.h"

namespace corvelle {
namespace {

namespace fs = std::filesystem;

class Win32AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder name outside every ANSI code page: a backend that used the narrow API fails here.
    folder_ = fs::temp_directory_path() /
              (L"atomic-\u00df\u65e5\u672c-" + std::to_wstring(GetCurrentProcessId()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
      SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    fs::remove_all(folder_);
  }

  static std::string read(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  static void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  std::vector<fs::path> names() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      found.push_back(entry.path().filename());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  fs::path folder_;
};

TEST_F(Win32AtomicFileTest, WritesTheWholeContentAndLeavesNothingElse) {
  struct Case {
    const char* label;
    const char* old;  // nullptr: no file yet
    std::string contents;
  };
  const Case cases[] = {
      {"new file", nullptr, "{\"main\": {}}"},
      {"longer old file", "o", std::string(70000, 'n')},
      {"shorter old file", "a much longer old content than the new one", "{}"},
      {"empty content", "old", ""},
      {"bytes Windows text mode would change", nullptr,
       std::string("a\r\nb\nc\x1a"
                   "d",
                   8)},
  };
  const fs::path name = L"\u00e9tat-\u7a97.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto path = folder_ / name;
    fs::remove(path);
    if (c.old != nullptr) {
      write(path, c.old);
    }
    const auto status = files::replaceFileAtomically(path, c.contents);
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(read(path), c.contents);
    EXPECT_EQ(names(), std::vector<fs::path>{name});
  }
}

TEST_F(Win32AtomicFileTest, ARefusedReplaceKeepsTheTargetAndLeavesNoTemporaryFile) {
  const auto readOnly = folder_ / "read-only.json";
  write(readOnly, "protected");
  ASSERT_TRUE(SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
  const auto folderInTheWay = folder_ / "folder.json";
  fs::create_directories(folderInTheWay);
  write(folderInTheWay / "keep", "kept");

  struct Case {
    const char* label;
    fs::path path;
  };
  const Case cases[] = {
      {"read-only target", readOnly},
      {"a folder under the name", folderInTheWay},
      {"missing folder", folder_ / "absent" / "state.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto status = files::replaceFileAtomically(c.path, "new");
    ASSERT_FALSE(status);
    EXPECT_FALSE(status.error().message.empty());
  }
  EXPECT_EQ(read(readOnly), "protected");
  EXPECT_NE(GetFileAttributesW(readOnly.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(read(folderInTheWay / "keep"), "kept");
  EXPECT_EQ(names(), (std::vector<fs::path>{"folder.json", "read-only.json"}));
}

}  // namespace
}  // namespace corvelle
