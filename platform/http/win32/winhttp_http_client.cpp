#include "platform/http/win32/winhttp_http_client.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <variant>

#include "platform/http/request_rules.h"
#include "platform/http/stall_meter.h"
#include "platform/http/win32/winhttp_errors.h"
#include "platform/http/win32/winhttp_handles.h"
#include "platform/http/win32/winhttp_proxy.h"
#include "platform/http/win32/winhttp_test_ca.h"
#include "platform/process/win32/wide_text.h"

namespace corvelle::http {
namespace {

using namespace winhttp;

// Time for each step of setting up a connection (name lookup, TCP, sending the request).
constexpr int kConnectTimeoutMs = 30'000;
constexpr DWORD kReadChunk = 64 * 1024;

// What WinHTTP reports about one request while it works, through its status callback.
struct RequestEvents {
  DWORD certificateFaults = 0;
  bool requestSent = false;
};

void CALLBACK onRequestEvent(HINTERNET, DWORD_PTR context, DWORD status, LPVOID information,
                             DWORD length) {
  auto* events = reinterpret_cast<RequestEvents*>(context);
  if (events == nullptr) {
    return;
  }
  if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && information != nullptr &&
      length >= sizeof(DWORD)) {
    events->certificateFaults |= *static_cast<const DWORD*>(information);
  } else if (status == WINHTTP_CALLBACK_STATUS_REQUEST_SENT) {
    events->requestSent = true;
  }
}

Result<std::wstring> headerBlock(const Headers& headers) {
  if (Status valid = checkRequestHeaders(headers); !valid) {
    return valid.error();
  }
  std::string block;
  for (const auto& [name, value] : headers) {
    block += name + ": " + value + "\r\n";
  }
  auto wide = win32::toWideChecked(block);
  if (!wide) {
    return makeError("the request headers are not valid UTF-8");
  }
  return std::move(*wide);
}

// A request that failed before a response arrived.
struct Failure {
  DWORD error = 0;
  DWORD certificateFaults = 0;
  std::string message;
};

// Windows names an unknown root among the callback's faults. Wine reports every certificate it
// refuses as a channel error and names no fault; asking again is safe there too, because the
// answer to the second request counts only once the chain has passed the test CA's own check.
bool mayBeUnknownRoot(const Failure& failure) {
  if (failure.certificateFaults != 0) {
    return (failure.certificateFaults & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) != 0;
  }
  return failure.error == ERROR_WINHTTP_SECURE_CHANNEL_ERROR ||
         failure.error == ERROR_WINHTTP_SECURE_FAILURE;
}

// A request of the transfer: where it went and what came back.
struct Exchange {
  // WinHTTP holds the events' address until the request handle is closed: declared first, so
  // that it goes last.
  std::unique_ptr<RequestEvents> events;
  InternetHandle connection;
  InternetHandle request;
  int status = 0;
};

class WinHttpClient final : public HttpClient {
 public:
  WinHttpClient(ClientSettings settings, SystemProxy proxy, std::optional<TestCa> testCa)
      : settings_(std::move(settings)), proxy_(std::move(proxy)), testCa_(std::move(testCa)) {}

  Result<Response> get(const Url& url, const Headers& headers,
                       const std::function<bool(int status)>& wantsBody) override {
    auto block = headerBlock(headers);
    if (!block) {
      return block.error();
    }
    if (Status first = checkFirstAddress(settings_, url); !first) {
      return first.error();
    }
    Url current = url;
    for (int redirects = 0;; ++redirects) {
      auto exchange = send(current, *block);
      if (!exchange) {
        return exchange.error();
      }
      const int status = exchange->status;
      auto next = redirectTarget(*exchange, current);
      if (!next) {
        // As a refused redirect leaves it: the redirect's own status, its body unread.
        return stoppedAtRedirect(status, next.error(), wantsBody);
      }
      if (!*next) {
        Response response;
        response.status = status;
        response.body = wantsBody(status) ? readBody(*exchange) : std::string();
        return response;
      }
      if (redirects == kMaxRedirects) {
        return stoppedAtRedirect(status, tooManyRedirects(), wantsBody);
      }
      current = std::move(**next);
    }
  }

