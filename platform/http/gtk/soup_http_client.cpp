#include "platform/http/gtk/soup_http_client.h"

#include <libsoup/soup.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/http/request_rules.h"
#include "platform/http/stall_meter.h"

namespace corvelle::http {
namespace {

template <typename T>
struct GObjectUnref {
  void operator()(T* object) const { g_object_unref(object); }
};
template <typename T>
using Owned = std::unique_ptr<T, GObjectUnref<T>>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using OwnedError = std::unique_ptr<GError, ErrorFree>;

struct ContextUnref {
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
struct SourceUnref {
  void operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
  }
};
struct UriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

// Time to set up a connection (name lookup, TCP and TLS handshakes).
constexpr auto kConnectTimeout = std::chrono::seconds(30);
// How often a transfer is looked at for a stall.
constexpr unsigned kWatchIntervalMs = 100;
constexpr std::size_t kReadChunk = 64 * 1024;

// The certificates of a PEM text, each checked on its own so that a broken one is named.
Result<std::vector<Owned<GTlsCertificate>>> readCertificates(const std::string& pem) {
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  std::vector<Owned<GTlsCertificate>> certificates;
  for (std::size_t at = pem.find(kBegin); at != std::string::npos; at = pem.find(kBegin, at)) {
    const std::size_t end = pem.find(kEnd, at);
    if (end == std::string::npos) {
      return makeError("the test CA text has a certificate without its end line");
    }
    const std::string one = pem.substr(at, end + kEnd.size() - at);
    GError* raw = nullptr;
    Owned<GTlsCertificate> certificate(
        g_tls_certificate_new_from_pem(one.c_str(), static_cast<gssize>(one.size()), &raw));
    const OwnedError error(raw);
    if (!certificate) {
      return makeError("the test CA text holds a certificate that does not parse" +
                       (error ? ": " + std::string(error->message) : std::string()));
    }
    certificates.push_back(std::move(certificate));
    at = end + kEnd.size();
  }
  if (certificates.empty()) {
    return makeError("the test CA text holds no certificate");
  }
  return certificates;
}

// The proxies the environment names, as the system's command-line tools read them: https_proxy
// (or HTTPS_PROXY) for https addresses, http_proxy for plain ones (only in lower case: a web
// server's CGI scripts get an HTTP_PROXY from the request's own headers), all_proxy for both when
// neither is set, and no_proxy's list of hosts reached directly ("*": every host).
struct ProxyChoice {
  std::string https;
  std::string http;
  std::string all;
  std::vector<std::string> direct;
  bool none = false;
};

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::string firstSet(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (std::string value = environment(name); !value.empty()) {
      return value;
    }
  }
  return {};
}

// A proxy named without a scheme is an HTTP proxy.
std::string proxyAddress(std::string value) {
  if (!value.empty() && value.find("://") == std::string::npos) {
    value = "http://" + value;
  }
  return value;
}

ProxyChoice proxyChoiceFromEnvironment() {
  ProxyChoice choice;
  choice.https = proxyAddress(firstSet({"https_proxy", "HTTPS_PROXY"}));
  choice.http = proxyAddress(environment("http_proxy"));
  choice.all = proxyAddress(firstSet({"all_proxy", "ALL_PROXY"}));
  const std::string list = firstSet({"no_proxy", "NO_PROXY"});
  std::size_t at = 0;
  while (at <= list.size()) {
    std::size_t end = std::min(list.find(',', at), list.size());
    std::string_view entry(list.data() + at, end - at);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) {
      entry.remove_prefix(1);
    }
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) {
      entry.remove_suffix(1);
    }
    if (entry == "*") {
      choice.none = true;
    } else if (!entry.empty()) {
      choice.direct.emplace_back(entry);
    }
    at = end + 1;
  }
  if (choice.https.empty() && choice.http.empty() && choice.all.empty()) {
    choice.none = true;
  }
  return choice;
}

