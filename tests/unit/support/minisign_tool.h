// Throw-away minisign key pairs and signatures, made by the minisign tool in a private temporary
// folder while the tests run. No secret key is ever kept in the repository.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

extern char** environ;

namespace corvelle::test {

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

inline std::vector<std::uint8_t> bytesOf(std::string_view text) {
  return {text.begin(), text.end()};
}

// Runs the tool without a shell, so a trusted comment may hold tabs and quotes as they are.
inline Status runMinisign(std::vector<std::string> args) {
  args.insert(args.begin(), CORVELLE_MINISIGN_EXECUTABLE);
  std::vector<char*> argv;
  for (auto& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return makeError(std::string("cannot run ") + CORVELLE_MINISIGN_EXECUTABLE +
                     " (install Debian's minisign): " + std::strerror(spawned));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return makeError("minisign failed: " + args[1]);
  }
  return Status::success();
}

// One key pair in its own folder.
class MinisignKeyPair {
 public:
  static Result<MinisignKeyPair> generate(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    MinisignKeyPair pair(folder);
    if (Status made =
            runMinisign({"-G", "-W", "-f", "-p", pair.publicPath(), "-s", pair.secretPath()});
        !made) {
      return made.error();
    }
    return pair;
  }

  std::string publicKeyFile() const { return readFile(publicPath()); }

  // The signature file for `message`; legacy signatures sign the bytes, others their digest. An
  // empty trusted comment leaves the tool's own (timestamp and file name).
  Result<std::string> sign(std::string_view message, std::string_view trustedComment,
                           bool legacy = false) const {
    const auto messagePath = folder_ / "message";
    const auto signaturePath = folder_ / "message.minisig";
    writeFile(messagePath, message);
    std::vector<std::string> args = {
        "-S", "-s", secretPath(), "-m", messagePath.string(), "-x", signaturePath.string()};
    if (!trustedComment.empty()) {
      args.insert(args.end(), {"-t", std::string(trustedComment)});
    }
    if (legacy) {
      args.push_back("-l");
    }
    if (Status signedOk = runMinisign(args); !signedOk) {
      return signedOk.error();
    }
    return readFile(signaturePath);
  }

 private:
  explicit MinisignKeyPair(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::string publicPath() const { return (folder_ / "key.pub").string(); }
  std::string secretPath() const { return (folder_ / "key.sec").string(); }

  std::filesystem::path folder_;
};

// A private temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvelle-sig-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
    }
  }
  ~TempFolder() {
    if (!path_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(path_, ignored);
    }
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The lines of a signature file (without their line breaks), for making altered copies.
inline std::vector<std::string> linesOf(std::string_view text) {
  std::vector<std::string> lines;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

inline std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) {
    out += line + "\n";
  }
  return out;
}

}  // namespace corvelle::test

namespace corvelle::test {

// Two key pairs made once per test program: the trusted one and another.
struct TestKeys {
  TempFolder folder;
  Result<MinisignKeyPair> trusted = MinisignKeyPair::generate(folder.path() / "trusted");
  Result<MinisignKeyPair> other = MinisignKeyPair::generate(folder.path() / "other");
};

inline const TestKeys& testKeys() {
  static const TestKeys keys;
  return keys;
}

}  // namespace corvelle::test