 private:
  // The address a redirect response sends the client to; none for any other response; an error
  // for a redirect the client does not follow.
  Result<std::optional<Url>> redirectTarget(const Exchange& exchange, const Url& from) const {
    if (!isRedirectStatus(exchange.status)) {
      return std::optional<Url>();
    }
    DWORD size = 0;
    WinHttpQueryHeaders(exchange.request.get(), WINHTTP_QUERY_LOCATION,
                        WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) {
      return std::optional<Url>();  // a redirect status without a Location is an answer
    }
    std::wstring location(size / sizeof(wchar_t), L'\0');
    if (!WinHttpQueryHeaders(exchange.request.get(), WINHTTP_QUERY_LOCATION,
                             WINHTTP_HEADER_NAME_BY_INDEX, location.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
      return makeError("the redirect's address could not be read");
    }
    location.resize(size / sizeof(wchar_t));
    auto text = win32::toUtf8Checked(location);
    if (!text) {
      return makeError("the redirect's address is not valid text");
    }
    return http::redirectTarget(settings_, exchange.status, *text, from);
  }

  DWORD checkFlags() const {
    DWORD flags = 0;
    if (settings_.acceptInvalidCerts) {
      flags |= SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
               SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
    }
    if (settings_.acceptInvalidHostnames) {
      flags |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
    }
    return flags;
  }

  // One request and its response headers. A test build that trusts its own CA asks again when
  // the system knew no root for the server's chain, and then judges the chain itself before the
  // response counts.
  Result<Exchange> send(const Url& url, const std::wstring& headers) {
    const bool secure = url.scheme() == "https";
    std::string host(url.hostname());
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    }
    const DWORD flags = checkFlags();
    auto first = attempt(url, host, headers, flags);
    if (first || !secure || !testCa_ || (flags & SECURITY_FLAG_IGNORE_UNKNOWN_CA) ||
        !mayBeUnknownRoot(first.error())) {
      if (first) {
        return std::move(*first);
      }
      return makeError(first.error().message);
    }
    auto again = attempt(url, host, headers, flags | SECURITY_FLAG_IGNORE_UNKNOWN_CA);
    if (!again) {
      return makeError(again.error().message);
    }
    auto wideHost = win32::toWideChecked(host);
    if (!wideHost) {
      return makeError("the host name is not valid text");
    }
    if (Status admitted =
            testCa_->admits(again->request.get(), *wideHost, settings_.acceptInvalidHostnames);
        !admitted) {
      return makeError("the certificate of " + host + " is refused: " + admitted.error().message);
    }
    return std::move(*again);
  }

  class Attempt {
   public:
    Attempt(Exchange exchange) : value_(std::move(exchange)) {}
    Attempt(Failure failure) : value_(std::move(failure)) {}
    explicit operator bool() const { return value_.index() == 0; }
    Exchange& operator*() { return std::get<0>(value_); }
    Exchange* operator->() { return &std::get<0>(value_); }
    const Failure& error() const { return std::get<1>(value_); }

   private:
    std::variant<Exchange, Failure> value_;
  };

  Attempt attempt(const Url& url, const std::string& host, const std::wstring& headers,
                  DWORD securityFlags) {
    const bool secure = url.scheme() == "https";
    const std::string where =
        host + ":" + std::to_string(url.portNumber().value_or(secure ? 443 : 80));
    auto fail = [&](DWORD error, DWORD faults, std::string message) {
      return Attempt(Failure{error, faults, std::move(message)});
    };
    auto wideHost = win32::toWideChecked(host);
    auto wideUrl = win32::toWideChecked(url.href());
    std::string object = url.pathname();
    if (auto query = url.query()) {
      object += "?" + std::string(*query);
    }
    auto wideObject = win32::toWideChecked(object);
    if (!wideHost || !wideUrl || !wideObject) {
      return fail(0, 0, "the address is not valid text");
    }
    Exchange exchange;
    exchange.events = std::make_unique<RequestEvents>();
    exchange.connection.reset(WinHttpConnect(
        proxy_.session(), wideHost->c_str(),
        static_cast<INTERNET_PORT>(url.portNumber().value_or(secure ? INTERNET_DEFAULT_HTTPS_PORT
                                                                    : INTERNET_DEFAULT_HTTP_PORT)),
        0));
    if (!exchange.connection) {
      return fail(GetLastError(), 0, "the connection to " + where + " could not be prepared");
    }
    // The address is already in its encoded form, sent as it stands.
    const DWORD openFlags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                            (secure ? WINHTTP_FLAG_SECURE : 0);
    exchange.request.reset(WinHttpOpenRequest(exchange.connection.get(), L"GET",
                                              wideObject->c_str(), nullptr, WINHTTP_NO_REFERER,
                                              WINHTTP_DEFAULT_ACCEPT_TYPES, openFlags));
    HINTERNET request = exchange.request.get();
    if (!request) {
      return fail(GetLastError(), 0, "the request to " + where + " could not be prepared");
    }
    if (Status configured = configure(request, securityFlags, *exchange.events); !configured) {
      return fail(0, 0, configured.error().message);
    }
    if (Status proxied = proxy_.applyTo(request, *wideUrl); !proxied) {
      return fail(0, 0, proxied.error().message);
    }
    const bool sent =
        WinHttpSendRequest(
            request, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
            headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
        WinHttpReceiveResponse(request, nullptr);
    if (!sent) {
      const DWORD error = GetLastError();
      const DWORD faults = certificateFaults(error, exchange.events->certificateFaults);
      return fail(error, faults,
                  describeRequestFailure(error, faults, host, where, exchange.events->requestSent));
    }
    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
      return fail(GetLastError(), 0, "the response of " + where + " has no status");
    }
    exchange.status = static_cast<int>(status);
    return Attempt(std::move(exchange));
  }

