// The registry registration of link schemes, against the registry of the test's Wine prefix. The
// values are read back through the registry API and compared byte for byte with literal texts.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/link_scheme/registration.h"
#include "platform/link_scheme/win32/registry_scheme_registrar.h"
#include "platform/link_scheme/windows_registration.h"

namespace corvelle::link_scheme {
namespace {

namespace fs = std::filesystem;

constexpr char kScheme[] = "corvelle-test";
constexpr wchar_t kBase[] = L"Software\\Classes\\corvelle-test";
constexpr wchar_t kCommand[] = L"Software\\Classes\\corvelle-test\\shell\\open\\command";
constexpr wchar_t kIcon[] = L"Software\\Classes\\corvelle-test\\DefaultIcon";

std::u16string u16(std::wstring_view text) {
  return std::u16string(text.begin(), text.end());
}

bool keyExists(HKEY hive, const wchar_t* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(hive, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

struct RawValue {
  DWORD type = 0;
  std::vector<BYTE> bytes;
  LSTATUS status = ERROR_SUCCESS;
};

RawValue readRaw(HKEY hive, const wchar_t* path, const wchar_t* name) {
  RawValue value;
  HKEY key = nullptr;
  value.status = RegOpenKeyExW(hive, path, 0, KEY_READ, &key);
  if (value.status != ERROR_SUCCESS) {
    return value;
  }
  DWORD size = 0;
  value.status = RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &size);
  if (value.status == ERROR_SUCCESS) {
    value.bytes.resize(size);
    value.status = RegQueryValueExW(key, name, nullptr, &value.type, value.bytes.data(), &size);
    value.bytes.resize(size);
  }
  RegCloseKey(key);
  return value;
}

// The bytes a REG_SZ value holding `text` has: UTF-16 code units and one NUL.
std::vector<BYTE> sz(std::wstring_view text) {
  std::vector<BYTE> bytes((text.size() + 1) * sizeof(wchar_t), 0);
  std::memcpy(bytes.data(), text.data(), text.size() * sizeof(wchar_t));
  return bytes;
}

void expectSz(HKEY hive, const wchar_t* path, const wchar_t* name, std::wstring_view expected) {
  SCOPED_TRACE(testing::Message() << "value \"" << fs::path(name ? name : L"").string() << "\" of "
                                  << fs::path(path).string());
  const auto value = readRaw(hive, path, name);
  ASSERT_EQ(value.status, ERROR_SUCCESS);
  EXPECT_EQ(value.type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(value.bytes, sz(expected));
}

std::set<std::wstring> valueNames(HKEY hive, const wchar_t* path) {
  std::set<std::wstring> names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(hive, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return names;
  }
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD length = 256;
    if (RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
      break;
    }
    names.insert(std::wstring(name, length));
  }
  RegCloseKey(key);
  return names;
}

void writeValue(HKEY hive, const wchar_t* path, const wchar_t* name, DWORD type, const void* data,
                DWORD size) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(hive, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

void writeSz(HKEY hive, const wchar_t* path, const wchar_t* name, std::wstring_view text) {
  const auto bytes = sz(text);
  writeValue(hive, path, name, REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size()));
}

class RegistryRegistrar : public testing::Test {
 protected:
  void SetUp() override { clean(); }
  void TearDown() override { clean(); }

  static void clean() {
    // A case may leave a key that nobody may open; its owner may still give access back.
    HKEY icon = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kIcon, 0, WRITE_DAC, &icon) == ERROR_SUCCESS) {
      SECURITY_DESCRIPTOR open;
      InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION);
      SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE);
      RegSetKeySecurity(icon, DACL_SECURITY_INFORMATION, &open);
      RegCloseKey(icon);
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, kBase);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBase);
  }

  // A registrar whose executable has the final path `finalPath`.
  static std::unique_ptr<SchemeRegistrar> registrarAt(std::wstring finalPath) {
    return makeRegistrySchemeRegistrar({"com.corvelle.app", "Corvelle"}, [finalPath] {
      return Result<std::u16string>(u16(finalPath));
    });
  }
};

TEST_F(RegistryRegistrar, WritesTheFourValuesUnderTheUsersClasses) {
  auto registrar = registrarAt(L"\\\\?\\C:\\Program Files\\Corvelle\\corvelle.exe");
  ASSERT_TRUE(registrar->registerScheme(kScheme).ok());

  expectSz(HKEY_CURRENT_USER, kBase, nullptr, L"URL:com.corvelle.app protocol");
  expectSz(HKEY_CURRENT_USER, kBase, L"URL Protocol", L"");
  expectSz(HKEY_CURRENT_USER, kIcon, nullptr, L"C:\\Program Files\\Corvelle\\corvelle.exe,0");
  expectSz(HKEY_CURRENT_USER, kCommand, nullptr,
           L"\"C:\\Program Files\\Corvelle\\corvelle.exe\" \"%1\"");
  // Nothing else: the base key holds its two values and the others their default value only.
  EXPECT_EQ(valueNames(HKEY_CURRENT_USER, kBase), (std::set<std::wstring>{L"", L"URL Protocol"}));
  EXPECT_EQ(valueNames(HKEY_CURRENT_USER, kIcon), std::set<std::wstring>{L""});
  EXPECT_EQ(valueNames(HKEY_CURRENT_USER, kCommand), std::set<std::wstring>{L""});
  // The user's hive only.
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kBase));
}

