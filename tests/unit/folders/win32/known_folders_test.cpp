// The per-user folders as Windows reports them, and the program's folders formed from them.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/app_config.h"
#include "platform/folders/win32/win32_known_folders.h"

namespace corvelle {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kUserShellFolders[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

std::wstring environment(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  return value != nullptr ? value : L"";
}

TEST(Win32KnownFolders, AreTheUsersRoamingAndLocalApplicationDataFolders) {
  Win32KnownFolders folders;
  auto roaming = folders.roamingAppData();
  auto local = folders.localAppData();
  ASSERT_TRUE(roaming.ok()) << roaming.error().message;
  ASSERT_TRUE(local.ok()) << local.error().message;
  // The environment names the same folders for the signed-in user.
  EXPECT_TRUE(fs::equivalent(*roaming, environment(L"APPDATA")));
  EXPECT_TRUE(fs::equivalent(*local, environment(L"LOCALAPPDATA")));
  EXPECT_NE(*roaming, *local);
}

TEST(Win32KnownFolders, TheProgramsFoldersAppendTheIdentifierAndAreNotCreated) {
  auto config = assembleAppConfig(std::make_shared<Win32KnownFolders>());
  auto configDir = config.configDir();
  auto localDataDir = config.localDataDir();
  ASSERT_TRUE(configDir.ok()) << configDir.error().message;
  ASSERT_TRUE(localDataDir.ok()) << localDataDir.error().message;
  EXPECT_EQ(*configDir, *Win32KnownFolders().roamingAppData() / "com.corvelle.app");
  EXPECT_EQ(*localDataDir, *Win32KnownFolders().localAppData() / "com.corvelle.app");
  EXPECT_FALSE(fs::exists(*configDir));
  EXPECT_FALSE(fs::exists(*localDataDir));
}

// A user whose folder was moved (the per-user shell-folder setting) gets the moved folder, with
// a name outside the ANSI code page kept whole.
class MovedFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    moved_ = fs::temp_directory_path() / L"R\u00f6aming-\u7a97";
    fs::create_directories(moved_);
    DWORD size = sizeof(saved_);
    hadValue_ = RegGetValueW(HKEY_CURRENT_USER, kUserShellFolders, L"AppData",
                             RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &savedType_,
                             saved_, &size) == ERROR_SUCCESS;
    savedSize_ = size;
  }
  static void setRoaming(const std::wstring& value) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kUserShellFolders, L"AppData", REG_EXPAND_SZ,
                              value.c_str(), static_cast<DWORD>((value.size() + 1) * 2)),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    if (hadValue_) {
      RegSetKeyValueW(HKEY_CURRENT_USER, kUserShellFolders, L"AppData", savedType_, saved_,
                      savedSize_);
    }
    fs::remove_all(moved_);
  }

  fs::path moved_;
  wchar_t saved_[1024] = {};
  DWORD savedType_ = REG_SZ;
  DWORD savedSize_ = 0;
  bool hadValue_ = false;
};

TEST_F(MovedFolderTest, TheMovedRoamingFolderIsReported) {
  setRoaming(moved_.wstring());
  auto roaming = Win32KnownFolders().roamingAppData();
  ASSERT_TRUE(roaming.ok()) << roaming.error().message;
  EXPECT_EQ(*roaming, moved_);
}

// A setting that names no usable folder makes the lookup fail: the caller gets an error with the
// system's reason, never an empty or relative path (which would put the window state beside the
// working folder).
TEST_F(MovedFolderTest, AFolderWindowsCannotResolveIsAnError) {
  for (const wchar_t* value : {L"", L"relative\\folder", L"Q:\\no\\such\\drive"}) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(value)));
    setRoaming(value);
    auto roaming = Win32KnownFolders().roamingAppData();
    ASSERT_FALSE(roaming.ok()) << roaming->string();
    EXPECT_NE(roaming.error().message.find("roaming application-data"), std::string::npos);
    EXPECT_NE(roaming.error().message.find("error "), std::string::npos);
    // The local folder is a separate lookup and still answers.
    EXPECT_TRUE(Win32KnownFolders().localAppData().ok());
  }
}

}  // namespace
}  // namespace corvelle
