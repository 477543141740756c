// A local HTTPS server for the tests of one program: a CA made for the run
// (tests/e2e/make-test-ca.sh) signs its certificate, and a Python script serves on 127.0.0.1 and
// 127.0.0.2 (this machine under an address the certificate does not name). The script gets the
// certificate, its key and the run's folder, prints its port, and serves until its input closes.
// With `plain`, the script also serves plain HTTP and prints that port second.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace corvelle::test {

class LocalHttpsServer : public ::testing::Environment {
 public:
  explicit LocalHttpsServer(std::string script, bool plain = false)
      : script_(std::move(script)), plain_(plain) {}

  void SetUp() override {
    folder = std::filesystem::temp_directory_path() /
             ("corvelle-https-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string make = "bash '" CORVELLE_SOURCE_DIR "/tests/e2e/make-test-ca.sh' '" +
                             folder.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0) << "the test CA could not be made (openssl missing?)";
    std::ifstream ca(folder / "ca.pem", std::ios::binary);
    std::ostringstream text;
    text << ca.rdbuf();
    caPem = text.str();

    int toServer[2];
    int fromServer[2];
    ASSERT_EQ(::pipe(toServer), 0);
    ASSERT_EQ(::pipe(fromServer), 0);
    server_ = ::fork();
    ASSERT_GE(server_, 0);
    if (server_ == 0) {
      ::dup2(toServer[0], 0);
      ::dup2(fromServer[1], 1);
      ::close(toServer[1]);
      ::close(fromServer[0]);
      const std::string cert = (folder / "server.pem").string();
      const std::string key = (folder / "server.key").string();
      ::execl("/usr/bin/python3", "python3", script_.c_str(), cert.c_str(), key.c_str(),
              folder.c_str(), plain_ ? "--plain" : static_cast<char*>(nullptr),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(toServer[0]);
    ::close(fromServer[1]);
    toServer_ = toServer[1];
    FILE* output = ::fdopen(fromServer[0], "r");
    ASSERT_NE(output, nullptr);
    ASSERT_EQ(std::fscanf(output, "%d", &port), 1) << "the test server did not start";
    if (plain_) {
      ASSERT_EQ(std::fscanf(output, "%d", &plainPort), 1) << "no plain HTTP port came";
    }
    std::fclose(output);
  }

  void TearDown() override {
    if (toServer_ >= 0) {
      ::close(toServer_);  // the server ends when its input closes
    }
    if (server_ > 0) {
      ::waitpid(server_, nullptr, 0);
    }
    std::filesystem::remove_all(folder);
  }

  static inline int port = 0;
  static inline int plainPort = 0;
  static inline std::string caPem;
  // The run's folder; the CA's files live here, and a server may serve files from it.
  static inline std::filesystem::path folder;

 private:
  std::string script_;
  bool plain_ = false;
  pid_t server_ = -1;
  int toServer_ = -1;
};

}  // namespace corvelle::test
