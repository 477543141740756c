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
#include "platform/single_instance/win32/window_owner.h"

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
  return win32::toUtf8Checked(text).value();
}

// Starts the child in `directory` and pumps this thread's messages until it ends, as the running
// copy's event loop would while the second start waits in SendMessageW.
DWORD runSecondStart(const std::string& identifier, const std::wstring& extraArguments,
                     const fs::path& directory) {
  const fs::path child = childProgram();
  std::wstring commandLine =
      L"\"" + child.wstring() + L"\" " + win32::toWideChecked(identifier).value() + extraArguments;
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

fs::path peerProgram() {
  return programPath()->parent_path() / L"win32_desktop_peer.exe";
}

// Another program's look-alike listener (win32_desktop_peer listen): a window of the listener's
// class and title, without the lock unless asked, answering every launch with `answer`.
class Peer {
 public:
  Peer(const std::string& identifier, int answer, bool protect) : identifier_(identifier) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    if (!CreatePipe(&readEnd, &input_, &inherit, 0)) {
      ADD_FAILURE() << "CreatePipe failed: " << GetLastError();
      return;
    }
    SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    const fs::path program = peerProgram();
    std::wstring commandLine = L"\"" + program.wstring() + L"\" listen " +
                               win32::toWideChecked(identifier).value() + L" " +
                               std::to_wstring(answer) + (protect ? L" --protect" : L"");
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = readEnd;
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    const bool started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                        0, nullptr, nullptr, &startup, &process);
    CloseHandle(readEnd);
    if (!started) {
      ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
      return;
    }
    CloseHandle(process.hThread);
    process_ = process.hProcess;
    id_ = process.dwProcessId;
    auto names = instanceNames(identifier).value();
    for (int i = 0; i < 400 && window_ == nullptr; ++i) {
      HWND found = FindWindowW(names.windowClass.c_str(), names.windowTitle.c_str());
      DWORD owner = 0;
      if (found != nullptr && GetWindowThreadProcessId(found, &owner) != 0 && owner == id_) {
        window_ = found;
      } else {
        Sleep(25);
      }
    }
    EXPECT_NE(window_, nullptr) << "the peer's window did not appear";
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer() { (void)finish(); }

  DWORD id() const { return id_; }

  // Ends the peer; the launches it received.
  DWORD finish() {
    if (process_ == nullptr) {
      return 0xFFFFFFFF;
    }
    CloseHandle(input_);
    input_ = nullptr;
    DWORD launches = 0xFFFFFFFF;
    if (WaitForSingleObject(process_, 20000) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "the peer did not end";
      TerminateProcess(process_, 99);
    } else {
      GetExitCodeProcess(process_, &launches);
    }
    CloseHandle(process_);
    process_ = nullptr;
    return launches;
  }

 private:
  std::string identifier_;
  HANDLE input_ = nullptr;
  HANDLE process_ = nullptr;
  DWORD id_ = 0;
  HWND window_ = nullptr;
};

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
    LRESULT answer = 1;
  };
  using namespace std::string_literals;
  // A launch padded with filler after its NUL, `size` bytes in all.
  const auto padded = [](std::string launch, std::size_t size) {
    launch.push_back('\0');
    launch.resize(size, 'x');
    return launch;
  };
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
      // The cap counts every byte the sender gave, as the Linux listener counts its frame.
      {"exactly the cap",
       1542,
       padded("d|p.exe|x", kMaxLaunchPayload),
       static_cast<DWORD>(kMaxLaunchPayload),
       true,
       "d|p.exe|x",
       {"d", {"p.exe", "x"}}},
      {"one byte over the cap",
       1542,
       padded("d|p.exe|x", kMaxLaunchPayload + 1),
       static_cast<DWORD>(kMaxLaunchPayload + 1),
       false,
       "",
       {},
       0},
      {"far over the cap",
       1542,
       padded("d|p.exe|x", 8 * kMaxLaunchPayload),
       static_cast<DWORD>(8 * kMaxLaunchPayload),
       false,
       "",
       {},
       0},
      {"another tag over the cap",
       7,
       padded("d|p.exe|x", kMaxLaunchPayload + 1),
       static_cast<DWORD>(kMaxLaunchPayload + 1),
       false,
       "",
       {},
       1},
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
    EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy)), c.answer);
    ASSERT_EQ(received_.size(), c.delivered ? 1u : 0u);
    if (c.delivered) {
      EXPECT_EQ(received_[0].payload, c.expectedPayload);
      EXPECT_EQ(decodeLaunchPayload(received_[0].payload), c.expectedLaunch);
    }
  }
}

