// Starting a downloaded installer: the order of clean-up, start and end, the command line for
// each kind of package, and what stays on disk afterwards.
#include "platform/updater/install/install_run.h"

#include <gtest/gtest.h>

#include "tests/unit/updater/install/install_test_support.h"

namespace corvelle::updater {
namespace {

using testing::bytesOf;
using testing::makeZip;
using testing::readFile;
using testing::ScratchFolder;
using testing::ZipEntry;

class RecordingLauncher final : public InstallerLauncher {
 public:
  explicit RecordingLauncher(std::vector<std::string>& log) : log_(log) {}
  Status launch(const InstallCommand& command) override {
    log_.push_back("launch");
    commands.push_back(command);
    return failure ? Status(*failure) : Status::success();
  }
  void endProcess(int status) override { log_.push_back("end " + std::to_string(status)); }

  std::optional<Error> failure;
  std::vector<InstallCommand> commands;

 private:
  std::vector<std::string>& log_;
};

class InstallRunTest : public ::testing::Test {
 protected:
  InstallerRun run(std::vector<std::string> forwarded = {}) {
    InstallerRun settings;
    settings.tempParent = temp_.path();
    settings.productName = "Corvelle";
    settings.version = "0.2.0";
    settings.forwardedArguments = std::move(forwarded);
    settings.systemRoot = "C:\\Windows";
    settings.exitCleanup = [this] { log_.push_back("cleanup"); };
    return settings;
  }

  ScratchFolder temp_;
  std::vector<std::string> log_;
  RecordingLauncher launcher_{log_};
};

TEST_F(InstallRunTest, AnInstallerStartsAfterTheCleanUpAndTheProgramEndsLeavingItsFolder) {
  ASSERT_TRUE(
      installWithInstaller(bytesOf("MZ!"), run({"/x"}), systemSecureRandom(), launcher_).ok());
  EXPECT_EQ(log_, (std::vector<std::string>{"cleanup", "launch", "end 0"}));
  ASSERT_EQ(launcher_.commands.size(), 1u);
  const auto tree = temp_.tree();
  ASSERT_EQ(tree.size(), 2u);
  const auto installer = temp_.path() / testing::pathOf(tree[1]);
  EXPECT_TRUE(tree[0].starts_with("Corvelle-0.2.0-updater-")) << tree[0];
  EXPECT_EQ(installer.filename(), "Corvelle-0.2.0-installer.exe");
  EXPECT_EQ(readFile(installer), "MZ!");
  EXPECT_EQ(launcher_.commands[0].file, installer.string());
  // The slash of a forwarded argument forces quotes.
  EXPECT_EQ(launcher_.commands[0].parameters, "/P /UPDATE /R /ARGS \"/x\"");
}

TEST_F(InstallRunTest, AWindowsInstallerPackageStartsThroughMsiexecFromTheSystemFolder) {
  const std::string package = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "msi";
  ASSERT_TRUE(installWithInstaller(bytesOf(package), run(), systemSecureRandom(), launcher_).ok());
  ASSERT_EQ(launcher_.commands.size(), 1u);
  const auto installer = temp_.path() / testing::pathOf(temp_.tree()[1]);
  EXPECT_EQ(launcher_.commands[0].file, "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(launcher_.commands[0].parameters,
            "/i " + installer.string() +
                " /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
}

TEST_F(InstallRunTest, AnArchiveStartsItsTopLevelInstaller) {
  const auto archive = makeZip(
      {ZipEntry{"readme.txt", "r", {}}, ZipEntry{"Corvelle_0.2.0_x64-setup.exe", "MZ-zip", {}}});
  ASSERT_TRUE(installWithInstaller(archive, run(), systemSecureRandom(), launcher_).ok());
  ASSERT_EQ(launcher_.commands.size(), 1u);
  EXPECT_TRUE(launcher_.commands[0].file.ends_with("Corvelle_0.2.0_x64-setup.exe"));
  EXPECT_EQ(launcher_.commands[0].parameters, "/P /UPDATE /R /ARGS");
}

TEST_F(InstallRunTest, AStartThatFailsRemovesTheFolderAfterTheCleanUpHasRun) {
  launcher_.failure = Error{"The system cannot find the file specified. (2)"};
  auto status = installWithInstaller(bytesOf("MZ!"), run(), systemSecureRandom(), launcher_);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "The system cannot find the file specified. (2)");
  EXPECT_EQ(log_, (std::vector<std::string>{"cleanup", "launch"}));
  EXPECT_TRUE(temp_.tree().empty());
}

TEST_F(InstallRunTest, APackageThatIsNoInstallerTouchesNothing) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> package;
    std::string error;
  } cases[] = {
      {"one byte", bytesOf("M"), "invalid updater binary format"},
      {"an executable of another system",
       bytesOf("\x7F"
               "ELF"),
       "invalid updater binary format"},
      {"an archive with its installer in a subfolder",
       makeZip({ZipEntry{"bin/setup.exe", "MZ", {}}}),
       "binary for the current target not found in the archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    auto status = installWithInstaller(c.package, run(), systemSecureRandom(), launcher_);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, c.error);
    EXPECT_TRUE(log_.empty());
    EXPECT_TRUE(temp_.tree().empty());
  }
}

}  // namespace
}  // namespace corvelle::updater
