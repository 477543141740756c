// Fixtures shared by the registration tests: a scratch folder per test, whole-file reads and
// writes, and a run of the GIO probe with a given environment.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace corvelle::link_scheme::testing {

namespace fs = std::filesystem;

inline std::string readText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

inline void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A program at `path` that writes its own name, its argument count and its first argument, one
// per line, to the file named by CORVELLE_PROBE_RECORD.
inline void writeRecordingProgram(const fs::path& path) {
  writeText(path,
            "#!/bin/sh\n"
            "printf '%s\\n%s\\n%s' \"$0\" \"$#\" \"$1\" > \"$CORVELLE_PROBE_RECORD\"\n");
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

class ScratchFolder {
 public:
  ScratchFolder() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("link-scheme-") + std::to_string(::getpid()) + "-" +
                       test->test_suite_name() + "-" + test->name();
    for (char& c : name) {
      if (c == '/') {
        c = '_';
      }
    }
    root_ = fs::temp_directory_path() / name;
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

struct ProbeRun {
  int exitCode = -1;
  std::string output;
};

// Runs `argvText` (its first item a full path) with exactly `environment` (plus a session bus
// address that leads nowhere, so that GIO never starts one) and collects its output.
inline ProbeRun runWithEnvironment(std::vector<std::string> argvText,
                                   std::vector<std::string> environment) {
  environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/corvelle-test-bus");
  environment.push_back("PATH=/usr/bin:/bin");
  std::vector<char*> argv;
  for (auto& text : argvText) {
    argv.push_back(text.data());
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& text : environment) {
    envp.push_back(text.data());
  }
  envp.push_back(nullptr);

  int pipeFds[2];
  if (::pipe(pipeFds) != 0) {
    return {};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  ProbeRun run;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
    run.output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipeFds[0]);
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    run.exitCode = WEXITSTATUS(status);
  }
  return run;
}

// Runs the GIO probe with exactly `environment`.
inline ProbeRun runGioProbe(const std::vector<std::string>& arguments,
                            std::vector<std::string> environment) {
  std::vector<std::string> argvText{CORVELLE_GIO_PROBE};
  argvText.insert(argvText.end(), arguments.begin(), arguments.end());
  return runWithEnvironment(std::move(argvText), std::move(environment));
}

// The environment in which GIO looks only at `data` and `config` for desktop entries and defaults.
inline std::vector<std::string> isolatedXdg(const fs::path& data, const fs::path& config) {
  return {"HOME=" + data.parent_path().string(), "XDG_DATA_HOME=" + data.string(),
          "XDG_CONFIG_HOME=" + config.string(), "XDG_DATA_DIRS=/nonexistent/share",
          "XDG_CONFIG_DIRS=/nonexistent/xdg"};
}

}  // namespace corvelle::link_scheme::testing