// The resolver for the choice; none when every host is reached directly, and the session is then
// told so: left to itself, it would ask the desktop's proxy modules (and load them, and the
// desktop's settings store with them), which the updater does not read.
Owned<GProxyResolver> proxyResolver(const ProxyChoice& choice) {
  if (choice.none) {
    return nullptr;
  }
  std::vector<const gchar*> direct;
  for (const std::string& host : choice.direct) {
    direct.push_back(host.c_str());
  }
  direct.push_back(nullptr);
  Owned<GProxyResolver> resolver(g_simple_proxy_resolver_new(
      choice.all.empty() ? "direct://" : choice.all.c_str(), const_cast<gchar**>(direct.data())));
  auto* simple = G_SIMPLE_PROXY_RESOLVER(resolver.get());
  if (!choice.https.empty()) {
    g_simple_proxy_resolver_set_uri_proxy(simple, "https", choice.https.c_str());
  }
  if (!choice.http.empty()) {
    g_simple_proxy_resolver_set_uri_proxy(simple, "http", choice.http.c_str());
  }
  return resolver;
}

// Where the systems keep their roots as one PEM file: Debian and its kin first, then the Fedora,
// openSUSE and Alpine families.
constexpr const char* kRootBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/ssl/cert.pem",
};

// The system's roots, read for one request and let go after it. The TLS library's default store is
// read once and kept for the rest of the process: several megabytes held for a check every few
// hours. A system without any of the files gets the default store.
Owned<GTlsDatabase> systemRoots() {
  for (const char* path : kRootBundles) {
    if (!g_file_test(path, G_FILE_TEST_IS_REGULAR)) {
      continue;
    }
    GError* raw = nullptr;
    Owned<GTlsDatabase> roots(g_tls_file_database_new(path, &raw));
    const OwnedError error(raw);
    if (roots) {
      return roots;
    }
  }
  return Owned<GTlsDatabase>(g_tls_backend_get_default_database(g_tls_backend_get_default()));
}

// The TLS layer reads its default store while it sets a connection up, even for a connection
// that is then given a store of its own; for the length of a request, the default is the request's
// store, and afterwards the system's again (read anew only if something asks for it). Nothing else
// in the program makes TLS connections: the web engine's run in its network process.
class DefaultRootsForRequest {
 public:
  explicit DefaultRootsForRequest(GTlsDatabase* roots) : backend_(g_tls_backend_get_default()) {
    g_tls_backend_set_default_database(backend_, roots);
  }
  ~DefaultRootsForRequest() { g_tls_backend_set_default_database(backend_, nullptr); }
  DefaultRootsForRequest(const DefaultRootsForRequest&) = delete;
  DefaultRootsForRequest& operator=(const DefaultRootsForRequest&) = delete;

 private:
  GTlsBackend* backend_;
};

// The request's own main context, current on the calling thread while the request runs.
class ThreadContext {
 public:
  ThreadContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(get()); }
  ~ThreadContext() {
    // Whatever the library still had queued (a connection's close) runs before the context goes.
    while (g_main_context_iteration(get(), FALSE)) {
    }
    g_main_context_pop_thread_default(get());
  }
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;

  GMainContext* get() const { return context_.get(); }

  // Runs the context until `done` is true.
  void runUntil(const bool& done) const {
    while (!done) {
      g_main_context_iteration(get(), TRUE);
    }
  }

 private:
  std::unique_ptr<GMainContext, ContextUnref> context_;
};

// One request and its response, up to the body's end: the connection's deadline and the stall rule
// watch it, and either one cancels it.
class Exchange {
 public:
  // Why a server's certificate is refused; empty when it passes.
  using CertificateJudge = std::function<std::string(SoupMessage*, GTlsCertificate*)>;

  Exchange(const ClientSettings& settings, const ThreadContext& context,
           const CertificateJudge& judge)
      : settings_(settings),
        context_(context),
        judge_(judge),
        cancellable_(g_cancellable_new()),
        meter_(settings.lowSpeedBytes, settings.lowSpeedSeconds, StallMeter::Clock::now()),
        started_(StallMeter::Clock::now()) {
    watch_.reset(g_timeout_source_new(kWatchIntervalMs));
    g_source_set_callback(
        watch_.get(),
        [](gpointer self) -> gboolean {
          static_cast<Exchange*>(self)->look();
          return G_SOURCE_CONTINUE;
        },
        this, nullptr);
    g_source_attach(watch_.get(), context_.get());
  }
  ~Exchange() {
    g_cancellable_cancel(cancellable_.get());
    // Closing a body not read to its end would read the rest: cancelled first, it ends at once.
    if (stream_) {
      g_input_stream_close(stream_.get(), cancellable_.get(), nullptr);
    }
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Sends `message` and waits for its status line and headers. An error means no response.
  Status send(SoupSession* session, SoupMessage* message) {
    // Once the request is written, the connection (new or kept from a redirect) is up.
    g_signal_connect_swapped(message, "wrote-headers", G_CALLBACK(&Exchange::onConnected), this);
    g_signal_connect(message, "network-event", G_CALLBACK(&Exchange::onNetworkEvent), this);
    g_signal_connect(message, "accept-certificate", G_CALLBACK(&Exchange::onAcceptCertificate),
                     this);
    bool done = false;
    GError* raw = nullptr;
    struct Sent {
      Exchange* self;
      bool* done;
      GError** error;
    } sent{this, &done, &raw};
    soup_session_send_async(
        session, message, G_PRIORITY_DEFAULT, cancellable_.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* state = static_cast<Sent*>(data);
          state->self->stream_.reset(
              soup_session_send_finish(SOUP_SESSION(source), result, state->error));
          *state->done = true;
        },
        &sent);
    context_.runUntil(done);
    g_signal_handlers_disconnect_by_data(message, this);
    const OwnedError error(raw);
    if (!stream_) {
      return makeError(sendFailure(message, error.get()));
    }
    connected_ = true;
    return Status::success();
  }