TEST(ProcessOwner, ALaunchGoesOnlyToTheSameUserAndSessionAtNoLowerIntegrity) {
  const ProcessOwner sender{"S-1-5-21-1-2-3-1001", 1, 0x2000};
  struct Case {
    const char* label;
    ProcessOwner receiver;
    bool receives;
  };
  const Case cases[] = {
      {"the same owner", sender, true},
      {"the same user elevated", {"S-1-5-21-1-2-3-1001", 1, 0x3000}, true},
      {"the same user at low integrity", {"S-1-5-21-1-2-3-1001", 1, 0x1000}, false},
      {"the same user untrusted", {"S-1-5-21-1-2-3-1001", 1, 0}, false},
      {"another user", {"S-1-5-21-1-2-3-1002", 1, 0x2000}, false},
      {"another user of the same name prefix", {"S-1-5-21-1-2-3-10010", 1, 0x2000}, false},
      {"the system", {"S-1-5-18", 1, 0x4000}, false},
      {"the same user in another session", {"S-1-5-21-1-2-3-1001", 2, 0x2000}, false},
      {"no user read", {"", 1, 0x2000}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(mayReceiveLaunch(sender, c.receiver), c.receives);
  }
  // A sender that could not read itself sends to nobody.
  EXPECT_FALSE(mayReceiveLaunch(ProcessOwner{}, ProcessOwner{}));
}

TEST(ProcessOwner, IsReadFromTheProcessOrRefused) {
  auto ours = currentProcessOwner();
  ASSERT_TRUE(ours) << ours.error().message;
  EXPECT_TRUE(ours->userSid.starts_with("S-1-5-")) << ours->userSid;
  auto byId = processOwner(GetCurrentProcessId());
  ASSERT_TRUE(byId) << byId.error().message;
  EXPECT_EQ(*byId, *ours);
  EXPECT_TRUE(mayReceiveLaunch(*ours, *byId));

  // Another process of this user, and one that shuts everyone out as another user's does.
  const std::string identifier = uniqueIdentifier();
  Peer open(identifier, 1, false);
  auto other = processOwner(open.id());
  ASSERT_TRUE(other) << other.error().message;
  EXPECT_EQ(*other, *ours);
  Peer closed(identifier + "-closed", 1, true);
  auto refused = processOwner(closed.id());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("cannot be examined"), std::string::npos)
      << refused.error().message;

  EXPECT_FALSE(processOwner(0));
}

// A window of the listener's class and title that another program made, while this copy holds
// the lock without listening: only a window of our own kind of process takes the launch, and once
// sent, the second start is done whatever the window answers.
TEST_F(RunningCopy, ALookAlikeWindowTakesALaunchOnlyWhenItsProcessIsOurs) {
  // The child's exit codes: 0 sent, 3 no running copy found (it would run on its own).
  struct Case {
    const char* label;
    bool protect;
    int answer;
    DWORD expectedExit;
    DWORD expectedLaunches;
  };
  const Case cases[] = {
      {"a process that cannot be examined", true, 1, 3, 0},
      {"a process of ours answering 1", false, 1, 0, 1},
      {"a process of ours answering 0", false, 0, 0, 1},
      {"a process of ours answering something else", false, 7, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    identifier_ = uniqueIdentifier();
    backend_.reset();
    becomeRunningCopy(false);
    Peer peer(identifier_, c.answer, c.protect);
    EXPECT_EQ(runSecondStart(identifier_, L" corvelle://auth?verifier=secret", folder_),
              c.expectedExit);
    EXPECT_EQ(peer.finish(), c.expectedLaunches);
    backend_->release();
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
