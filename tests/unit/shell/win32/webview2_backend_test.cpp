// The WebView2 backend as the program drives it under Wine, where no WebView2 runtime exists: the
// main thread's task queue and loop, the engine left alone until the first window, the clear
// failure of that window, and the restart's new process with its command line.
#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/app_config.h"
#include "platform/process/win32/wide_text.h"
#include "platform/shell/app.h"
#include "platform/shell/component.h"
#include "platform/shell/win32/webview2_backend.h"
#include "tests/unit/support/fake_folders.h"

namespace corvelle::shell {
namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* kProbeVariable = L"CORVELLE_RESTART_PROBE";

// A copy of this program started by the restart test writes the arguments its C runtime reads
// (one per line, UTF-8) to the file the variable names, and ends before any test runs.
const bool probeWritten = [] {
  wchar_t path[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(kProbeVariable, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    return false;
  }
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  std::ofstream file(fs::path(path).concat(L".partial"), std::ios::binary);
  for (int index = 0; words != nullptr && index < count; ++index) {
    file << win32::toUtf8(words[index]) << '\n';
  }
  file.close();
  fs::rename(fs::path(path).concat(L".partial"), fs::path(path));
  ExitProcess(0);
}();

fs::path scratchFolder(const std::wstring& name) {
  fs::path folder = fs::temp_directory_path() /
                    (name + L"-\u00e9\u65e5-" + std::to_wstring(GetCurrentProcessId()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// Posts a task from its start, before the backend is initialised.
class EarlyPoster final : public Component {
 public:
  explicit EarlyPoster(std::vector<std::string>& log) : log_(log) {}
  std::string_view name() const override { return "early"; }
  Status start(const AppHandle& app) override {
    app.postToMainThread([this] { log_.push_back("early " + thread()); });
    return Status::success();
  }
  static std::string thread() { return std::to_string(GetCurrentThreadId()); }

 private:
  std::vector<std::string>& log_;
};

class WebView2BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine's location comes from the loader's own search only: no runtime is installed.
    SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr);
    local_ = scratchFolder(L"webview2-local");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(local_, ignored);
  }

  std::shared_ptr<const AppConfig> config() const {
    auto folders = std::make_shared<corvelle::testing::FakeFolders>();
    folders->local = local_;
    return std::make_shared<const AppConfig>(assembleAppConfig(folders));
  }

  fs::path local_;
};

TEST_F(WebView2BackendTest, TasksFromAnyThreadRunOnTheMainThreadInOrderAndExitEndsTheLoop) {
  std::vector<std::string> log;
  const std::string mainThread = EarlyPoster::thread();
  AppBuilder builder(makeWebView2Backend());
  builder.addComponent(std::make_unique<EarlyPoster>(log));
  std::thread worker;
  builder.setup([&](const AppHandle& app) {
    log.push_back("setup " + EarlyPoster::thread());
    worker = std::thread([app, &log] {
      for (int index = 0; index < 3; ++index) {
        app.postToMainThread([&log, index] {
          log.push_back("task " + std::to_string(index) + " " + EarlyPoster::thread());
        });
      }
      app.exit(7);
    });
    return Status::success();
  });
  auto app = builder.build(config(), {"corvelle"});
  ASSERT_TRUE(app.ok()) << app.error().message;
  auto status = app->run();
  worker.join();
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_EQ(*status, 7);
  EXPECT_EQ(log, (std::vector<std::string>{"early " + mainThread, "setup " + mainThread,
                                           "task 0 " + mainThread, "task 1 " + mainThread,
                                           "task 2 " + mainThread}));
}

TEST_F(WebView2BackendTest, WithoutARuntimeTheFirstWindowFailsWithAClearErrorAndTheLoopEnds) {
  AppBuilder builder(makeWebView2Backend());
  std::optional<Error> windowError;
  std::optional<MissingWebEngine> missing;
  bool engineStartedBeforeTheWindow = true;
  const fs::path profile = local_ / "com.corvelle.app";
  builder.setup([&](const AppHandle& app) {
    // Starting the program leaves the engine alone: a start that only hands its arguments to
    // the running copy must not start one.
    engineStartedBeforeTheWindow = fs::exists(*app.config().localDataDir());
    WindowAttributes attributes;
    attributes.label = "main";
    attributes.url = app.assetOrigin() + "/index.html";
    auto window = app.createWindow(attributes);
    if (window) {
      return Status::success();
    }
    windowError = window.error();
    missing = app.missingWebEngine();
    return Status(window.error());
  });
  auto app = builder.build(config(), {"corvelle"});
  ASSERT_TRUE(app.ok()) << app.error().message;
  const auto started = std::chrono::steady_clock::now();
  auto status = app->run();
  EXPECT_FALSE(engineStartedBeforeTheWindow);
  ASSERT_FALSE(status.ok());
  ASSERT_TRUE(windowError.has_value());
  EXPECT_EQ(status.error().message, windowError->message);
  EXPECT_EQ(windowError->message, "the WebView2 runtime is not installed (0x80070002)");
  // What the program tells the user, and where it sends them.
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->name, "Microsoft Edge WebView2 Runtime");
  EXPECT_EQ(missing->downloadPage, "https://developer.microsoft.com/microsoft-edge/webview2/");
  // The loader says so at once; nothing waits for a handler that never comes.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(WebView2BackendTest, TheProcessIsPerMonitorDpiAwareOnceTheBackendExists) {
  // The manifest declares nothing; without this the system scales the window's bitmap and the
  // web view's input lands beside what it shows.
  // Windows 10 takes the second version of per-monitor awareness; Wine 8 knows only the first,
  // which the backend falls back to.
  auto backend = makeWebView2Backend();
  EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()),
            DPI_AWARENESS_PER_MONITOR_AWARE);
}

TEST_F(WebView2BackendTest, AssetsAreServedAtTheLocalhostOrigin) {
  AppBuilder builder(makeWebView2Backend());
  auto app = builder.build(config(), {"corvelle"});
  ASSERT_TRUE(app.ok()) << app.error().message;
  EXPECT_EQ(app->handle().assetOrigin(), "http://corvelle.localhost");
}

TEST_F(WebView2BackendTest, ARestartStartsTheProgramWithEveryArgumentIntact) {
  const fs::path probe = local_ / L"arguments.txt";
  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  const std::vector<std::string> arguments = {
      "corvelle",   "--flag",    "two words", "say \"hi\"",
      "trailing\\", "back\\\"q", "",          "corvelle://sign-in?code=\xC3\xA9\xE6\x97\xA5",
  };
  ASSERT_TRUE(SetEnvironmentVariableW(kProbeVariable, probe.c_str()));
  makeWebView2Backend()->restartProcess(fs::path(self), arguments);
  SetEnvironmentVariableW(kProbeVariable, nullptr);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(probe) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(fs::exists(probe)) << "the new copy did not start";
  std::ifstream file(probe, std::ios::binary);
  std::vector<std::string> received;
  for (std::string line; std::getline(file, line);) {
    received.push_back(line);
  }
  EXPECT_EQ(received, arguments);
}

}  // namespace
}  // namespace corvelle::shell
