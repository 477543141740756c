// The program's own path as Windows reports it: the running file, whole and absolute.
#include "platform/process/program_path.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace corvelle {
namespace {

namespace fs = std::filesystem;

TEST(Win32ProgramPath, NamesThisRunningTestProgram) {
  const auto path = programPath();
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_TRUE(path->is_absolute());
  EXPECT_TRUE(fs::is_regular_file(*path));
  EXPECT_EQ(path->filename(), fs::path(L"win32_process_tests.exe"));
}

}  // namespace
}  // namespace corvelle