// Which final paths lose their "\\?\" prefix: the same text goes into the icon and the command.
TEST_F(RegistryRegistrar, RegistersThePathInTheFormTheOrdinaryApiReads) {
  const std::wstring longFolder(250, L'a');  // 266 characters in all
  struct Case {
    const char* what;
    std::wstring finalPath;
    std::wstring registered;
  };
  const Case cases[] = {
      {"drive path", L"\\\\?\\D:\\Apps\\corvelle.exe", L"D:\\Apps\\corvelle.exe"},
      {"non-ASCII drive path", L"\\\\?\\C:\\Users\\Zo\u00eb\\\u00e9t\u00e9\\corvelle.exe",
       L"C:\\Users\\Zo\u00eb\\\u00e9t\u00e9\\corvelle.exe"},
      {"network share", L"\\\\?\\UNC\\server\\share\\corvelle.exe",
       L"\\\\?\\UNC\\server\\share\\corvelle.exe"},
      {"device-name component", L"\\\\?\\C:\\con\\corvelle.exe", L"\\\\?\\C:\\con\\corvelle.exe"},
      {"longer than 260", L"\\\\?\\C:\\" + longFolder + L"\\corvelle.exe",
       L"\\\\?\\C:\\" + longFolder + L"\\corvelle.exe"},
      {"component ending in a full stop", L"\\\\?\\C:\\apps.\\corvelle.exe",
       L"\\\\?\\C:\\apps.\\corvelle.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(registrarAt(c.finalPath)->registerScheme(kScheme).ok());
    expectSz(HKEY_CURRENT_USER, kIcon, nullptr, c.registered + L",0");
    expectSz(HKEY_CURRENT_USER, kCommand, nullptr, L"\"" + c.registered + L"\" \"%1\"");
  }
}

TEST_F(RegistryRegistrar, OverwritesItsOwnValuesAndKeepsEverythingElse) {
  writeSz(HKEY_CURRENT_USER, kBase, L"EditFlags", L"kept");
  writeSz(HKEY_CURRENT_USER, kBase, nullptr, L"URL:someone else");
  writeSz(HKEY_CURRENT_USER, kCommand, nullptr, L"\"C:\\Old\\corvelle.exe\" \"%1\"");
  writeSz(HKEY_CURRENT_USER, (std::wstring(kBase) + L"\\shell\\print\\command").c_str(), nullptr,
          L"printer");

  // A start from a new place rewrites the path.
  ASSERT_TRUE(registrarAt(L"\\\\?\\C:\\New\\corvelle.exe")->registerScheme(kScheme).ok());

  expectSz(HKEY_CURRENT_USER, kBase, nullptr, L"URL:com.corvelle.app protocol");
  expectSz(HKEY_CURRENT_USER, kCommand, nullptr, L"\"C:\\New\\corvelle.exe\" \"%1\"");
  expectSz(HKEY_CURRENT_USER, kIcon, nullptr, L"C:\\New\\corvelle.exe,0");
  expectSz(HKEY_CURRENT_USER, kBase, L"EditFlags", L"kept");
  expectSz(HKEY_CURRENT_USER, (std::wstring(kBase) + L"\\shell\\print\\command").c_str(), nullptr,
           L"printer");
}

TEST_F(RegistryRegistrar, AnExecutableThatCannotBeFoundWritesNothing) {
  auto registrar = makeRegistrySchemeRegistrar({"com.corvelle.app", "Corvelle"}, [] {
    return Result<std::u16string>(makeError("cannot open corvelle.exe: error 2"));
  });
  const auto status = registrar->registerScheme(kScheme);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().message.find("error 2"), std::string::npos) << status.error().message;
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, kBase));
}

