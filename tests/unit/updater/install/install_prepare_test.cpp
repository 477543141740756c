// Turning a verified package into an installer file: each kind of package, and every failure
// leaving nothing behind in the temporary folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/updater/install/install_prepare.h"
#include "tests/unit/updater/install/install_test_support.h"

namespace corvelle::updater {
namespace {

using testing::bytesOf;
using testing::makeZip;
using testing::readFile;
using testing::ScratchFolder;
using testing::ZipEntry;

const std::string kCompoundFile = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

InstallerRun requestIn(const ScratchFolder& temp, UnpackLimits limits = {}) {
  return InstallerRun{
      .tempParent = temp.path(), .productName = "Corvelle", .version = "1.2.0", .limits = limits};
}

TEST(PrepareInstallerTest, APackageThatIsAnInstallerIsSavedUnderItsFixedName) {
  struct Case {
    std::string package;
    std::string fileName;
    InstallerKind kind;
  };
  for (const Case& c : std::vector<Case>{
           {"MZ!", "Corvelle-1.2.0-installer.exe", InstallerKind::Nsis},
           {kCompoundFile + "rest", "Corvelle-1.2.0-installer.msi", InstallerKind::Msi}}) {
    ScratchFolder temp;
    Result<PreparedInstaller> prepared =
        prepareInstaller(bytesOf(c.package), requestIn(temp), systemSecureRandom());
    ASSERT_TRUE(prepared.ok()) << prepared.error().message;
    EXPECT_EQ(prepared->kind, c.kind);
    EXPECT_EQ(prepared->file, prepared->folder.path() / c.fileName);
    EXPECT_EQ(prepared->folder.path().parent_path(), temp.path());
    EXPECT_EQ(readFile(prepared->file), c.package);
  }
}

TEST(PrepareInstallerTest, AZipPackageGivesItsTopLevelInstaller) {
  ScratchFolder temp;
  std::vector<ZipEntry> entries{{"notes.txt", "n", {}},
                                {"Corvelle_1.2.0_x64-setup.exe", "MZ-from-zip", {}}};
  Result<PreparedInstaller> prepared =
      prepareInstaller(makeZip(entries), requestIn(temp), systemSecureRandom());
  ASSERT_TRUE(prepared.ok()) << prepared.error().message;
  EXPECT_EQ(prepared->kind, InstallerKind::Nsis);
  EXPECT_EQ(prepared->file, prepared->folder.path() / "Corvelle_1.2.0_x64-setup.exe");
  EXPECT_EQ(readFile(prepared->file), "MZ-from-zip");

  // Kept, the folder outlives its owner for the installer that runs from it.
  std::filesystem::path folder = prepared->folder.path();
  prepared->folder.keep();
  prepared = Error{"dropped"};
  EXPECT_TRUE(std::filesystem::exists(folder / "Corvelle_1.2.0_x64-setup.exe"));
}

TEST(PrepareInstallerTest, EveryFailureLeavesTheTemporaryFolderEmpty) {
  struct Case {
    std::string label;
    std::vector<std::uint8_t> package;
    std::string error;  // empty: any error text
    UnpackLimits limits;
  };
  std::vector<std::uint8_t> zip = makeZip({{"a.exe", std::string(2000, 'z'), {}}});
  std::vector<std::uint8_t> cutZip(zip.begin(), zip.end() - 30);
  for (const Case& c : std::vector<Case>{
           {"one_byte", {0x4D}, "invalid updater binary format", {}},
           {"empty", {}, "invalid updater binary format", {}},
           {"cut_compound_file",
            bytesOf(kCompoundFile.substr(0, 7)),
            "invalid updater binary format",
            {}},
           {"installer_in_subfolder",
            makeZip({{"bin/setup.exe", "MZ", {}}}),
            "binary for the current target not found in the archive",
            {}},
           {"uppercase_extension",
            makeZip({{"Setup.EXE", "MZ", {}}}),
            "binary for the current target not found in the archive",
            {}},
           {"escaping_entry",
            makeZip({{"setup.exe", "MZ", {}}, {"../evil.exe", "MZ", {}}}),
            "",
            {}},
           {"link_entry", makeZip({{"setup.exe", "MZ", {}}, {"l", "/etc", 0120777}}), "", {}},
           {"over_size_cap", zip, "", UnpackLimits{1000, 10}},
           {"unreadable_zip", cutZip, "", {}},
       }) {
    ScratchFolder temp;
    Result<PreparedInstaller> prepared =
        prepareInstaller(c.package, requestIn(temp, c.limits), systemSecureRandom());
    ASSERT_FALSE(prepared.ok()) << c.label;
    if (!c.error.empty()) {
      EXPECT_EQ(prepared.error().message, c.error) << c.label;
    }
    EXPECT_TRUE(temp.tree().empty()) << c.label;
    EXPECT_FALSE(std::filesystem::exists(temp.path().parent_path() / "evil.exe")) << c.label;
  }
}

TEST(PrepareInstallerTest, AFolderThatCannotBeCreatedIsAnError) {
  ScratchFolder temp;
  InstallerRun request{
      .tempParent = temp.path() / "missing", .productName = "Corvelle", .version = "1.2.0"};
  EXPECT_FALSE(prepareInstaller(bytesOf("MZ"), request, systemSecureRandom()).ok());
  EXPECT_TRUE(temp.tree().empty());
}

}  // namespace
}  // namespace corvelle::updater