  Status configure(HINTERNET request, DWORD securityFlags, RequestEvents& events) const {
    const bool stallRule = settings_.lowSpeedBytes > 0 && settings_.lowSpeedSeconds > 0;
    // A silent server is a stalled one: no byte in the whole window is below any rate. Without
    // the rule there is no limit at all (0 is WinHTTP's "infinite").
    const int receiveMs =
        stallRule ? static_cast<int>(std::min<long>(settings_.lowSpeedSeconds, 24L * 3600) * 1000)
                  : 0;
    bool ok = WinHttpSetTimeouts(request, kConnectTimeoutMs, kConnectTimeoutMs, kConnectTimeoutMs,
                                 receiveMs);
    DWORD responseMs = static_cast<DWORD>(receiveMs == 0 ? INFINITE : receiveMs);
    ok = ok && WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseMs,
                                sizeof(responseMs));
    // Redirects are followed here, one checked step at a time.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    ok = ok && WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy));
    // Each request on a connection of its own: a connection accepted under one request's
    // certificate rules (a test CA's second try, switched-off checks) must never carry another
    // request, and Wine pools connections across sessions.
    DWORD disabled = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_KEEP_ALIVE;
    ok = ok &&
         WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof(disabled));
    if (securityFlags != 0) {
      ok = ok && WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &securityFlags,
                                  sizeof(securityFlags));
    }
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&events);
    ok = ok && WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context));
    ok = ok && WinHttpSetStatusCallback(
                   request, &onRequestEvent,
                   WINHTTP_CALLBACK_FLAG_SECURE_FAILURE | WINHTTP_CALLBACK_FLAG_SEND_REQUEST,
                   0) != WINHTTP_INVALID_STATUS_CALLBACK;
    if (!ok) {
      return makeError("the request could not be set up: " +
                       win32::systemErrorText(GetLastError()));
    }
    return Status::success();
  }

  Result<std::string> readBody(Exchange& exchange) const {
    HINTERNET request = exchange.request.get();
    std::string body;
    StallMeter meter(settings_.lowSpeedBytes, settings_.lowSpeedSeconds, StallMeter::Clock::now());
    for (;;) {
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(request, &available)) {
        return makeError(describeTransferFailure(GetLastError()));
      }
      if (available == 0) {
        return body;
      }
      const DWORD wanted = std::min(available, kReadChunk);
      if (body.size() + wanted > settings_.maxBodyBytes) {
        return makeError("the response is larger than " + std::to_string(settings_.maxBodyBytes) +
                         " bytes");
      }
      const std::size_t before = body.size();
      body.resize(before + wanted);
      DWORD read = 0;
      if (!WinHttpReadData(request, body.data() + before, wanted, &read)) {
        return makeError(describeTransferFailure(GetLastError()));
      }
      body.resize(before + read);
      if (meter.stalled(StallMeter::Clock::now(), body.size())) {
        return makeError("the transfer stalled");
      }
    }
  }

  ClientSettings settings_;
  SystemProxy proxy_;
  std::optional<TestCa> testCa_;
};

}  // namespace

Result<std::unique_ptr<HttpClient>> makeWinHttpClient(const ClientSettings& settings) {
  if (Status valid = checkUserAgent(settings); !valid) {
    return valid.error();
  }
  auto agent = win32::toWideChecked(settings.userAgent);
  if (!agent) {
    return makeError("the User-Agent is not valid UTF-8");
  }
  auto proxy = SystemProxy::open(*agent);
  if (!proxy) {
    return proxy.error();
  }
  return makeWinHttpClient(settings, std::move(*proxy));
}

Result<std::unique_ptr<HttpClient>> makeWinHttpClient(const ClientSettings& settings,
                                                      SystemProxy proxy) {
  std::optional<TestCa> testCa;
  if (!settings.extraCaPem.empty()) {
    auto read = TestCa::fromPem(settings.extraCaPem);
    if (!read) {
      return read.error();
    }
    testCa.emplace(std::move(*read));
  }
  return std::unique_ptr<HttpClient>(
      std::make_unique<WinHttpClient>(settings, std::move(proxy), std::move(testCa)));
}

}  // namespace corvelle::http
