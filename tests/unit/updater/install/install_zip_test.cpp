// Unpacking a release archive: entry names that would leave the folder, links, the size and count
// caps, and which installer is taken from the unpacked top level.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/updater/install/install_zip.h"
#include "tests/unit/updater/install/install_test_support.h"

namespace corvelle::updater {
namespace {

using testing::makeZip;
using testing::readFile;
using testing::ScratchFolder;
using testing::ZipEntry;

constexpr std::uint32_t kLinkMode = 0120777;
constexpr std::uint32_t kFifoMode = 0010644;
constexpr std::uint32_t kFileMode = 0100755;

TEST(EntryNameTest, SplitsPlainRelativeNames) {
  Result<EntryPath> file = parseEntryName("a/b/setup.exe");
  ASSERT_TRUE(file.ok()) << file.error().message;
  EXPECT_EQ(file->components, (std::vector<std::string>{"a", "b", "setup.exe"}));
  EXPECT_FALSE(file->isFolder);

  Result<EntryPath> folder = parseEntryName("a/b/");
  ASSERT_TRUE(folder.ok()) << folder.error().message;
  EXPECT_EQ(folder->components, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(folder->isFolder);

  EXPECT_TRUE(parseEntryName("..setup.exe").ok());  // dots inside a name are only a name
  EXPECT_TRUE(parseEntryName("a/.x").ok());
  EXPECT_TRUE(parseEntryName("console.exe").ok());  // only the exact device names are refused
  EXPECT_TRUE(parseEntryName("COM10").ok());
}

TEST(EntryNameTest, RefusesEveryWayOut) {
  for (const char* name :
       {"",           "/",          "/etc/passwd", "//server/share/x", "../x.exe", "a/../../x.exe",
        "a/..",       "..",         ".",           "./x.exe",          "a//b",     "C:x.exe",
        "C:/x.exe",   "c:\\x.exe",  "..\\x.exe",   "a\\..\\..\\x.exe", "\\x.exe",  "x.exe:stream",
        "a/\x01.exe", "setup.exe.", "setup.exe ",  "a.../b",           "con",      "NUL.txt",
        "a/Com1.exe", "lpt9",       "CONIN$",      "aux .txt",         "a|b",      "a?.exe",
        "a*.exe",     "<x>",        "\"q\""}) {
    EXPECT_FALSE(parseEntryName(name).ok()) << name;
  }
}

TEST(UnpackZipTest, WritesFilesAndFoldersWithTheirContents) {
  ScratchFolder folder;
  std::vector<ZipEntry> entries{{"setup.exe", "MZ installer", {}},
                                {"docs/", "", {}},
                                {"docs/readme.txt", "read me", {}},
                                {"deep/er/data.bin", std::string(100000, 'd'), kFileMode},
                                {"empty.txt", "", {}}};
  ASSERT_TRUE(unpackZip(makeZip(entries), folder.path()).ok());
  EXPECT_EQ(folder.tree(), (std::vector<std::string>{"deep", "deep/er", "deep/er/data.bin", "docs",
                                                     "docs/readme.txt", "empty.txt", "setup.exe"}));
  EXPECT_EQ(readFile(folder.path() / "setup.exe"), "MZ installer");
  EXPECT_EQ(readFile(folder.path() / "docs/readme.txt"), "read me");
  EXPECT_EQ(readFile(folder.path() / "deep/er/data.bin"), std::string(100000, 'd'));
}

TEST(UnpackZipTest, NamesOutsideAsciiAreWrittenAsTheirText) {
  ScratchFolder folder;
  const std::string installer = "Corvelle Setup \u00fc \u65e5\u672c.exe";
  std::vector<ZipEntry> entries{{"donn\u00e9es/notes \u00df.txt", "n", {}}, {installer, "MZ", {}}};
  ASSERT_TRUE(unpackZip(makeZip(entries), folder.path()).ok());
  EXPECT_EQ(folder.tree(),
            (std::vector<std::string>{installer, "donn\u00e9es", "donn\u00e9es/notes \u00df.txt"}));
  Result<InstallerFile> picked = pickInstaller(folder.path());
  ASSERT_TRUE(picked.ok()) << picked.error().message;
  EXPECT_EQ(testing::utf8Of(picked->path.filename()), installer);
  EXPECT_EQ(readFile(picked->path), "MZ");
}

TEST(UnpackZipTest, EscapingEntriesAreRefusedAndNothingLandsOutside) {
  for (const char* name : {"../escaped.exe", "sub/../../escaped.exe", "/tmp/escaped.exe",
                           "..\\escaped.exe", "C:escaped.exe"}) {
    ScratchFolder root;
    std::filesystem::path folder = root.path() / "unpack";
    std::filesystem::create_directory(folder);
    std::vector<ZipEntry> entries{
        {"first.txt", "ok", {}}, {name, "MZ", {}}, {"after.exe", "MZ", {}}};
    Status unpacked = unpackZip(makeZip(entries), folder);
    EXPECT_FALSE(unpacked.ok()) << name;
    // Entries before the bad one may be there; the bad one and everything after it are not.
    EXPECT_EQ(root.tree(), (std::vector<std::string>{"unpack", "unpack/first.txt"})) << name;
    EXPECT_FALSE(std::filesystem::exists("/tmp/escaped.exe"));
  }
}

TEST(UnpackZipTest, LinkAndSpecialEntriesAreRefusedAndNeverFollowed) {
  ScratchFolder root;
  std::filesystem::path folder = root.path() / "unpack";
  std::filesystem::path outside = root.path() / "outside";
  std::filesystem::create_directory(folder);
  std::filesystem::create_directory(outside);
  // A link to the outside folder, then a file written "through" it.
  std::vector<ZipEntry> linkThenWrite{{"out", outside.string(), kLinkMode},
                                      {"out/planted.exe", "MZ", {}}};
  Status unpacked = unpackZip(makeZip(linkThenWrite), folder);
  ASSERT_FALSE(unpacked.ok());
  EXPECT_NE(unpacked.error().message.find("link"), std::string::npos) << unpacked.error().message;
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  EXPECT_TRUE(std::filesystem::is_empty(folder));

  std::vector<ZipEntry> fifo{{"pipe", "", kFifoMode}};
  EXPECT_FALSE(unpackZip(makeZip(fifo), folder).ok());
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST(UnpackZipTest, CapsTotalSizeAndEntryCount) {
  std::vector<ZipEntry> twoFiles{{"a.bin", std::string(600, 'a'), {}},
                                 {"b.bin", std::string(600, 'b'), {}}};
  std::vector<std::uint8_t> archive = makeZip(twoFiles);
  {
    ScratchFolder folder;
    EXPECT_TRUE(unpackZip(archive, folder.path(), UnpackLimits{1200, 2}).ok());
  }
  {
    ScratchFolder folder;  // the sum counts, not each entry alone
    EXPECT_FALSE(unpackZip(archive, folder.path(), UnpackLimits{1199, 2}).ok());
  }
  {
    ScratchFolder folder;
    EXPECT_FALSE(unpackZip(archive, folder.path(), UnpackLimits{1 << 20, 1}).ok());
    EXPECT_TRUE(folder.tree().empty());  // the count is judged before anything is written
  }
  {
    // A highly compressible entry: small archive, large output.
    std::vector<ZipEntry> bomb{{"zeros", std::string(4 << 20, '\0'), {}}};
    std::vector<std::uint8_t> small = makeZip(bomb);
    ASSERT_LT(small.size(), 64u * 1024);
    ScratchFolder folder;
    EXPECT_FALSE(unpackZip(small, folder.path(), UnpackLimits{1 << 20, 10}).ok());
  }
}

TEST(UnpackZipTest, AFileWhereAFolderIsNeededIsAnError) {
  ScratchFolder folder;
  std::vector<ZipEntry> entries{{"a", "file", {}}, {"a/b.exe", "MZ", {}}};
  EXPECT_FALSE(unpackZip(makeZip(entries), folder.path()).ok());
  EXPECT_EQ(readFile(folder.path() / "a"), "file");
}

TEST(UnpackZipTest, UnreadableArchivesAreErrors) {
  ScratchFolder folder;
  std::vector<std::uint8_t> archive = makeZip({{"setup.exe", std::string(5000, 'x'), {}}});
  std::vector<std::uint8_t> cut(archive.begin(),
                                archive.begin() + static_cast<long>(archive.size() / 2));
  std::vector<std::uint8_t> garbage{0x50, 0x4B, 0x03, 0x04, 1, 2, 3};
  for (const auto* bytes : {&cut, &garbage}) {
    EXPECT_FALSE(unpackZip(*bytes, folder.path()).ok());
  }
  EXPECT_TRUE(folder.tree().empty());
}

struct PickCase {
  std::string label;
  std::vector<ZipEntry> entries;
  std::optional<std::string> picked;  // nullopt: no installer
  InstallerKind kind = InstallerKind::Nsis;
};

class PickInstallerTest : public ::testing::TestWithParam<PickCase> {};

TEST_P(PickInstallerTest, TakesTheFirstTopLevelExeOrMsi) {
  const PickCase& c = GetParam();
  ScratchFolder folder;
  ASSERT_TRUE(unpackZip(makeZip(c.entries), folder.path()).ok());
  Result<InstallerFile> picked = pickInstaller(folder.path());
  if (!c.picked) {
    ASSERT_FALSE(picked.ok()) << picked->path;
    EXPECT_EQ(picked.error().message, "binary for the current target not found in the archive");
    return;
  }
  ASSERT_TRUE(picked.ok()) << picked.error().message;
  EXPECT_EQ(picked->path, folder.path() / *c.picked);
  EXPECT_EQ(picked->kind, c.kind);
}

INSTANTIATE_TEST_SUITE_P(
    Archives, PickInstallerTest,
    ::testing::Values(
        PickCase{"single_exe",
                 {{"readme.txt", "r", {}}, {"Corvelle_1.2.0_x64-setup.exe", "MZ", {}}},
                 "Corvelle_1.2.0_x64-setup.exe",
                 InstallerKind::Nsis},
        PickCase{"single_msi",
                 {{"Corvelle_1.2.0_x64_en-US.msi", "msi", {}}},
                 "Corvelle_1.2.0_x64_en-US.msi",
                 InstallerKind::Msi},
        PickCase{"only_in_subfolder",
                 {{"bin/setup.exe", "MZ", {}}, {"bin/setup.msi", "msi", {}}},
                 std::nullopt},
        PickCase{"uppercase_extension",
                 {{"Setup.EXE", "MZ", {}}, {"Setup.Msi", "msi", {}}},
                 std::nullopt},
        PickCase{"extension_must_be_last",
                 {{"setup.exe.txt", "x", {}}, {"setup.exe_", "x", {}}},
                 std::nullopt},
        PickCase{"dotfile_has_no_extension", {{".exe", "MZ", {}}}, std::nullopt},
        PickCase{"folder_named_like_an_installer",
                 {{"tools.exe/", "", {}}, {"z.msi", "msi", {}}},
                 "z.msi",
                 InstallerKind::Msi},
        // Added to the archive in the opposite order to the one the folder lists them in.
        PickCase{"two_installers_first_by_name",
                 {{"b.exe", "MZ", {}}, {"a.msi", "msi", {}}},
                 "a.msi",
                 InstallerKind::Msi},
        // Letters compare without case, as an NTFS folder lists them; byte order would pick
        // Zeta.exe.
        PickCase{"listing_ignores_letter_case",
                 {{"Zeta.exe", "MZ", {}}, {"alpha.msi", "msi", {}}},
                 "alpha.msi",
                 InstallerKind::Msi},
        PickCase{"empty_archive", {}, std::nullopt}),
    [](const auto& param) { return param.param.label; });

TEST(PickInstallerTest, ALinkNamedLikeAnInstallerIsNotTaken) {
  ScratchFolder folder;
  std::ofstream(folder.path() / "real.bin") << "MZ";
  std::filesystem::create_symlink(folder.path() / "real.bin", folder.path() / "a.exe");
  std::ofstream(folder.path() / "b.exe") << "MZ";
  Result<InstallerFile> picked = pickInstaller(folder.path());
  ASSERT_TRUE(picked.ok()) << picked.error().message;
  EXPECT_EQ(picked->path.filename(), "b.exe");
}

}  // namespace
}  // namespace corvelle::updater
