// The temporary update folder: its name, its mode, refused names, and its removal unless kept.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/updater/install/install_temp_folder.h"
#include "tests/unit/updater/install/install_test_support.h"

namespace corvelle::updater {
namespace {

using testing::ScratchFolder;

// Always the same bytes: two folders made with it collide.
class FixedRandom final : public SecureRandom {
 public:
  Status fill(std::span<std::uint8_t> out) override {
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = static_cast<std::uint8_t>(i * 7);
    return Status::success();
  }
};

TEST(UpdateTempFolderTest, IsANewFolderNamedAfterProductAndVersion) {
  struct Case {
    std::string name;
    std::string version;
    std::string pattern;
  };
  for (const Case& c : std::vector<Case>{
           {"Corvelle", "1.4.0-beta.2+7", R"(Corvelle-1\.4\.0-beta\.2\+7-updater-[A-Za-z0-9]{6})"},
           // Written as its text, not as its bytes read in some narrow code page.
           {"Corvell\u00e9 \u65e5\u672c", "1.0.0",
            "Corvell\u00e9 \u65e5\u672c-1\\.0\\.0-updater-[A-Za-z0-9]{6}"},
       }) {
    ScratchFolder parent;
    Result<UpdateTempFolder> folder =
        createUpdateTempFolder(parent.path(), c.name, c.version, systemSecureRandom());
    ASSERT_TRUE(folder.ok()) << folder.error().message;
    EXPECT_EQ(folder->path().parent_path(), parent.path());
    EXPECT_TRUE(std::filesystem::is_directory(folder->path()));
    const std::vector<std::string> tree = parent.tree();
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_TRUE(std::regex_match(tree[0], std::regex(c.pattern))) << tree[0];
  }
}

TEST(UpdateTempFolderTest, IsPrivateToTheUser) {
  ScratchFolder parent;
  Result<UpdateTempFolder> folder =
      createUpdateTempFolder(parent.path(), "Corvelle", "1.0.0", systemSecureRandom());
  ASSERT_TRUE(folder.ok()) << folder.error().message;
  struct stat info {};
  ASSERT_EQ(::stat(folder->path().string().c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST(UpdateTempFolderTest, RemovedWithItsContentsUnlessKept) {
  ScratchFolder parent;
  std::filesystem::path removedPath;
  {
    Result<UpdateTempFolder> folder =
        createUpdateTempFolder(parent.path(), "Corvelle", "1.0.0", systemSecureRandom());
    ASSERT_TRUE(folder.ok()) << folder.error().message;
    removedPath = folder->path();
    std::filesystem::create_directory(removedPath / "sub");
    std::ofstream(removedPath / "sub" / "installer.exe") << "MZ";
    UpdateTempFolder moved = std::move(*folder);  // ownership moves; only the last owner removes
    EXPECT_TRUE(std::filesystem::exists(removedPath));
  }
  EXPECT_FALSE(std::filesystem::exists(removedPath));

  std::filesystem::path keptPath;
  {
    Result<UpdateTempFolder> folder =
        createUpdateTempFolder(parent.path(), "Corvelle", "1.0.0", systemSecureRandom());
    ASSERT_TRUE(folder.ok()) << folder.error().message;
    keptPath = folder->path();
    folder->keep();
  }
  EXPECT_TRUE(std::filesystem::is_directory(keptPath));
}

TEST(UpdateTempFolderTest, ALinkInsideIsRemovedItselfNotWhatItPointsAt) {
  ScratchFolder parent;
  std::ofstream(parent.path() / "outside.txt") << "keep me";
  {
    Result<UpdateTempFolder> folder =
        createUpdateTempFolder(parent.path(), "Corvelle", "1.0.0", systemSecureRandom());
    ASSERT_TRUE(folder.ok()) << folder.error().message;
    std::filesystem::create_symlink(parent.path() / "outside.txt", folder->path() / "link");
  }
  EXPECT_EQ(parent.tree(), std::vector<std::string>{"outside.txt"});
  EXPECT_EQ(testing::readFile(parent.path() / "outside.txt"), "keep me");
}

TEST(UpdateTempFolderTest, AnExistingNameIsNotReused) {
  ScratchFolder parent;
  FixedRandom random;
  Result<UpdateTempFolder> first =
      createUpdateTempFolder(parent.path(), "Corvelle", "1.0.0", random);
  ASSERT_TRUE(first.ok()) << first.error().message;
  std::ofstream(first->path() / "mine") << "x";
  Result<UpdateTempFolder> second =
      createUpdateTempFolder(parent.path(), "Corvelle", "1.0.0", random);
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(std::filesystem::exists(first->path() / "mine"));
}

TEST(UpdateTempFolderTest, ALinkPlantedAtTheNameIsNotReused) {
  ScratchFolder parent;
  FixedRandom random;
  Result<UpdateTempFolder> first =
      createUpdateTempFolder(parent.path(), "Corvelle", "1.0.0", random);
  ASSERT_TRUE(first.ok()) << first.error().message;
  std::filesystem::path target = first->path();
  first->keep();
  std::filesystem::rename(target, parent.path() / "elsewhere");
  std::filesystem::create_directory_symlink(parent.path() / "elsewhere", target);
  EXPECT_FALSE(createUpdateTempFolder(parent.path(), "Corvelle", "1.0.0", random).ok());
}

TEST(UpdateTempFolderTest, RefusesNamesThatLeaveTheParentOrAreEmpty) {
  ScratchFolder parent;
  struct Case {
    std::string name;
    std::string version;
  };
  for (const Case& c : std::vector<Case>{{"Corvelle", "../../x"},
                                         {"Corvelle", "1.0/../../x"},
                                         {"Corvelle", "1.0\\..\\x"},
                                         {"Corvelle", "C:"},
                                         {"Corvelle", std::string("1.0\0x", 5)},
                                         {"Corvelle", "1.0\n"},
                                         {"Corvelle", ""},
                                         {"", "1.0.0"},
                                         {"/tmp/x", "1.0.0"}}) {
    Result<UpdateTempFolder> folder =
        createUpdateTempFolder(parent.path(), c.name, c.version, systemSecureRandom());
    EXPECT_FALSE(folder.ok()) << c.name << " " << c.version;
  }
  EXPECT_TRUE(parent.tree().empty());
}

TEST(UpdateTempFolderTest, MissingParentIsAnError) {
  ScratchFolder parent;
  EXPECT_FALSE(
      createUpdateTempFolder(parent.path() / "gone", "Corvelle", "1.0.0", systemSecureRandom())
          .ok());
}

TEST(InstallerFileNameTest, NamesTheSavedPackage) {
  EXPECT_EQ(installerFileName("Corvelle", "1.2.0", InstallerKind::Nsis),
            "Corvelle-1.2.0-installer.exe");
  EXPECT_EQ(installerFileName("Corvelle", "2.0.0-rc.1", InstallerKind::Msi),
            "Corvelle-2.0.0-rc.1-installer.msi");
}

}  // namespace
}  // namespace corvelle::updater
