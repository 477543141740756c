// The WebView2 backend in a folder without the engine's loader beside the program: the program
// still starts and runs its loop, and its first window fails with a clear error.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

#include "config/app_config.h"
#include "platform/shell/app.h"
#include "platform/shell/win32/webview2_backend.h"
#include "tests/unit/support/fake_folders.h"

namespace corvelle::shell {
namespace {

TEST(WebView2WithoutLoader, TheFirstWindowFailsNamingTheMissingLoader) {
  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  ASSERT_FALSE(
      std::filesystem::exists(std::filesystem::path(self).parent_path() / L"WebView2Loader.dll"))
      << "this test needs a folder without the loader";

  auto folders = std::make_shared<corvelle::testing::FakeFolders>();
  folders->local = std::filesystem::temp_directory_path() / L"webview2-no-loader";
  auto config = std::make_shared<const AppConfig>(assembleAppConfig(folders));
  AppBuilder builder(makeWebView2Backend());
  bool setupRan = false;
  builder.setup([&](const AppHandle& app) {
    setupRan = true;
    WindowAttributes attributes;
    attributes.label = "main";
    attributes.url = app.assetOrigin() + "/index.html";
    auto window = app.createWindow(attributes);
    // A program folder without its loader is a broken install, not a missing runtime: the
    // runtime's download page would not mend it.
    EXPECT_FALSE(app.missingWebEngine().has_value());
    return window ? Status::success() : Status(window.error());
  });
  auto app = builder.build(config, {"corvelle"});
  ASSERT_TRUE(app.ok()) << app.error().message;
  auto status = app->run();
  EXPECT_TRUE(setupRan);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().message.find("WebView2Loader.dll could not be loaded"),
            std::string::npos)
      << status.error().message;
}

}  // namespace
}  // namespace corvelle::shell
