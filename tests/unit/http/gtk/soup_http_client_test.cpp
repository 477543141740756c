// The libsoup client against a local HTTPS server (tests/unit/http/test_server.py) whose
// certificate comes from a CA made for the run.
#include "platform/http/gtk/soup_http_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/unit/http/local_server.h"

namespace corvelle::http {
namespace {

using LocalServer = test::LocalHttpsServer;

const auto* const kServer = ::testing::AddGlobalTestEnvironment(
    new LocalServer(CORVELLE_SOURCE_DIR "/tests/unit/http/test_server.py", true));

const std::string kEchoBody =
    R"({"user_agent": "corvelle-updater-test/1.0", "accept": "application/json"})";

std::string https(const std::string& host, const std::string& path) {
  return "https://" + host + ":" + std::to_string(LocalServer::port) + path;
}

std::string plain(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(LocalServer::plainPort) + path;
}

ClientSettings trusting() {
  ClientSettings settings;
  settings.userAgent = "corvelle-updater-test/1.0";
  settings.maxBodyBytes = 1024 * 1024;
  settings.extraCaPem = LocalServer::caPem;
  return settings;
}

Result<Response> fetch(const ClientSettings& settings, const std::string& address,
                       bool wantBody = true,
                       const Headers& headers = {{"Accept", "application/json"}}) {
  auto client = makeSoupHttpClient(settings);
  EXPECT_TRUE(client.ok()) << client.error().message;
  if (!client) {
    return client.error();
  }
  auto url = parseUrl(address);
  EXPECT_TRUE(url.ok()) << address;
  return (*client)->get(*url, headers, [wantBody](int) { return wantBody; });
}

// The body read whole when `fault` is empty; otherwise a body error that names `fault`.
void expectBody(const Response& response, const std::string& body, const std::string& fault) {
  if (fault.empty()) {
    ASSERT_TRUE(response.body.ok()) << response.body.error().message;
    EXPECT_EQ(*response.body, body);
  } else {
    ASSERT_FALSE(response.body.ok()) << "body: " << *response.body;
    EXPECT_NE(response.body.error().message.find(fault), std::string::npos)
        << response.body.error().message;
  }
}

// A certificate authority of its own, which signed nothing the server shows.
const std::string& otherCaPem() {
  static const std::string pem = [] {
    const auto folder = LocalServer::folder / "other";
    const std::string make = "bash '" CORVELLE_SOURCE_DIR "/tests/e2e/make-test-ca.sh' '" +
                             folder.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(make.c_str()), 0);
    std::ifstream file(folder / "ca.pem", std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }();
  return pem;
}

// A port nothing listens on.
int closedPort() {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

// Sets environment variables for the scope and puts back what was there.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(std::vector<std::pair<std::string, std::string>> values) {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      const char* old = std::getenv(name);
      saved_.push_back({name, old != nullptr ? std::optional<std::string>(old) : std::nullopt});
      ::unsetenv(name);
    }
    for (const auto& [name, value] : values) {
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(SoupHttpClient, SendsItsUserAgentAndHeadersAndReadsTheBody) {
  auto response = fetch(trusting(), https("localhost", "/echo"));
  ASSERT_TRUE(response.ok()) << response.error().message;
  EXPECT_EQ(response->status, 200);
  expectBody(*response, kEchoBody, "");

  // What goes out is what the caller gave and no more: no content coding is asked for, so the
  // body that arrives is the one the server signed.
  auto all = fetch(trusting(), https("localhost", "/headers"), true,
                   {{"Accept", "application/octet-stream"}, {"X-Extra", "one two"}});
  ASSERT_TRUE(all.ok()) << all.error().message;
  ASSERT_TRUE(all->body.ok());
  EXPECT_NE(all->body->find(R"("accept": "application/octet-stream")"), std::string::npos)
      << *all->body;
  EXPECT_NE(all->body->find(R"("x-extra": "one two")"), std::string::npos) << *all->body;
  EXPECT_NE(all->body->find(R"("user-agent": "corvelle-updater-test/1.0")"), std::string::npos)
      << *all->body;
  EXPECT_EQ(all->body->find("accept-encoding"), std::string::npos) << *all->body;
}

TEST(SoupHttpClient, StatusesBodiesAndTheCap) {
  struct Case {
    std::string path;
    bool wanted;
    int status;
    std::string body;
    std::string fault;  // a part of the body's error, when it must fail
  };
  const Case cases[] = {
      {"/status/404", false, 404, "", ""},
      {"/status/204", true, 204, "", ""},
      {"/status/500", true, 500, "status body", ""},
      {"/bytes/1000", true, 200, std::string(1000, 'x'), ""},
      {"/bytes/1001", true, 200, "", "larger than 1000 bytes"},
      // A body that is not wanted is not waited for, however long it would take.
      {"/stall", false, 200, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ClientSettings settings = trusting();
    settings.maxBodyBytes = 1000;
    const auto started = std::chrono::steady_clock::now();
    auto response = fetch(settings, https("localhost", c.path), c.wanted);
    ASSERT_TRUE(response.ok()) << response.error().message;
    EXPECT_EQ(response->status, c.status);
    expectBody(*response, c.body, c.fault);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  }
}

TEST(SoupHttpClient, ABodyLargerThanTheCapIsReadInPiecesUpToIt) {
  // Larger than one read, and than the body the library has at once.
  ClientSettings settings = trusting();
  settings.maxBodyBytes = 700000;
  auto fits = fetch(settings, https("localhost", "/bytes/700000"));
  ASSERT_TRUE(fits.ok()) << fits.error().message;
  expectBody(*fits, std::string(700000, 'x'), "");
  auto over = fetch(settings, https("localhost", "/bytes/700001"));
  ASSERT_TRUE(over.ok()) << over.error().message;
  expectBody(*over, "", "larger than 700000 bytes");
}

TEST(SoupHttpClient, OnlyHttpsIsFetchedUnlessPlainHttpIsAllowed) {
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
      {"a plain address", plain("/echo"), false, false, 0, "", "only https addresses are fetched"},
      {"a plain address, allowed", plain("/echo"), true, true, 200, kEchoBody, ""},
      {"an https address", https("localhost", "/echo"), false, true, 200, kEchoBody, ""},
      {"another scheme, plain allowed", "ftp://localhost/file", true, false, 0, "",
       "only http and https addresses are fetched"},
      // Refused as the redirect's own answer: its status, its body not read.
      {"https redirected down to http", https("localhost", "/redirect?to=" + plain("/echo")), false,
       true, 302, "", "the redirect to " + plain("/echo") + " is refused: only https"},
      {"https redirected down to http, allowed",
       https("localhost", "/redirect?to=" + plain("/echo")), true, true, 200, kEchoBody, ""},
      {"a redirect chain that ends on http",
       https("localhost", "/redirect?to=" + https("localhost", "/redirect?to=" + plain("/echo"))),
       false, true, 302, "", "only https addresses are followed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClientSettings settings = trusting();
    settings.allowInsecureTransport = c.allowInsecure;
    auto response = fetch(settings, c.address);
    if (!c.responds) {
      ASSERT_FALSE(response.ok());
      EXPECT_NE(response.error().message.find(c.fault), std::string::npos)
          << response.error().message;
      continue;
    }
    ASSERT_TRUE(response.ok()) << response.error().message;
    EXPECT_EQ(response->status, c.status);
    expectBody(*response, c.body, c.fault);
  }
}

TEST(SoupHttpClient, RedirectsStayOnWebAddresses) {
  struct Case {
    std::string address;
    int status;
    std::string body;   // expected when the body reads
    std::string fault;  // a part of the body's error, when it must fail
  };
  const Case cases[] = {
      {https("localhost", "/redirect?to=" + https("localhost", "/echo")), 200, kEchoBody, ""},
      {https("localhost", "/redirect?to=/status/500"), 500, "status body", ""},
      {https("localhost", "/redirect?to=" + https("localhost", "/redirect?to=/bytes/3")), 200,
       "xxx", ""},
      {https("localhost", "/redirect?to=file:///etc/passwd"), 302, "",
       "only https addresses are followed"},
      {https("localhost", "/redirect?to=ftp://localhost/x"), 302, "",
       "only https addresses are followed"},
      {https("localhost", "/redirect?to=https://%5Bnot-a-host/"), 302, "", "not a valid address"},
      {https("localhost", "/loop"), 302, "", "redirected more than 10 times"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    auto response = fetch(trusting(), c.address);
    ASSERT_TRUE(response.ok()) << response.error().message;
    EXPECT_EQ(response->status, c.status);
    expectBody(*response, c.body, c.fault);
  }
}

TEST(SoupHttpClient, CredentialsStayWithTheServerTheyWereFor) {
  ClientSettings settings = trusting();
  settings.allowInsecureTransport = true;
  const Headers headers = {{"Authorization", "Bearer secret"}, {"X-Kept", "1"}};
  struct Case {
    const char* what;
    std::string address;
    bool sent;
  } cases[] = {
      {"the same server", https("localhost", "/redirect?to=/headers"), true},
      {"another server", https("localhost", "/redirect?to=" + plain("/headers")), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto response = fetch(settings, c.address, true, headers);
    ASSERT_TRUE(response.ok()) << response.error().message;
    ASSERT_TRUE(response->body.ok()) << response->body.error().message;
    EXPECT_EQ(response->body->find("Bearer secret") != std::string::npos, c.sent)
        << *response->body;
    EXPECT_NE(response->body->find(R"("x-kept": "1")"), std::string::npos) << *response->body;
  }
}

TEST(SoupHttpClient, AStalledTransferFailsAndDoesNotHang) {
  // Silent after the headers, a byte now and then, and silent before any header: each is below
  // 1000 bytes a second for a second.
  const struct {
    std::string path;
    bool beforeResponse;
  } cases[] = {{"/stall", false}, {"/trickle", false}, {"/silent", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ClientSettings settings = trusting();
    settings.lowSpeedBytes = 1000;
    settings.lowSpeedSeconds = 1;
    const auto started = std::chrono::steady_clock::now();
    auto response = fetch(settings, https("localhost", c.path));
    const auto took = std::chrono::steady_clock::now() - started;
    if (c.beforeResponse) {
      ASSERT_FALSE(response.ok());
      EXPECT_EQ(response.error().message, "the transfer stalled");
    } else {
      ASSERT_TRUE(response.ok()) << response.error().message;
      EXPECT_EQ(response->status, 200);
      expectBody(*response, "", "the transfer stalled");
    }
    EXPECT_LT(took, std::chrono::seconds(10));
  }
}

TEST(SoupHttpClient, ChecksCertificatesAndHostNamesUnlessTold) {
  enum class Ca { kNone, kTest, kOther };
  struct Case {
    const char* what;
    std::string address;
    Ca ca;
    bool acceptInvalidCerts;
    bool acceptInvalidHostnames;
    std::string fault;  // empty: the answer comes through
  };
  // 127.0.0.2 is this machine too, under an address the certificate does not name.
  const Case cases[] = {
      {"unknown root, no test CA", https("localhost", "/echo"), Ca::kNone, false, false,
       "the certificate of localhost is refused: the server's certificate is not issued by a "
       "trusted authority"},
      {"the test CA", https("localhost", "/echo"), Ca::kTest, false, false, ""},
      {"another CA", https("localhost", "/echo"), Ca::kOther, false, false,
       "not issued by a trusted authority"},
      {"test CA, host not named", https("127.0.0.2", "/echo"), Ca::kTest, false, false,
       "the certificate of 127.0.0.2 is refused: the server's certificate does not name the host"},
      {"test CA, host not named, allowed", https("127.0.0.2", "/echo"), Ca::kTest, false, true, ""},
      {"another CA, host not named, allowed", https("127.0.0.2", "/echo"), Ca::kOther, false, true,
       "not issued by a trusted authority"},
      {"invalid certificates allowed", https("localhost", "/echo"), Ca::kNone, true, false, ""},
      {"invalid certificates allowed, host still checked", https("127.0.0.2", "/echo"), Ca::kNone,
       true, false, "does not name the host"},
      {"both allowed", https("127.0.0.2", "/echo"), Ca::kNone, true, true, ""},
      // Every step of a redirect is judged, not only the first.
      {"redirect to a host not named",
       https("localhost", "/redirect?to=" + https("127.0.0.2", "/echo")), Ca::kTest, false, false,
       "certificate of 127.0.0.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClientSettings settings = trusting();
    settings.extraCaPem = c.ca == Ca::kTest    ? LocalServer::caPem
                          : c.ca == Ca::kOther ? otherCaPem()
                                               : std::string();
    settings.acceptInvalidCerts = c.acceptInvalidCerts;
    settings.acceptInvalidHostnames = c.acceptInvalidHostnames;
    auto response = fetch(settings, c.address);
    if (c.fault.empty()) {
      ASSERT_TRUE(response.ok()) << response.error().message;
      EXPECT_EQ(response->status, 200);
      expectBody(*response, kEchoBody, "");
    } else {
      ASSERT_FALSE(response.ok()) << "status " << response->status;
      EXPECT_NE(response.error().message.find(c.fault), std::string::npos)
          << response.error().message;
    }
  }
}

TEST(SoupHttpClient, BadInputIsRefusedWithAReason) {
  const std::string port = std::to_string(closedPort());
  auto closed = fetch(trusting(), "https://127.0.0.1:" + port + "/echo");
  ASSERT_FALSE(closed.ok());
  EXPECT_NE(closed.error().message.find("could not connect to 127.0.0.1:" + port),
            std::string::npos)
      << closed.error().message;

  // A value that ends its line early would smuggle a header of its own.
  for (const Headers& headers :
       {Headers{{"Accept", "a\r\nX-Smuggled: 1"}}, Headers{{"X-Bad\nName", "1"}},
        Headers{{"", "1"}}, Headers{{"X:Colon", "1"}}, Headers{{"X Space", "1"}},
        Headers{{"X-Nul", std::string("a\0b", 3)}}}) {
    auto refused = fetch(trusting(), https("localhost", "/headers"), true, headers);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message.find("not a valid header"), std::string::npos)
        << refused.error().message;
  }

  ClientSettings badAgent = trusting();
  badAgent.userAgent = "agent\r\nX-Smuggled: 1";
  EXPECT_FALSE(makeSoupHttpClient(badAgent).ok());

  for (const std::string& pem :
       {std::string("not a certificate"),
        std::string("-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n"),
        std::string("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"),
        LocalServer::caPem.substr(0, LocalServer::caPem.size() / 2)}) {
    ClientSettings settings = trusting();
    settings.extraCaPem = pem;
    auto client = makeSoupHttpClient(settings);
    ASSERT_FALSE(client.ok()) << pem;
    EXPECT_NE(client.error().message.find("test CA"), std::string::npos) << client.error().message;
  }
}

// The plain test server doubles as the proxy: it answers /target with the request target, which a
// proxy receives in absolute form, and a server asked directly in origin form. The address asked
// for is a port nothing listens on, reached only through the proxy.
TEST(SoupHttpClient, TheEnvironmentsProxiesAreUsed) {
  const std::string proxy = "127.0.0.1:" + std::to_string(LocalServer::plainPort);
  const std::string proxied = "http://127.0.0.1:" + std::to_string(closedPort()) + "/target";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> environment;
    std::string address;
    std::string body;  // what the answer must hold; empty: no answer comes
  } cases[] = {
      {"http_proxy", {{"http_proxy", "http://" + proxy}}, proxied, proxied},
      {"a proxy named without its scheme", {{"http_proxy", proxy}}, proxied, proxied},
      {"all_proxy", {{"ALL_PROXY", "http://" + proxy}}, proxied, proxied},
      // Only the lower-case name counts for plain http.
      {"HTTP_PROXY is not read", {{"HTTP_PROXY", "http://" + proxy}}, proxied, ""},
      {"https_proxy is for https only", {{"https_proxy", "http://" + proxy}}, proxied, ""},
      {"the host on no_proxy",
       {{"http_proxy", "http://" + proxy}, {"no_proxy", "other.invalid, 127.0.0.1"}},
       proxied,
       ""},
      {"no_proxy *", {{"http_proxy", "http://" + proxy}, {"NO_PROXY", "*"}}, proxied, ""},
      {"no proxy at all", {}, plain("/target"), "/target"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ScopedEnvironment environment(c.environment);
    ClientSettings settings = trusting();
    settings.allowInsecureTransport = true;
    auto response = fetch(settings, c.address);
    if (c.body.empty()) {
      EXPECT_FALSE(response.ok()) << "status " << response->status;
      continue;
    }
    ASSERT_TRUE(response.ok()) << response.error().message;
    EXPECT_EQ(response->status, 200);
    expectBody(*response, c.body, "");
  }
}

TEST(SoupHttpClient, RequestsOnSeveralThreadsAtOnceEachGetTheirAnswer) {
  std::vector<Result<Response>> answers(4, makeError("not run"));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    threads.emplace_back([&, i] {
      auto own = makeSoupHttpClient(trusting());
      answers[i] = (*own)->get(*parseUrl(https("localhost", "/bytes/" + std::to_string(100 + i))),
                               {}, [](int) { return true; });
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (std::size_t i = 0; i < answers.size(); ++i) {
    ASSERT_TRUE(answers[i].ok()) << answers[i].error().message;
    expectBody(*answers[i], std::string(100 + i, 'x'), "");
  }
}

}  // namespace
}  // namespace corvelle::http
