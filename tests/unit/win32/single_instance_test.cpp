// The Windows single-instance mechanism between two processes: this test program as the running
// copy and a child program started with CreateProcessW as the second start.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process/program_path.h"
#include "platform/process/win32/wide_text.h"
#include "platform/single_instance/launch_payload.h"
#include "platform/single_instance/win32/win32_single_instance.h"

namespace corvelle::single_instance {
namespace {

namespace fs = std::filesystem;
using Claim = InstanceBackend::Claim;

std::string uniqueIdentifier() {
  static std::atomic<int> counter{0};
  return "corvelle-si-test-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(counter++);
}

fs::path childProgram() {
  return programPath()->parent_path() / L"win32_single_instance_child.exe";
}

std::string utf8(const std::wstring& text) {
  return win32::narrow(text).value();
}

// Starts the child in `directory` and pumps this thread's messages until it ends, as the running
// copy's event loop would while the second start waits in SendMessageW.
DWORD runSecondStart(const std::string& identifier, const std::wstring& extraArguments,
                     const fs::path& directory) {
  const fs::path child = childProgram();
  std::wstring commandLine =
      L"\"" + child.wstring() + L"\" " + win32::widen(identifier).value() + extraArguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(child.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      directory.c_str(), &startup, &process)) {
    ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
    return 0xFFFFFFFF;
  }
  const ULONGLONG deadline = GetTickCount64() + 30000;
  DWORD exitCode = 0xFFFFFFFF;
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) {
      ADD_FAILURE() << "the second start did not end";
      TerminateProcess(process.hProcess, 99);
      break;
    }
    const DWORD woken = MsgWaitForMultipleObjects(1, &process.hProcess, FALSE,
                                                  static_cast<DWORD>(deadline - now), QS_ALLINPUT);
    if (woken == WAIT_OBJECT_0) {
      GetExitCodeProcess(process.hProcess, &exitCode);
      break;
    }
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessageW(&message);
    }
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return exitCode;
}

struct Received {
  std::string payload;
  DWORD thread = 0;
};

class RunningCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / (L"si-" + std::to_wstring(GetCurrentProcessId()));
    fs::create_directories(folder_);
  }
  void TearDown() override {
    if (backend_) {
      backend_->release();
    }
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Claims the lock and, when asked, listens the way the guard does.
  void becomeRunningCopy(bool listen) {
    backend_ = makeWin32InstanceBackend(identifier_);
    ASSERT_NE(backend_, nullptr);
    auto claim = backend_->claimLock();
    ASSERT_TRUE(claim);
    ASSERT_EQ(*claim, Claim::acquired);
    if (listen) {
      ASSERT_TRUE(backend_->listen([this](std::string_view payload) {
        received_.push_back({std::string(payload), GetCurrentThreadId()});
      }));
    }
  }

  HWND listenerWindow() const {
    auto names = instanceNames(identifier_).value();
    return FindWindowW(names.windowClass.c_str(), names.windowTitle.c_str());
  }

  std::string identifier_ = uniqueIdentifier();
  fs::path folder_;
  std::unique_ptr<InstanceBackend> backend_;
  std::vector<Received> received_;
};

TEST(InstanceNames, AreTheIdentifierWithTheirSuffixesInUtf16) {
  auto names = instanceNames("com.corvelle.app");
  ASSERT_TRUE(names);
  EXPECT_EQ(names->lock, L"com.corvelle.app-sim");
  EXPECT_EQ(names->windowClass, L"com.corvelle.app-sic");
  EXPECT_EQ(names->windowTitle, L"com.corvelle.app-siw");

  auto accented = instanceNames("caf\u00e9");
  ASSERT_TRUE(accented);
  EXPECT_EQ(accented->lock, L"caf\u00e9-sim");

  EXPECT_FALSE(instanceNames("bad\xff"));
  EXPECT_EQ(makeWin32InstanceBackend("bad\xff"), nullptr);
}

TEST_F(RunningCopy, SecondStartForwardsItsDirectoryAndArgumentsAndEndsWithZero) {
  struct Case {
    const char* label;
    std::wstring directory;  // under the test's folder
    std::wstring extraArguments;
    std::vector<std::string> expectedExtra;
  };
  const Case cases[] = {
      {"sign-in link outside the ANSI code page",
       L"J\u00f6rg \u65e5\u672c",
       L" \"corvelle://auth?verifier=\u00e9t\u00e9 \U0001F600\"",
       {"corvelle://auth?verifier=\u00e9t\u00e9 \U0001F600"}},
      {"program path only", L"plain", L"", {}},
      {"an argument with a bar arrives split", L"bars", L" a|b c", {"a", "b", "c"}},
  };
  becomeRunningCopy(true);
  const std::string childPath = utf8(childProgram().wstring());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    received_.clear();
    const fs::path directory = folder_ / c.directory;
    fs::create_directories(directory);
    EXPECT_EQ(runSecondStart(identifier_, c.extraArguments, directory), 0u);
    ASSERT_EQ(received_.size(), 1u);
    EXPECT_EQ(received_[0].thread, GetCurrentThreadId()) << "not on the listener's thread";

    // The bytes as the second start sent them, then what the program is handed.
    std::vector<std::string> arguments{childPath, identifier_};
    arguments.insert(arguments.end(), c.expectedExtra.begin(), c.expectedExtra.end());
    const std::string directoryText = utf8(fs::canonical(directory).wstring());
    std::string expectedPayload = directoryText;
    for (const auto& argument : arguments) {
      expectedPayload += "|" + argument;
    }
    EXPECT_EQ(received_[0].payload, expectedPayload);
    const ForwardedLaunch launch = decodeLaunchPayload(received_[0].payload);
    EXPECT_EQ(launch.workingDirectory, directoryText);
    EXPECT_EQ(launch.arguments, arguments);
  }
}