// A name that is no scheme would address other keys; the worst, the empty name, would make the
// whole Classes tree the one to delete.
TEST_F(RegistryRegistrar, RefusesNamesThatAreNoSchemeOnEveryOperation) {
  writeSz(HKEY_CURRENT_USER, L"Software\\Classes\\corvelle-test\\inner", nullptr, L"x");
  // A command the classes root shows for a path that is no scheme: never read in its place.
  writeSz(HKEY_LOCAL_MACHINE, L"Software\\Classes\\corvelle-test\\inner\\shell\\open\\command",
          nullptr, L"\"C:\\Apps\\corvelle.exe\" \"%1\"");
  auto registrar = registrarAt(L"\\\\?\\C:\\Apps\\corvelle.exe");
  for (const char* name :
       {"", "corvelle-test\\inner", "..", "1abc", "a b", "corvelle-test/x", "\xc3\xa9t\xc3\xa9"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(registrar->registerScheme(name).ok());
    auto registered = registrar->isRegistered(name);
    ASSERT_TRUE(registered.ok()) << registered.error().message;
    EXPECT_FALSE(*registered);
    EXPECT_FALSE(registrar->unregisterScheme(name).ok());
  }
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, L"Software\\Classes\\corvelle-test\\inner"));
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, L"Software\\Classes"));
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, L"Software\\Classes\\corvelle-test\\inner\\shell"));
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, L"Software\\Classes\\corvelle-test\\inner"));
}

// A registry call the system refuses ends registration with its code; what was written stays.
TEST_F(RegistryRegistrar, ARefusedRegistryCallReportsItsWindowsErrorCode) {
  ASSERT_TRUE(registrarAt(L"\\\\?\\C:\\Old\\corvelle.exe")->registerScheme(kScheme).ok());
  // The icon key may be read but not written or opened for writing.
  HKEY icon = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kIcon, 0, WRITE_DAC, &icon), ERROR_SUCCESS);
  SECURITY_DESCRIPTOR descriptor;
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  // An empty DACL (present, with no entries) grants nobody anything.
  alignas(ACL) BYTE aclBytes[sizeof(ACL)];
  auto* acl = reinterpret_cast<ACL*>(aclBytes);
  ASSERT_TRUE(InitializeAcl(acl, sizeof aclBytes, ACL_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE));
  ASSERT_EQ(RegSetKeySecurity(icon, DACL_SECURITY_INFORMATION, &descriptor), ERROR_SUCCESS);
  RegCloseKey(icon);

  const auto status = registrarAt(L"\\\\?\\C:\\New\\corvelle.exe")->registerScheme(kScheme);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().message.find("error 5:"), std::string::npos) << status.error().message;
  // The base key's values came first and were written; the command, after the icon, was not.
  expectSz(HKEY_CURRENT_USER, kBase, nullptr, L"URL:com.corvelle.app protocol");
  expectSz(HKEY_CURRENT_USER, kCommand, nullptr, L"\"C:\\Old\\corvelle.exe\" \"%1\"");
}

TEST_F(RegistryRegistrar, UnregisterDeletesTheUsersTreeAndTheMachineWideOne) {
  auto registrar = registrarAt(L"\\\\?\\C:\\Apps\\corvelle.exe");
  // Neither hive has the scheme: nothing to do.
  EXPECT_TRUE(registrar->unregisterScheme(kScheme).ok());

  ASSERT_TRUE(registrar->registerScheme(kScheme).ok());
  writeSz(HKEY_CURRENT_USER, (std::wstring(kBase) + L"\\shell\\print").c_str(), L"x", L"y");
  ASSERT_TRUE(registrar->unregisterScheme(kScheme).ok());
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, kBase));
  // The neighbours stay.
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, L"Software\\Classes"));

  writeSz(HKEY_LOCAL_MACHINE, kCommand, nullptr, L"machine");
  ASSERT_TRUE(registrar->registerScheme(kScheme).ok());
  ASSERT_TRUE(registrar->unregisterScheme(kScheme).ok());
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kBase));
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, kBase));
}

