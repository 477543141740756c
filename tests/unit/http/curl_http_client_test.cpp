// The libcurl client against a local HTTPS server (tests/unit/http/test_server.py) whose
// certificate comes from a CA made for the run (tests/e2e/make-test-ca.sh).
#include "platform/http/curl_http_client.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace corvelle::http {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The CA and the server for every test of this file.
class LocalServer : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("corvelle-http-test-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    const std::string make = "bash '" CORVELLE_SOURCE_DIR "/tests/e2e/make-test-ca.sh' '" +
                             folder_.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0) << "the test CA could not be made (openssl missing?)";
    caPem = readFile(folder_ / "ca.pem");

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
      const std::string cert = (folder_ / "server.pem").string();
      const std::string key = (folder_ / "server.key").string();
      ::execl("/usr/bin/python3", "python3", CORVELLE_SOURCE_DIR "/tests/unit/http/test_server.py",
              cert.c_str(), key.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(toServer[0]);
    ::close(fromServer[1]);
    toServer_ = toServer[1];
    FILE* output = ::fdopen(fromServer[0], "r");
    ASSERT_NE(output, nullptr);
    ASSERT_EQ(std::fscanf(output, "%d", &port), 1) << "the test server did not start";
    std::fclose(output);
  }

  void TearDown() override {
    if (toServer_ >= 0) {
      ::close(toServer_);  // the server ends when its input closes
    }
    if (server_ > 0) {
      ::waitpid(server_, nullptr, 0);
    }
    fs::remove_all(folder_);
  }

  static inline int port = 0;
  static inline std::string caPem;

 private:
  fs::path folder_;
  pid_t server_ = -1;
  int toServer_ = -1;
};

const auto* const kServer = ::testing::AddGlobalTestEnvironment(new LocalServer);

Url at(const std::string& host, const std::string& path) {
  return *parseUrl("https://" + host + ":" + std::to_string(LocalServer::port) + path);
}

ClientSettings trusting() {
  ClientSettings settings;
  settings.userAgent = "corvelle-updater-test/1.0";
  settings.maxBodyBytes = 1024 * 1024;
  settings.extraCaPem = LocalServer::caPem;
  return settings;
}

Result<Response> fetch(const ClientSettings& settings, const Url& url, bool wantBody = true) {
  auto client = makeCurlHttpClient(settings);
  EXPECT_TRUE(client.ok());
  return (*client)->get(url, {{"Accept", "application/json"}},
                        [wantBody](int) { return wantBody; });
}

TEST(CurlHttpClient, SendsItsUserAgentAndHeadersAndReadsTheBody) {
  auto response = fetch(trusting(), at("localhost", "/echo"));
  ASSERT_TRUE(response.ok()) << response.error().message;
  EXPECT_EQ(response->status, 200);
  ASSERT_TRUE(response->body.ok());
  EXPECT_EQ(*response->body,
            R"({"user_agent": "corvelle-updater-test/1.0", "accept": "application/json"})");
}

TEST(CurlHttpClient, ChecksCertificatesAndHostNamesUnlessTold) {
  ClientSettings untrusted = trusting();
  untrusted.extraCaPem.clear();
  EXPECT_FALSE(fetch(untrusted, at("localhost", "/echo")).ok());
  untrusted.acceptInvalidCerts = true;
  EXPECT_TRUE(fetch(untrusted, at("localhost", "/echo")).ok());

  // 127.0.0.2 is this machine too, but the certificate does not name it.
  ClientSettings otherName = trusting();
  EXPECT_FALSE(fetch(otherName, at("127.0.0.2", "/echo")).ok());
  otherName.acceptInvalidHostnames = true;
  EXPECT_TRUE(fetch(otherName, at("127.0.0.2", "/echo")).ok());
}

TEST(CurlHttpClient, StatusesComeBackAndUnwantedBodiesAreNotRead) {
  auto notFound = fetch(trusting(), at("localhost", "/status/404"), false);
  ASSERT_TRUE(notFound.ok()) << notFound.error().message;
  EXPECT_EQ(notFound->status, 404);
  EXPECT_EQ(*notFound->body, "");
  auto noContent = fetch(trusting(), at("localhost", "/status/204"));
  ASSERT_TRUE(noContent.ok());
  EXPECT_EQ(noContent->status, 204);
  auto error = fetch(trusting(), at("localhost", "/status/500"));
  ASSERT_TRUE(error.ok());
  EXPECT_EQ(*error->body, "status body");
}

TEST(CurlHttpClient, ABodyOverTheCapFailsToRead) {
  ClientSettings settings = trusting();
  settings.maxBodyBytes = 1000;
  auto fits = fetch(settings, at("localhost", "/bytes/1000"));
  ASSERT_TRUE(fits.ok());
  EXPECT_EQ(fits->body->size(), 1000u);
  auto over = fetch(settings, at("localhost", "/bytes/1001"));
  ASSERT_TRUE(over.ok());
  ASSERT_FALSE(over->body.ok());
  EXPECT_NE(over->body.error().message.find("larger than 1000 bytes"), std::string::npos);
}

TEST(CurlHttpClient, AStalledTransferFails) {
  ClientSettings settings = trusting();
  settings.lowSpeedBytes = 1000;
  settings.lowSpeedSeconds = 1;
  const auto started = std::chrono::steady_clock::now();
  auto response = fetch(settings, at("localhost", "/stall"));
  ASSERT_TRUE(response.ok()) << response.error().message;
  ASSERT_FALSE(response->body.ok());
  EXPECT_EQ(response->body.error().message, "the transfer stalled");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
}

TEST(CurlHttpClient, RedirectsStayOnWebAddresses) {
  const std::string echo = "https://localhost:" + std::to_string(LocalServer::port) + "/echo";
  auto followed = fetch(trusting(), at("localhost", "/redirect?to=" + echo));
  ASSERT_TRUE(followed.ok()) << followed.error().message;
  EXPECT_EQ(followed->status, 200);
  auto file = fetch(trusting(), at("localhost", "/redirect?to=file:///etc/passwd"));
  EXPECT_FALSE(file.ok() && file->status == 200 && file->body.ok() &&
               file->body->find("root:") != std::string::npos);
}

}  // namespace
}  // namespace corvelle::http
