// The process-level backends seen from outside: a child program started with CreateProcessW
// reads its UTF-16 command line, and a fatal stop ends it through the fail-fast service.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/process/program_path.h"
#include "platform/process/thread.h"

namespace corvelle {
namespace {

namespace fs = std::filesystem;

struct Finished {
  DWORD exitCode = 0;
  std::string out;
  std::string err;
};

std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

HANDLE inheritableFile(const fs::path& path) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts the child program with `arguments` written as a Windows command line and collects its
// exit code and both output streams.
Finished runChild(const std::wstring& arguments) {
  const fs::path child = programPath()->parent_path() / L"win32_child.exe";
  const fs::path folder =
      fs::temp_directory_path() / (L"child-" + std::to_wstring(GetCurrentProcessId()));
  fs::create_directories(folder);
  HANDLE out = inheritableFile(folder / L"out");
  HANDLE err = inheritableFile(folder / L"err");
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = err;
  std::wstring commandLine = L"\"" + child.wstring() + L"\" " + arguments;
  PROCESS_INFORMATION process{};
  Finished finished;
  const BOOL started = CreateProcessW(child.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  CloseHandle(out);
  CloseHandle(err);
  EXPECT_TRUE(started) << "CreateProcessW failed: " << GetLastError();
  if (started) {
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
    GetExitCodeProcess(process.hProcess, &finished.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  finished.out = readFile(folder / L"out");
  finished.err = readFile(folder / L"err");
  fs::remove_all(folder);
  return finished;
}

TEST(CommandLine, ArgumentsArriveAsUtf8WithTheirCharactersKept) {
  struct Case {
    const char* label;
    std::wstring commandLine;  // after the program's name and the mode
    std::string expected;      // one argument per line
  };
  const Case cases[] = {
      {"outside the ANSI code page",
       L"corvelle://auth?verifier=\u00e9t\u00e9 \u65e5\u672c\u8a9e \U0001F600",
       "corvelle://auth?verifier=\u00e9t\u00e9\n\u65e5\u672c\u8a9e\n\U0001F600\n"},
      {"quoted with spaces", L"\"C:\\Users\\J\u00f6rg M\u00fcller\\x\" plain",
       "C:\\Users\\J\u00f6rg M\u00fcller\\x\nplain\n"},
      {"escaped quotes and backslashes", L"a\\\\\"b c\" \\\"d", "a\\b c\n\"d\n"},
      {"an empty argument", L"\"\" last", "\nlast\n"},
      {"no argument", L"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto finished = runChild(L"print-arguments " + c.commandLine);
    EXPECT_EQ(finished.exitCode, 0u) << finished.err;
    EXPECT_EQ(finished.out, c.expected);
  }
}

// The fail-fast service ends the process with STATUS_STACK_BUFFER_OVERRUN (the fast-fail code
// itself goes to the system's error reporting), after the message and before any clean-up,
// exception filter or atexit handler could run.
TEST(FatalStop, WritesTheMessageThenFailsFastWithoutCleanUp) {
  auto finished = runChild(L"fatal-stop \"unable to create thread with 8MiB stack\"");
  EXPECT_EQ(finished.exitCode, static_cast<DWORD>(STATUS_STACK_BUFFER_OVERRUN));
  // stderr is a text stream: its line end is the system's.
  EXPECT_EQ(finished.err, "unable to create thread with 8MiB stack\r\n");
  EXPECT_EQ(finished.out, "");
}

TEST(FatalStop, KeepsAMessageOutsideTheAnsiCodePageWhole) {
  auto finished = runChild(L"fatal-stop \"Failed to setup app: \u7a97 \u00df\"");
  EXPECT_EQ(finished.exitCode, static_cast<DWORD>(STATUS_STACK_BUFFER_OVERRUN));
  EXPECT_EQ(finished.err, "Failed to setup app: \u7a97 \u00df\r\n");
}

// The thread's stack as the system reserved it, read from the thread's own limits.
TEST(Threads, AJoinedThreadHasExactlyTheStackItWasGiven) {
  for (std::size_t size : {std::size_t{8} * 1024 * 1024, std::size_t{1024} * 1024 * 3}) {
    SCOPED_TRACE(size);
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    DWORD thread = 0;
    ASSERT_TRUE(runOnThreadAndJoin(size, [&] {
                  thread = GetCurrentThreadId();
                  GetCurrentThreadStackLimits(&low, &high);
                }).ok());
    EXPECT_NE(thread, GetCurrentThreadId());
    EXPECT_EQ(high - low, size);
  }
}

TEST(Threads, AStackTooSmallForAnyThreadIsAnErrorAndNothingRuns) {
  bool ran = false;
  EXPECT_FALSE(runOnThreadAndJoin(1, [&] { ran = true; }).ok());
  EXPECT_FALSE(ran);
}

TEST(Threads, ADetachedThreadOwnsItsWorkAndReleasesItWhenDone) {
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  auto resource = std::make_shared<int>(7);
  std::weak_ptr<int> watch = resource;
  DWORD thread = 0;
  ASSERT_TRUE(startDetachedThread([&thread, done, held = std::move(resource)] {
                thread = GetCurrentThreadId();
                SetEvent(done);
              }).ok());
  ASSERT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
  EXPECT_NE(thread, GetCurrentThreadId());
  for (int i = 0; i < 200 && !watch.expired(); ++i) {
    Sleep(5);
  }
  EXPECT_TRUE(watch.expired());
  CloseHandle(done);
}

}  // namespace
}  // namespace corvelle