  // Reads the body whole, up to the settings' cap.
  Result<std::string> readBody(SoupMessage* message) {
    if (const goffset length =
            soup_message_headers_get_content_length(soup_message_get_response_headers(message));
        length > 0 && static_cast<std::uint64_t>(length) > settings_.maxBodyBytes) {
      return makeError(tooLarge());
    }
    std::string body;
    std::array<char, kReadChunk> buffer{};
    for (;;) {
      bool done = false;
      gssize count = 0;
      GError* raw = nullptr;
      struct Read {
        gssize* count;
        bool* done;
        GError** error;
      } read{&count, &done, &raw};
      g_input_stream_read_async(
          stream_.get(), buffer.data(), buffer.size(), G_PRIORITY_DEFAULT, cancellable_.get(),
          [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* state = static_cast<Read*>(data);
            *state->count =
                g_input_stream_read_finish(G_INPUT_STREAM(source), result, state->error);
            *state->done = true;
          },
          &read);
      context_.runUntil(done);
      const OwnedError error(raw);
      if (count < 0) {
        return makeError(failure(error.get()));
      }
      if (count == 0) {
        return body;
      }
      if (body.size() + static_cast<std::size_t>(count) > settings_.maxBodyBytes) {
        return makeError(tooLarge());
      }
      body.append(buffer.data(), static_cast<std::size_t>(count));
      received_ = body.size();
    }
  }

 private:
  static void onConnected(gpointer self) { static_cast<Exchange*>(self)->connected_ = true; }
  static void onNetworkEvent(SoupMessage* message, GSocketClientEvent event, GIOStream* stream,
                             gpointer data) {
    auto* self = static_cast<Exchange*>(data);
    if (event == G_SOCKET_CLIENT_CONNECTED) {
      self->reached_ = true;
    } else if (event == G_SOCKET_CLIENT_TLS_HANDSHAKED) {
      // A session resumed from an earlier connection of the process is not checked again by
      // the library, whatever that connection's rules were: every handshake is judged here.
      GTlsCertificate* peer = G_IS_TLS_CONNECTION(stream)
                                  ? g_tls_connection_get_peer_certificate(G_TLS_CONNECTION(stream))
                                  : nullptr;
      if (!self->passes(message, peer)) {
        g_cancellable_cancel(self->cancellable_.get());
      }
    }
  }

  // The library asks only about a certificate its own check refused: the system's roots do not
  // lead to it, or it does not name the host, or it has expired. Its check may stop at the first
  // fault, so what it reports cannot be picked through: the judge looks at the chain and the
  // name again, each on its own.
  static gboolean onAcceptCertificate(SoupMessage* message, GTlsCertificate* peer,
                                      GTlsCertificateFlags, gpointer self) {
    return static_cast<Exchange*>(self)->passes(message, peer) ? TRUE : FALSE;
  }

  bool passes(SoupMessage* message, GTlsCertificate* peer) {
    std::string fault =
        peer != nullptr ? judge_(message, peer) : std::string("the server showed no certificate");
    if (fault.empty()) {
      return true;
    }
    const char* host = g_uri_get_host(soup_message_get_uri(message));
    certificateFault_ = "the certificate of " + std::string(host != nullptr ? host : "the server") +
                        " is refused: " + fault;
    return false;
  }

