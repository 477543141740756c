// The WinHTTP client against the HTTP client tests' local server, started on the host by
// run_beside_https_server.py with a CA made for the run; the same contract the libsoup client's
// tests hold it to, plus the test CA's own check.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/http/stall_meter.h"
#include "platform/http/win32/winhttp_http_client.h"
#include "platform/http/win32/winhttp_proxy.h"

namespace corvelle::http {
namespace {

std::string required(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// What the driver hands over; a run without it is a broken run, not a skipped one.
struct Server {
  std::string httpsPort = required("CORVELLE_TEST_HTTPS_PORT");
  std::string httpPort = required("CORVELLE_TEST_HTTP_PORT");
  std::string closedPort = required("CORVELLE_TEST_CLOSED_PORT");
  std::string caPem = readFile(required("CORVELLE_TEST_CA_PEM"));
  std::string otherCaPem = readFile(required("CORVELLE_TEST_OTHER_CA_PEM"));
};

const Server& server() {
  static const Server instance;
  return instance;
}

class ServerGiven : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_FALSE(server().httpsPort.empty())
        << "run this program through tests/unit/http/win32/run_beside_https_server.py";
    ASSERT_NE(server().caPem.find("BEGIN CERTIFICATE"), std::string::npos);
    ASSERT_NE(server().otherCaPem.find("BEGIN CERTIFICATE"), std::string::npos);
    ASSERT_NE(server().caPem, server().otherCaPem);
  }
};
const auto* const kServerGiven = ::testing::AddGlobalTestEnvironment(new ServerGiven);

std::string https(const std::string& host, const std::string& path) {
  return "https://" + host + ":" + server().httpsPort + path;
}

Url at(const std::string& address) {
  auto url = parseUrl(address);
  EXPECT_TRUE(url.ok()) << address;
  return *url;
}

ClientSettings trusting() {
  ClientSettings settings;
  settings.userAgent = "corvelle-updater-test/1.0";
  settings.maxBodyBytes = 1024 * 1024;
  settings.extraCaPem = server().caPem;
  return settings;
}

Result<Response> fetch(const ClientSettings& settings, const std::string& address,
                       bool wantBody = true,
                       const Headers& headers = {{"Accept", "application/json"}}) {
  auto client = makeWinHttpClient(settings);
  if (!client) {
    return client.error();
  }
  return (*client)->get(at(address), headers, [wantBody](int) { return wantBody; });
}

// The body read whole when `fault` is empty; otherwise a body error that names `fault`.
void expectBody(const Response& response, const std::string& body, const std::string& fault) {
  if (fault.empty()) {
    ASSERT_TRUE(response.body.ok()) << response.body.error().message;
    EXPECT_EQ(*response.body, body);
  } else {
    ASSERT_FALSE(response.body.ok());
    EXPECT_NE(response.body.error().message.find(fault), std::string::npos)
        << response.body.error().message;
  }
}

TEST(WinHttpClient, SendsItsUserAgentAndHeadersAndReadsTheBody) {
  auto response = fetch(trusting(), https("localhost", "/echo"));
  ASSERT_TRUE(response.ok()) << response.error().message;
  EXPECT_EQ(response->status, 200);
  ASSERT_TRUE(response->body.ok()) << response->body.error().message;
  EXPECT_EQ(*response->body,
            R"({"user_agent": "corvelle-updater-test/1.0", "accept": "application/json"})");

  auto all = fetch(trusting(), https("localhost", "/headers"), true,
                   {{"Accept", "application/octet-stream"}, {"X-Corvelle-Probe", "a b;c"}});
  ASSERT_TRUE(all.ok()) << all.error().message;
  ASSERT_TRUE(all->body.ok());
  EXPECT_NE(all->body->find(R"("accept": "application/octet-stream")"), std::string::npos)
      << *all->body;
  EXPECT_NE(all->body->find(R"("x-corvelle-probe": "a b;c")"), std::string::npos) << *all->body;
  EXPECT_NE(all->body->find(R"("user-agent": "corvelle-updater-test/1.0")"), std::string::npos)
      << *all->body;
  // No cookie or credential of the system's own rides along.
  EXPECT_EQ(all->body->find("cookie"), std::string::npos) << *all->body;
  EXPECT_EQ(all->body->find("authorization"), std::string::npos) << *all->body;
}

TEST(WinHttpClient, StatusesBodiesAndTheCap) {
  struct Case {
    std::string path;
    bool wantBody;
    std::size_t cap;
    int status;
    std::string body;   // expected when the body reads
    std::string fault;  // a part of the body's error, when it must fail
  };
  const Case cases[] = {
      {"/status/404", false, 1000, 404, "", ""},
      {"/status/204", true, 1000, 204, "", ""},
      {"/status/500", true, 1000, 500, "status body", ""},
      {"/bytes/1000", true, 1000, 200, std::string(1000, 'x'), ""},
      {"/bytes/1001", true, 1000, 200, "", "larger than 1000 bytes"},
      // Not reading an unwanted body is no failure, however large it is.
      {"/bytes/1001", false, 1000, 200, "", ""},
      {"/bytes/300000", true, 300000, 200, std::string(300000, 'x'), ""},
      {"/bytes/1", true, 0, 200, "", "larger than 0 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.wantBody ? " read" : " unread"));
    ClientSettings settings = trusting();
    settings.maxBodyBytes = c.cap;
    auto response = fetch(settings, https("localhost", c.path), c.wantBody);
    ASSERT_TRUE(response.ok()) << response.error().message;
    EXPECT_EQ(response->status, c.status);
    expectBody(*response, c.body, c.fault);
  }
}

TEST(WinHttpClient, OnlyHttpsIsFetchedUnlessPlainHttpIsAllowed) {
  const std::string plainEcho = "http://127.0.0.1:" + server().httpPort + "/echo";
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
      {"a plain address, allowed", "http://127.0.0.1:" + server().httpPort + "/status/500", true,
       true, 500, "status body", ""},
      {"an https address", https("localhost", "/echo"), false, true, 200, echoBody, ""},
      // Refused as the redirect's own answer: its status, its body not read.
      {"https redirected down to http", https("localhost", "/redirect?to=" + plainEcho), false,
       true, 302, "", "the redirect to " + plainEcho + " is refused: only https"},
      {"https redirected down to http, allowed", https("localhost", "/redirect?to=" + plainEcho),
       true, true, 200, echoBody, ""},
      {"a redirect chain that ends on http",
       https("localhost", "/redirect?to=" + https("localhost", "/redirect?to=" + plainEcho)), false,
       true, 302, "", "only https addresses are followed"},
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

TEST(WinHttpClient, RedirectsStayOnWebAddresses) {
  const std::string echo = https("localhost", "/echo");
  struct Case {
    std::string address;
    int status;
    std::string body;   // expected when the body reads
    std::string fault;  // a part of the body's error, when it must fail
  };
  const Case cases[] = {
      {https("localhost", "/redirect?to=" + echo), 200,
       R"({"user_agent": "corvelle-updater-test/1.0", "accept": "application/json"})", ""},
      {https("localhost", "/redirect?to=/status/500"), 500, "status body", ""},
      {https("localhost", "/redirect?to=" + https("localhost", "/redirect?to=/bytes/3")), 200,
       "xxx", ""},
      {https("localhost", "/redirect?to=file:///C:/windows/win.ini"), 302, "",
       "only https addresses are followed"},
      {https("localhost", "/redirect?to=ftp://localhost/x"), 302, "",
       "only https addresses are followed"},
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

TEST(WinHttpClient, AStalledTransferFailsAndDoesNotHang) {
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
      ASSERT_FALSE(response->body.ok());
      EXPECT_EQ(response->body.error().message, "the transfer stalled");
    }
    EXPECT_LT(took, std::chrono::seconds(10));
  }
}

TEST(WinHttpClient, ChecksCertificatesAndHostNamesUnlessTold) {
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
      // Windows names the system's reason; Wine only says that the certificate was refused, so
      // only the test CA's own check has words of its own here.
      {"unknown root, no test CA", https("localhost", "/echo"), Ca::kNone, false, false,
       "certificate of localhost"},
      {"the test CA", https("localhost", "/echo"), Ca::kTest, false, false, ""},
      {"another CA", https("localhost", "/echo"), Ca::kOther, false, false,
       "not issued by a trusted authority"},
      {"test CA, host not named", https("127.0.0.2", "/echo"), Ca::kTest, false, false,
       "certificate of 127.0.0.2"},
      {"test CA, host not named, allowed", https("127.0.0.2", "/echo"), Ca::kTest, false, true, ""},
      {"another CA, host not named, allowed", https("127.0.0.2", "/echo"), Ca::kOther, false, true,
       "not issued by a trusted authority"},
      {"invalid certificates allowed", https("localhost", "/echo"), Ca::kNone, true, false, ""},
      {"invalid certificates allowed, host still checked", https("127.0.0.2", "/echo"), Ca::kNone,
       true, false, "certificate of 127.0.0.2"},
      {"both allowed", https("127.0.0.2", "/echo"), Ca::kNone, true, true, ""},
      // Every step of a redirect is judged, not only the first.
      {"redirect to a host not named",
       https("localhost", "/redirect?to=" + https("127.0.0.2", "/echo")), Ca::kTest, false, false,
       "certificate of 127.0.0.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClientSettings settings = trusting();
    settings.extraCaPem = c.ca == Ca::kTest    ? server().caPem
                          : c.ca == Ca::kOther ? server().otherCaPem
                                               : std::string();
    settings.acceptInvalidCerts = c.acceptInvalidCerts;
    settings.acceptInvalidHostnames = c.acceptInvalidHostnames;
    auto response = fetch(settings, c.address);
    if (c.fault.empty()) {
      ASSERT_TRUE(response.ok()) << response.error().message;
      EXPECT_EQ(response->status, 200);
      ASSERT_TRUE(response->body.ok());
      EXPECT_NE(response->body->find("corvelle-updater-test"), std::string::npos);
    } else {
      ASSERT_FALSE(response.ok()) << "status " << response->status;
      EXPECT_NE(response.error().message.find(c.fault), std::string::npos)
          << response.error().message;
    }
  }
}

TEST(WinHttpClient, BadInputIsRefusedWithAReason) {
  auto closed = fetch(trusting(), "https://127.0.0.1:" + server().closedPort + "/echo");
  ASSERT_FALSE(closed.ok());
  EXPECT_NE(closed.error().message.find("could not connect to 127.0.0.1:" + server().closedPort),
            std::string::npos)
      << closed.error().message;

  ClientSettings plainAllowed = trusting();
  plainAllowed.allowInsecureTransport = true;
  auto ftp = fetch(plainAllowed, "ftp://localhost/file");
  ASSERT_FALSE(ftp.ok());
  EXPECT_NE(ftp.error().message.find("only http and https"), std::string::npos);

  // A value that ends its line early would smuggle a header of its own.
  for (const Headers& headers :
       {Headers{{"Accept", "a\r\nX-Smuggled: 1"}}, Headers{{"X-Bad\nName", "1"}},
        Headers{{"", "1"}}, Headers{{"X:Colon", "1"}}, Headers{{"X Space", "1"}},
        Headers{{"X-Nul", std::string("a\0b", 3)}}}) {
    auto refused = fetch(trusting(), https("localhost", "/headers"), true, headers);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message.find("not a valid header"), std::string::npos);
  }

  ClientSettings badAgent = trusting();
  badAgent.userAgent = "agent\r\nX-Smuggled: 1";
  EXPECT_FALSE(makeWinHttpClient(badAgent).ok());

  for (const std::string& pem :
       {std::string("not a certificate"),
        std::string("-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n"),
        std::string("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"),
        server().caPem.substr(0, server().caPem.size() / 2)}) {
    ClientSettings settings = trusting();
    settings.extraCaPem = pem;
    auto client = makeWinHttpClient(settings);
    ASSERT_FALSE(client.ok()) << pem;
    EXPECT_NE(client.error().message.find("test CA"), std::string::npos) << client.error().message;
  }
}

// Wine's automatic-proxy session reads none of the user's settings, so the way of the systems
// without one is shown with settings given directly. (Wine ignores a proxy set on a single
// request, which is how a proxy script's choice is applied: that part only Windows shows.) The
// plain test server doubles as the proxy: it answers /target with the request target, which a proxy
// receives in absolute form, and the .invalid hosts resolve nowhere, so only a request sent through
// the proxy is answered.
TEST(SystemProxy, TheUsersSettingsChooseTheProxyOfEachRequest) {
  using winhttp::UserProxySettings;
  const std::wstring proxy =
      L"127.0.0.1:" + std::wstring(server().httpPort.begin(), server().httpPort.end());
  const std::wstring script = L"http://127.0.0.1:" +
                              std::wstring(server().httpPort.begin(), server().httpPort.end()) +
                              L"/proxy.pac";
  struct Case {
    const char* what;
    UserProxySettings settings;
    std::string address;
    bool proxied;
  };
  const Case cases[] = {
      {"named proxy", {false, L"", proxy, L""}, "http://proxied.invalid/target", true},
      {"named proxy, host on the bypass list",
       {false, L"", proxy, L"other.invalid;direct.invalid"},
       "http://direct.invalid/target",
       false},
      {"no proxy at all", {}, "http://proxied.invalid/target", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto session = winhttp::SystemProxy::openWith(L"corvelle-updater-test/1.0", c.settings);
    ASSERT_TRUE(session.ok()) << session.error().message;
    // The proxy is plain HTTP, and so are the addresses it is asked for.
    ClientSettings settings = trusting();
    settings.allowInsecureTransport = true;
    auto client = makeWinHttpClient(settings, std::move(*session));
    ASSERT_TRUE(client.ok()) << client.error().message;
    auto response = (*client)->get(at(c.address), {}, [](int) { return true; });
    if (c.proxied) {
      ASSERT_TRUE(response.ok()) << response.error().message;
      EXPECT_EQ(response->status, 200);
      ASSERT_TRUE(response->body.ok());
      // The absolute form only a proxy receives (Wine writes the default port into it).
      EXPECT_TRUE(response->body->starts_with("http://proxied.invalid") &&
                  response->body->ends_with("/target"))
          << *response->body;
    } else {
      EXPECT_FALSE(response.ok());
    }
  }
}

TEST(StallMeter, FiresOnlyWhenAWholeWindowIsBelowTheRate) {
  using namespace std::chrono_literals;
  const auto start = StallMeter::Clock::time_point() + 1h;
  struct Step {
    std::chrono::milliseconds at;
    std::size_t total;
    bool stalled;
  };
  struct Case {
    const char* what;
    long bytesPerSecond;
    long seconds;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"nothing fires inside the first window", 100, 2, {{500ms, 0, false}, {1900ms, 0, false}}},
      {"a slow first window fires", 100, 2, {{1000ms, 50, false}, {2000ms, 199, true}}},
      {"exactly the rate is no stall", 100, 2, {{1000ms, 100, false}, {2000ms, 200, false}}},
      {"a fast start does not hide a later stall",
       100,
       2,
       {{1000ms, 10000, false}, {2000ms, 10000, false}, {3000ms, 10050, true}}},
      {"a trickle of reads is measured over the window",
       10,
       1,
       {{200ms, 1, false}, {400ms, 2, false}, {600ms, 3, false}, {1000ms, 4, true}}},
      {"a burst after a pause keeps the rate", 100, 2, {{1900ms, 0, false}, {2000ms, 500, false}}},
      {"no rule, no stall", 0, 60, {{3600000ms, 0, false}}},
      {"no window, no stall", 1, 0, {{3600000ms, 0, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StallMeter meter(c.bytesPerSecond, c.seconds, start);
    for (const Step& step : c.steps) {
      EXPECT_EQ(meter.stalled(start + step.at, step.total), step.stalled)
          << "at " << step.at.count() << " ms";
    }
  }
}

}  // namespace
}  // namespace corvelle::http