// isRegistered reads HKEY_CLASSES_ROOT. On Windows that view merges the user's classes over the
// machine's, so a registration just written under HKEY_CURRENT_USER shows there at once. Wine's
// view shows HKEY_LOCAL_MACHINE\Software\Classes only; these cases therefore place the command
// machine-wide to see the comparison, and the user-only case checks what Wine gives.
TEST_F(RegistryRegistrar, IsRegisteredComparesTheCommandSeenThroughTheClassesRoot) {
  auto registrar = registrarAt(L"\\\\?\\C:\\Apps\\corvelle.exe");
  auto before = registrar->isRegistered(kScheme);
  ASSERT_TRUE(before.ok()) << before.error().message;
  EXPECT_FALSE(*before);

  struct Case {
    const char* what;
    std::wstring command;
    bool registered;
  };
  const Case cases[] = {
      {"the exact command", L"\"C:\\Apps\\corvelle.exe\" \"%1\"", true},
      {"an unquoted path", L"C:\\Apps\\corvelle.exe \"%1\"", false},
      {"another case", L"\"C:\\apps\\corvelle.exe\" \"%1\"", false},
      {"an unquoted argument", L"\"C:\\Apps\\corvelle.exe\" %1", false},
      {"the prefixed path", L"\"\\\\?\\C:\\Apps\\corvelle.exe\" \"%1\"", false},
      {"empty", L"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeSz(HKEY_LOCAL_MACHINE, kCommand, nullptr, c.command);
    auto registered = registrar->isRegistered(kScheme);
    ASSERT_TRUE(registered.ok()) << registered.error().message;
    EXPECT_EQ(*registered, c.registered);
  }
}

TEST_F(RegistryRegistrar, IsRegisteredAfterRegistrationInTheUsersHiveAsWineShowsIt) {
  auto registrar = registrarAt(L"\\\\?\\C:\\Apps\\corvelle.exe");
  ASSERT_TRUE(registrar->registerScheme(kScheme).ok());
  auto registered = registrar->isRegistered(kScheme);
  ASSERT_TRUE(registered.ok()) << registered.error().message;
  // Whatever the view gives, it is the comparison of the command found through HKEY_CLASSES_ROOT
  // (true on Windows, where the user's classes show there).
  const bool visible =
      readRaw(HKEY_CLASSES_ROOT, L"corvelle-test\\shell\\open\\command", nullptr).status ==
      ERROR_SUCCESS;
  EXPECT_EQ(*registered, visible);
}

TEST_F(RegistryRegistrar, ACommandValueThatCannotBeReadAsTextIsAnError) {
  auto registrar = registrarAt(L"\\\\?\\C:\\Apps\\corvelle.exe");
  const DWORD number = 7;
  writeValue(HKEY_LOCAL_MACHINE, kCommand, nullptr, REG_DWORD, &number, sizeof number);
  EXPECT_FALSE(registrar->isRegistered(kScheme).ok());

  // The key without a default value.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBase);
  writeSz(HKEY_LOCAL_MACHINE, kCommand, L"other", L"x");
  auto missing = registrar->isRegistered(kScheme);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message.find("error 2:"), std::string::npos) << missing.error().message;
}

// The running executable, through the system's registrar: the path this test program has.
TEST_F(RegistryRegistrar, TheSystemRegistrarNamesTheRunningExecutable) {
  wchar_t module[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, module, MAX_PATH), 0u);
  auto final = runningExecutableFinalPath();
  ASSERT_TRUE(final.ok()) << final.error().message;
  EXPECT_TRUE(final->starts_with(u"\\\\?\\"));
  const auto path = registrablePath(*final);
  EXPECT_TRUE(fs::equivalent(fs::path(std::wstring(path.begin(), path.end())), fs::path(module)));

  ASSERT_TRUE(
      makeSystemSchemeRegistrar({"com.corvelle.app", "Corvelle"})->registerScheme(kScheme).ok());
  const std::wstring expected(path.begin(), path.end());
  expectSz(HKEY_CURRENT_USER, kCommand, nullptr, L"\"" + expected + L"\" \"%1\"");
}

TEST(FinalPath, ResolvesRedundantPartsAndReportsAMissingFile) {
  const fs::path folder = fs::temp_directory_path() / L"corvelle-final-path";
  fs::create_directories(folder / L"inner");
  const fs::path file = folder / L"inner" / L"program.exe";
  {
    std::FILE* f = _wfopen(file.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }

  const auto roundabout = (folder / L"inner" / L".." / L"inner" / L"program.exe").wstring();
  auto final = finalPathOf(u16(roundabout));
  ASSERT_TRUE(final.ok()) << final.error().message;
  EXPECT_TRUE(final->starts_with(u"\\\\?\\"));
  EXPECT_EQ(final->find(u".."), std::u16string::npos);
  const auto plain = registrablePath(*final);
  EXPECT_TRUE(fs::equivalent(fs::path(std::wstring(plain.begin(), plain.end())), file));

  auto missing = finalPathOf(u16((folder / L"absent.exe").wstring()));
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message.find("error 2:"), std::string::npos) << missing.error().message;
  fs::remove_all(folder);
}

// A program started through a link is registered under the file the link leads to. The link is
// a host symbolic link made by the build (Wine's own CreateSymbolicLinkW makes none it can open).
TEST(FinalPath, FollowsASymbolicLinkToItsTarget) {
  const fs::path folder = CORVELLE_LINK_FIXTURE;
  auto final = finalPathOf(u16((folder / L"link.exe").wstring()));
  ASSERT_TRUE(final.ok()) << final.error().message;
  const auto plain = registrablePath(*final);
  const fs::path resolved(std::wstring(plain.begin(), plain.end()));
  EXPECT_EQ(resolved.filename(), L"program.exe") << resolved.string();
  EXPECT_TRUE(fs::equivalent(resolved, folder / L"real" / L"program.exe"));
}

}  // namespace
}  // namespace corvelle::link_scheme