  // A request that got no response: the server (or the proxy) not found or not reached say so
  // with its address.
  std::string sendFailure(SoupMessage* message, const GError* error) const {
    if (stalled_ || !certificateFault_.empty() || error == nullptr || reached_ || connected_) {
      return failure(error);
    }
    GUri* uri = soup_message_get_uri(message);
    const char* host = g_uri_get_host(uri);
    const std::string where =
        std::string(host != nullptr ? host : "") + ":" + std::to_string(g_uri_get_port(uri));
    if (error->domain == G_RESOLVER_ERROR) {
      return "could not find " + std::string(host != nullptr ? host : "the server") + ": " +
             error->message;
    }
    if (error->domain == G_IO_ERROR) {
      return "could not connect to " + where + ": " + error->message;
    }
    return failure(error);
  }

  void look() {
    const auto now = StallMeter::Clock::now();
    if (stalled_) {
      return;
    }
    if ((!connected_ && now - started_ >= kConnectTimeout) || meter_.stalled(now, received_)) {
      stalled_ = true;
      g_cancellable_cancel(cancellable_.get());
    }
  }

  std::string tooLarge() const {
    return "the response is larger than " + std::to_string(settings_.maxBodyBytes) + " bytes";
  }

  std::string failure(const GError* error) const {
    if (stalled_) {
      return "the transfer stalled";
    }
    if (!certificateFault_.empty()) {
      return certificateFault_;
    }
    return error != nullptr ? std::string(error->message) : std::string("the transfer failed");
  }

  const ClientSettings& settings_;
  const ThreadContext& context_;
  const CertificateJudge& judge_;
  Owned<GCancellable> cancellable_;
  std::unique_ptr<GSource, SourceUnref> watch_;
  Owned<GInputStream> stream_;
  StallMeter meter_;
  StallMeter::Clock::time_point started_;
  std::size_t received_ = 0;
  bool reached_ = false;    // a TCP connection is up
  bool connected_ = false;  // the request has gone out
  bool stalled_ = false;
  std::string certificateFault_;
};

class SoupHttpClient final : public HttpClient {
 public:
  SoupHttpClient(ClientSettings settings, std::vector<Owned<GTlsCertificate>> testCa,
                 ProxyChoice proxy)
      : settings_(std::move(settings)), testCa_(std::move(testCa)), proxy_(std::move(proxy)) {}

  Result<Response> get(const Url& url, const Headers& headers,
                       const std::function<bool(int status)>& wantsBody) override {
    Result<Response> response = follow(url, headers, wantsBody);
    // A run every few hours leaves its transfer's memory (the roots, the TLS state, the buffers)
    // freed but held by the allocator, much of it in the pools of the library's worker threads:
    // given back, the process returns to its size before the run.
    malloc_trim(0);
    return response;
  }

 private:
  Result<Response> follow(const Url& url, const Headers& headers,
                          const std::function<bool(int status)>& wantsBody) {
    if (Status valid = checkRequestHeaders(headers); !valid) {
      return valid.error();
    }
    if (Status first = checkFirstAddress(settings_, url); !first) {
      return first.error();
    }
    const ThreadContext context;
    // A session per request, made on the request's context: the session's sockets belong to
    // the context that was current when it was made.
    const Owned<GProxyResolver> resolver = proxyResolver(proxy_);
    const Owned<GTlsDatabase> roots = systemRoots();
    const DefaultRootsForRequest defaultRoots(roots.get());
    Owned<SoupSession> session(soup_session_new_with_options(
        "user-agent", settings_.userAgent.c_str(), "timeout", 0U, "idle-timeout", 0U,
        "proxy-resolver", resolver.get(), "tls-database", roots.get(), nullptr));
    // The body as the server sends it: a signed package is checked byte for byte.
    soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_CONTENT_DECODER);

