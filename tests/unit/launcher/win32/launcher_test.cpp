// The browser launcher through the shell's default action. Under Wine that action hands web and
// mail addresses to winebrowser, which runs the host program named under the user's WineBrowser
// key: here a recording script, so the test sees exactly what reached the system.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/launcher/launcher.h"

namespace corvelle {
namespace {

namespace fs = std::filesystem;

// The host path of the recording script (made at configure time) and the file it appends each
// address to, as this program sees it through Wine's Z: drive.
const fs::path kRecorderHostPath = CORVELLE_FAKE_BROWSER;
fs::path recordFile() {
  return fs::path(L"Z:") / (kRecorderHostPath.parent_path() / "opened.txt");
}

std::string readRecord() {
  std::ifstream file(recordFile(), std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Waits for the record to hold `expected`; the system starts the handler asynchronously.
std::string waitForRecord(const std::string& expected) {
  std::string seen;
  for (int i = 0; i < 200; ++i) {
    seen = readRecord();
    if (seen == expected) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return seen;
}

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove(recordFile());
    const std::wstring program = kRecorderHostPath.wstring();
    for (const wchar_t* value : {L"Browsers", L"Mailers"}) {
      ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", value, REG_SZ,
                                program.c_str(),
                                static_cast<DWORD>((program.size() + 1) * sizeof(wchar_t))),
                ERROR_SUCCESS);
    }
  }
  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser");
    fs::remove(recordFile());
  }

  std::unique_ptr<BrowserLauncher> launcher = makeSystemBrowserLauncher();
};

TEST_F(LauncherTest, IsTheBrowserLauncherComponent) {
  EXPECT_EQ(launcher->name(), "browser-launcher");
}

// What reaches the system is the parser's serialisation, not the caller's text.
TEST_F(LauncherTest, OpensWebAddressesInTheirNormalisedForm) {
  struct Case {
    const char* given;
    const char* opened;
  };
  const Case cases[] = {
      {"https://example.org/a?b=c#d", "https://example.org/a?b=c#d"},
      {"HTTPS://Example.ORG:443", "https://example.org/"},
      {"http://example.org/caf\xc3\xa9 x", "http://example.org/caf%C3%A9%20x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    fs::remove(recordFile());
    auto status = launcher->openUrl(c.given);
    ASSERT_TRUE(status.ok()) << status.error().message;
    EXPECT_EQ(waitForRecord(std::string(c.opened) + "\n"), std::string(c.opened) + "\n");
  }
}

TEST_F(LauncherTest, OpensMailAddresses) {
  auto status = launcher->openUrl("mailto:someone@example.org");
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_EQ(waitForRecord("mailto:someone@example.org\n"), "mailto:someone@example.org\n");
}

// The shell's default action would run programs and open files: nothing but the safe schemes
// ever reaches it, whatever the caller passes.
TEST_F(LauncherTest, RefusesEverythingElseBeforeTheSystemSeesIt) {
  const char* refused[] = {
      "file:///C:/windows/system32/calc.exe",
      "C:\\windows\\system32\\calc.exe",
      "calc.exe",
      "javascript:alert(1)",
      "ms-settings:",
      "search-ms:query=x",
      "corvelle-shell://corvelle.localhost/index.html",
      "",
      "https://exa mple.org/",
  };
  for (const char* given : refused) {
    SCOPED_TRACE(given);
    auto status = launcher->openUrl(given);
    EXPECT_FALSE(status.ok());
  }
  // A permitted address afterwards proves the recorder works and was not reached before.
  ASSERT_TRUE(launcher->openUrl("https://example.org/after").ok());
  EXPECT_EQ(waitForRecord("https://example.org/after\n"), "https://example.org/after\n");
}

// An address of a permitted scheme that no program handles is refused by the system; the error
// names the system's reason.
TEST_F(LauncherTest, ASchemeWithoutAHandlerFailsWithTheSystemError) {
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\tel");
  auto status = launcher->openUrl("tel:+123456");
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().message.find("error "), std::string::npos) << status.error().message;
}

}  // namespace
}  // namespace corvelle
