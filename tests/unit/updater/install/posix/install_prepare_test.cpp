// Saving a package when the disk refuses the bytes: the folder goes with the failure. A file-size
// limit makes the write fail on POSIX systems.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <vector>

#include "platform/updater/install/install_prepare.h"
#include "tests/unit/updater/install/install_test_support.h"

namespace corvelle::updater {
namespace {

using testing::ScratchFolder;

// Exits 0 when saving the package failed and took its folder with it.
[[noreturn]] void prepareUnderAFileSizeLimit(const std::filesystem::path& temp) {
  std::signal(SIGXFSZ, SIG_IGN);  // a plain EFBIG from write() instead of the signal
  const rlimit limit{4096, 4096};
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
    std::_Exit(2);
  std::vector<std::uint8_t> package(1 << 20, 0);
  package[0] = 'M', package[1] = 'Z';
  Result<PreparedInstaller> prepared = prepareInstaller(
      package, InstallerRun{.tempParent = temp, .productName = "Corvelle", .version = "1.2.0"},
      systemSecureRandom());
  if (prepared.ok())
    std::_Exit(1);
  std::_Exit(std::filesystem::is_empty(temp) ? 0 : 3);
}

TEST(PrepareInstallerTest, AWriteThatFailsRemovesTheFolder) {
  ScratchFolder temp;
  EXPECT_EXIT(prepareUnderAFileSizeLimit(temp.path()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace corvelle::updater