    const Exchange::CertificateJudge judge = [&](SoupMessage* message, GTlsCertificate* peer) {
      return certificateFault(message, peer, roots.get());
    };
    Url current = url;
    for (int redirects = 0;; ++redirects) {
      auto message = request(current, url, headers);
      if (!message) {
        return message.error();
      }
      Exchange exchange(settings_, context, judge);
      if (Status sent = exchange.send(session.get(), message->get()); !sent) {
        return sent.error();
      }
      const int status = static_cast<int>(soup_message_get_status(message->get()));
      auto next = redirectTarget(message->get(), current);
      if (!next) {
        // Refused, the redirect is the answer: its own status, its body unread.
        return stoppedAtRedirect(status, next.error(), wantsBody);
      }
      if (!*next) {
        Response response;
        response.status = status;
        response.body = wantsBody(status) ? exchange.readBody(message->get()) : std::string();
        return response;
      }
      if (redirects == kMaxRedirects) {
        return stoppedAtRedirect(status, tooManyRedirects(), wantsBody);
      }
      current = std::move(**next);
    }
  }

  Result<Owned<SoupMessage>> request(const Url& target, const Url& first,
                                     const Headers& headers) const {
    // The fragment is the page's business, never sent.
    std::string address = target.href();
    address = address.substr(0, address.find('#'));
    GError* raw = nullptr;
    std::unique_ptr<GUri, UriUnref> uri(
        g_uri_parse(address.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &raw));
    const OwnedError error(raw);
    if (!uri) {
      return makeError("the address " + address + " cannot be requested" +
                       (error ? ": " + std::string(error->message) : std::string()));
    }
    Owned<SoupMessage> message(soup_message_new_from_uri("GET", uri.get()));
    if (!message) {
      return makeError("the address " + address + " cannot be requested");
    }
    // Redirects are followed here, each one judged by the rules of the first address.
    soup_message_set_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    // A server the chain moves on to does not get the first one's credentials.
    const bool sameOrigin = target.origin() == first.origin();
    SoupMessageHeaders* sent = soup_message_get_request_headers(message.get());
    for (const auto& [name, value] : headers) {
      if (!sameOrigin && (g_ascii_strcasecmp(name.c_str(), "Authorization") == 0 ||
                          g_ascii_strcasecmp(name.c_str(), "Cookie") == 0)) {
        continue;
      }
      soup_message_headers_append(sent, name.c_str(), value.c_str());
    }
    return message;
  }

  // The address a redirect response sends the client to; none for any other response; an error
  // for a redirect the client does not follow.
  Result<std::optional<Url>> redirectTarget(SoupMessage* message, const Url& from) const {
    const char* location =
        soup_message_headers_get_one(soup_message_get_response_headers(message), "Location");
    return http::redirectTarget(
        settings_, static_cast<int>(soup_message_get_status(message)),
        location != nullptr ? std::optional<std::string_view>(location) : std::nullopt, from);
  }

  // Empty when the certificate passes; else why not.
  std::string certificateFault(SoupMessage* message, GTlsCertificate* peer,
                               GTlsDatabase* roots) const {
    GUri* uri = soup_message_get_uri(message);
    if (!settings_.acceptInvalidHostnames) {
      const char* host = g_uri_get_host(uri);
      const int port = g_uri_get_port(uri);
      const Owned<GSocketConnectable> identity(g_network_address_new(
          host != nullptr ? host : "", static_cast<guint16>(port > 0 ? port : 443)));
      if ((g_tls_certificate_verify(peer, identity.get(), nullptr) &
           G_TLS_CERTIFICATE_BAD_IDENTITY) != 0) {
        return "the server's certificate does not name the host";
      }
    }
    if (settings_.acceptInvalidCerts) {
      return {};
    }
    if (roots != nullptr && g_tls_database_verify_chain(
                                roots, peer, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, nullptr,
                                nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, nullptr) == 0) {
      return {};
    }
    for (const Owned<GTlsCertificate>& authority : testCa_) {
      if (g_tls_certificate_verify(peer, nullptr, authority.get()) == 0) {
        return {};
      }
    }
    return "the server's certificate is not issued by a trusted authority, or is not valid now";
  }

  ClientSettings settings_;
  std::vector<Owned<GTlsCertificate>> testCa_;
  ProxyChoice proxy_;
};

}  // namespace

Result<std::unique_ptr<HttpClient>> makeSoupHttpClient(const ClientSettings& settings) {
  if (Status agent = checkUserAgent(settings); !agent) {
    return agent.error();
  }
  std::vector<Owned<GTlsCertificate>> testCa;
  if (!settings.extraCaPem.empty()) {
    auto read = readCertificates(settings.extraCaPem);
    if (!read) {
      return read.error();
    }
    testCa = std::move(*read);
  }
  return std::unique_ptr<HttpClient>(
      std::make_unique<SoupHttpClient>(settings, std::move(testCa), proxyChoiceFromEnvironment()));
}

}  // namespace corvelle::http