TEST_F(RunningCopy, LockAndListenerDecideWhatASecondStartDoes) {
  // 0 forwarded, 3 unguarded (lock held, nobody listening), 4 lock free.
  struct Case {
    const char* label;
    bool claim;
    bool listen;
    bool releaseFirst;
    DWORD expectedExit;
  };
  const Case cases[] = {
      {"running copy listening", true, true, false, 0},
      {"lock held before the listener exists", true, false, false, 3},
      {"running copy released at exit", true, true, true, 4},
      {"nobody running", false, false, false, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    identifier_ = uniqueIdentifier();
    received_.clear();
    backend_.reset();
    if (c.claim) {
      becomeRunningCopy(c.listen);
    }
    if (c.releaseFirst) {
      backend_->release();
      EXPECT_EQ(listenerWindow(), nullptr) << "the listener window outlived the release";
      backend_->release();  // a second release changes nothing
    }
    EXPECT_EQ(runSecondStart(identifier_, L"", folder_), c.expectedExit);
    EXPECT_EQ(received_.size(), c.expectedExit == 0 ? 1u : 0u);
    if (backend_) {
      backend_->release();
    }
  }
}

TEST_F(RunningCopy, ListenerTakesOnlyLaunchesAndNeverReadsPastTheCopiedBytes) {
  struct Case {
    const char* label;
    ULONG_PTR tag;
    std::string buffer;  // what lies in memory; only the first `size` bytes are sent
    DWORD size;
    bool delivered;
    std::string expectedPayload;
    ForwardedLaunch expectedLaunch;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"a launch", 1542, "C:\\w|p.exe|x\0"s, 14, true, "C:\\w|p.exe|x", {"C:\\w", {"p.exe", "x"}}},
      {"another tag", 1543, "C:\\w|p.exe\0"s, 11, false, "", {}},
      {"tag zero", 0, "C:\\w|p.exe\0"s, 11, false, "", {}},
      {"no NUL within the copied bytes", 1542, "dir|a|evil\0"s, 5, true, "dir|a", {"dir", {"a"}}},
      {"text after the first NUL", 1542, "dir|a\0|b\0"s, 9, true, "dir|a", {"dir", {"a"}}},
      {"invalid UTF-8",
       1542,
       "\xff\xfe|p\xc3|\xe2\x82\0"s,
       10,
       true,
       "\xff\xfe|p\xc3|\xe2\x82",
       {"\uFFFD\uFFFD", {"p\uFFFD", "\uFFFD"}}},
      {"no bar at all", 1542, "C:\\only\0"s, 8, true, "C:\\only", {"C:\\only", {}}},
      {"empty", 1542, ""s, 0, true, "", {"", {}}},
  };
  becomeRunningCopy(true);
  const HWND window = listenerWindow();
  ASSERT_NE(window, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    received_.clear();
    std::string buffer = c.buffer;
    COPYDATASTRUCT copy{};
    copy.dwData = c.tag;
    copy.cbData = c.size;
    copy.lpData = c.size == 0 ? nullptr : buffer.data();
    EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy)), 1);
    ASSERT_EQ(received_.size(), c.delivered ? 1u : 0u);
    if (c.delivered) {
      EXPECT_EQ(received_[0].payload, c.expectedPayload);
      EXPECT_EQ(decodeLaunchPayload(received_[0].payload), c.expectedLaunch);
    }
  }
}

// Layered without attributes, transparent to the mouse, never activated, kept off the taskbar:
// findable by class and title, and nothing a user can see or click.
TEST_F(RunningCopy, ListenerWindowIsAnInvisibleToolWindow) {
  becomeRunningCopy(true);
  const HWND window = listenerWindow();
  ASSERT_NE(window, nullptr);
  const auto extended = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
  for (DWORD flag : {DWORD{WS_EX_NOACTIVATE}, DWORD{WS_EX_LAYERED}, DWORD{WS_EX_TOOLWINDOW},
                     DWORD{WS_EX_TRANSPARENT}}) {
    EXPECT_EQ(extended & flag, flag) << std::hex << flag;
  }
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)) & (WS_POPUP | WS_VISIBLE),
            DWORD{WS_POPUP | WS_VISIBLE});
}

}  // namespace
}  // namespace corvelle::single_instance
