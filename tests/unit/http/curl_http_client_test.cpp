// The libcurl client against a local HTTPS server (tests/unit/http/test_server.py) whose
// certificate comes from a CA made for the run.
#include "platform/http/curl_http_client.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/unit/http/local_server.h"

namespace corvelle::http {
namespace {

using LocalServer = test::LocalHttpsServer;

const auto* const kServer = ::testing::AddGlobalTestEnvironment(
    new LocalServer(CORVELLE_SOURCE_DIR "/tests/unit/http/test_server.py", true));

// The parse result is dereferenced unchecked, so host and path must form a valid URL, with a slash
// at the start of path because it follows the port directly.
Url at(const std::string& host, const std::string& path) {
  return *parseUrl("https://" + host + ":" + std::to_string(LocalServer::port) + path);
}

// Returns a fresh copy, so a test can change one setting without affecting the others.
ClientSettings trusting() {
  ClientSettings settings;
  settings.userAgent = "corvelle-updater-test/1.0";
  settings.maxBodyBytes = 1024 * 1024;
  settings.extraCaPem = LocalServer::caPem;
  return settings;
}

// Failure has two layers: the returned Result covers the exchange up to the response, while
// response->body carries its own Result for reading the body.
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
  // Only the CA is taken away here, and the second request changes only acceptInvalidCerts, which
  // ties the failure to the certificate check.
  untrusted.extraCaPem.clear();
  EXPECT_FALSE(fetch(untrusted, at("localhost", "/echo")).ok());
  untrusted.acceptInvalidCerts = true;
  EXPECT_TRUE(fetch(untrusted, at("localhost", "/echo")).ok());

  // 127.0.0.2 is this machine too, but the certificate does not name it.
  ClientSettings otherName = trusting();
  // The CA is still trusted here, so it is the name that gets refused.
  EXPECT_FALSE(fetch(otherName, at("127.0.0.2", "/echo")).ok());
  otherName.acceptInvalidHostnames = true;
  EXPECT_TRUE(fetch(otherName, at("127.0.0.2", "/echo")).ok());
}

TEST(CurlHttpClient, StatusesComeBackAndUnwantedBodiesAreNotRead) {
  auto notFound = fetch(trusting(), at("localhost", "/status/404"), false);
  ASSERT_TRUE(notFound.ok()) << notFound.error().message;
  EXPECT_EQ(notFound->status, 404);
  // A declined body counts as a successful, empty one, not as an error.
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
  // The cap is inclusive: 1000 bytes pass and 1001 fail. The response stays ok even then, because
  // the error sits in its body.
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
  // The stall limit is one second; fifteen leaves room for a slow machine and still catches a
  // client that keeps waiting.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
}

TEST(CurlHttpClient, RedirectsStayOnWebAddresses) {
  const std::string echo = "https://localhost:" + std::to_string(LocalServer::port) + "/echo";
  auto followed = fetch(trusting(), at("localhost", "/redirect?to=" + echo));
  ASSERT_TRUE(followed.ok()) << followed.error().message;
  EXPECT_EQ(followed->status, 200);
  auto file = fetch(trusting(), at("localhost", "/redirect?to=file:///etc/passwd"));
  // An error, another status or an unreadable body all pass. The order of the terms matters:
  // status and body are read only after the checks to their left.
  EXPECT_FALSE(file.ok() && file->status == 200 && file->body.ok() &&
               file->body->find("root:") != std::string::npos);
}

TEST(CurlHttpClient, OnlyHttpsIsFetchedUnlessPlainHttpIsAllowed) {
  const std::string plainEcho =
      "http://127.0.0.1:" + std::to_string(LocalServer::plainPort) + "/echo";
  const std::string echoBody =
      R"({"user_agent": "corvelle-updater-test/1.0", "accept": "application/json"})";
  struct Case {
    const char* what;
    std::string address;
    bool allowInsecure;
    bool responds;      // a response arrives at all
    int status;         // then its status
    std::string body;   // the body when it reads
    std::string fault;  // a part of the error (of the request, or of the body when it responds)
  };
  const Case cases[] = {
      {"a plain address", plainEcho, false, false, 0, "", "only https addresses are fetched"},
      {"a plain address, allowed", plainEcho, true, true, 200, echoBody, ""},
      {"an https address", at("localhost", "/echo").href(), false, true, 200, echoBody, ""},
      // Refused as the redirect's own answer: its status, its body not read.
      {"https redirected down to http", at("localhost", "/redirect?to=" + plainEcho).href(), false,
       true, 302, "", "the redirect to " + plainEcho + " is refused: only https"},
      {"https redirected down to http, allowed",
       at("localhost", "/redirect?to=" + plainEcho).href(), true, true, 200, echoBody, ""},
      {"a redirect chain that ends on http",
       at("localhost", "/redirect?to=" + at("localhost", "/redirect?to=" + plainEcho).href())
           .href(),
       false, true, 302, "", "only https addresses are followed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClientSettings settings = trusting();
    settings.allowInsecureTransport = c.allowInsecure;
    auto response = fetch(settings, *parseUrl(c.address));
    if (!c.responds) {
      ASSERT_FALSE(response.ok());
      EXPECT_NE(response.error().message.find(c.fault), std::string::npos)
          << response.error().message;
      continue;
    }
    ASSERT_TRUE(response.ok()) << response.error().message;
    EXPECT_EQ(response->status, c.status);
    if (c.fault.empty()) {
      ASSERT_TRUE(response->body.ok()) << response->body.error().message;
      EXPECT_EQ(*response->body, c.body);
    } else {
      ASSERT_FALSE(response->body.ok());
      EXPECT_NE(response->body.error().message.find(c.fault), std::string::npos)
          << response->body.error().message;
    }
  }
}

}  // namespace
}  // namespace corvelle::http
