#include "platform/http/curl_http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <sstream>

namespace corvelle::http {
namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// A redirect chain longer than this is a loop or an abuse.
constexpr long kMaxRedirects = 10;
// Time to set up a connection (name lookup, TCP and TLS handshakes).
constexpr long kConnectTimeoutSeconds = 30;

// The global setup runs once per process and its result is kept, so after a failure later calls
// report the same error instead of trying again.
Status initializeCurl() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) {
    return makeError(std::string("the HTTP library could not start: ") +
                     curl_easy_strerror(result));
  }
  return Status::success();
}

// The system's roots followed by the extra certificates, for a test build that trusts its own CA
// besides them.
std::string caBundleWith(const std::string& extraPem) {
  std::string bundle;
  if (const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
      info != nullptr && info->cainfo != nullptr) {
    std::ifstream system(info->cainfo, std::ios::binary);
    std::ostringstream text;
    text << system.rdbuf();
    bundle = text.str();
  }
  // Without a line break the last END line and the first BEGIN line of the extra certificates
  // would run together and spoil the PEM text.
  if (!bundle.empty() && bundle.back() != '\n') {
    bundle.push_back('\n');
  }
  return bundle + extraPem;
}

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(ClientSettings settings)
      : settings_(std::move(settings)),
        caBundle_(settings_.extraCaPem.empty() ? std::string()
                                               : caBundleWith(settings_.extraCaPem)) {}

  Result<Response> get(const Url& url, const Headers& headers,
                       const std::function<bool(int status)>& wantsBody) override {
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) {
      return makeError("the HTTP library could not make a request");
    }
    CURL* curl = handle.get();
    Transfer transfer;
    transfer.maxBody = settings_.maxBodyBytes;
    transfer.wantsBody = &wantsBody;

    std::unique_ptr<curl_slist, HeaderListDeleter> headerList;
    for (const auto& [name, value] : headers) {
      const std::string line = name + ": " + value;
      curl_slist* appended = curl_slist_append(headerList.get(), line.c_str());
      if (appended == nullptr) {
        return makeError("the HTTP library could not hold the request headers");
      }
      (void)headerList.release();
      headerList.reset(appended);
    }

    if (!settings_.allowInsecureTransport && url.scheme() != "https") {
      return makeError("only https addresses are fetched, not " + url.protocol());
    }
    const std::string address = url.href();
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList.get());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, settings_.userAgent.c_str());
    // Only web addresses, also after a redirect: a server cannot send the client to file: or
    // another protocol, nor from https down to plain http.
    const char* protocols = settings_.allowInsecureTransport ? "http,https" : "https";
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, settings_.lowSpeedBytes);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, settings_.lowSpeedSeconds);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, settings_.acceptInvalidCerts ? 0L : 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, settings_.acceptInvalidHostnames ? 0L : 2L);
    curl_blob blob{};
    if (!caBundle_.empty()) {
      blob.data = caBundle_.data();
      blob.len = caBundle_.size();
      blob.flags = CURL_BLOB_NOCOPY;
      curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &CurlHttpClient::onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlHttpClient::onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);

    if (result == CURLE_UNSUPPORTED_PROTOCOL) {
      // A redirect to a protocol this client does not follow: answered like WinHTTP's, with the
      // redirect's own status and its body refused.
      transfer.refusedRedirect =
          transfer.lastLocation.empty() ? "another protocol" : transfer.lastLocation;
    }
    if (transfer.decided && !transfer.readBody) {
      // The body was not wanted; stopping its transfer is no failure.
      return Response{static_cast<int>(status), std::string()};
    }
    if (result != CURLE_OK && status == 0) {
      return makeError(describe(result, transfer));
    }
    Response response;
    response.status = static_cast<int>(status);
    if (!transfer.decided) {
      transfer.readBody = wantsBody(response.status);
    }
    if (transfer.readBody) {
      response.body = result == CURLE_OK
                          ? Result<std::string>(std::move(transfer.body))
                          : Result<std::string>(makeError(describe(result, transfer)));
    }
    return response;
  }

 private:
  struct Transfer {
    std::size_t maxBody = 0;
    const std::function<bool(int)>* wantsBody = nullptr;
    bool decided = false;
    bool readBody = false;
    bool tooLarge = false;
    std::string lastLocation;  // the Location of the latest response, as the server wrote it
    std::string refusedRedirect;
    int lastStatus = 0;
    std::string body;
  };

  std::string describe(CURLcode result, const Transfer& transfer) const {
    if (!transfer.refusedRedirect.empty()) {
      return "the redirect to " + transfer.refusedRedirect + " is refused: only " +
             (settings_.allowInsecureTransport ? "http and https" : "https") +
             " addresses are followed";
    }
    if (transfer.tooLarge) {
      return "the response is larger than " + std::to_string(transfer.maxBody) + " bytes";
    }
    if (result == CURLE_OPERATION_TIMEDOUT) {
      return "the transfer stalled";
    }
    return curl_easy_strerror(result);
  }

  // Header lines arrive one by one; a status line starts each response of a redirect chain, and
  // the empty line ends its headers.
  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      const std::size_t space = line.find(' ');
      transfer->lastStatus = space == std::string_view::npos
                                 ? 0
                                 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
      transfer->lastLocation.clear();
    } else if (line.size() > 9 &&
               std::equal(line.begin(), line.begin() + 9, "location:", [](char a, char b) {
                 return std::tolower(static_cast<unsigned char>(a)) == b;
               })) {
      std::string_view value = line.substr(9);
      const std::size_t first = value.find_first_not_of(" \t");
      const std::size_t last = value.find_last_not_of(" \t\r\n");
      transfer->lastLocation = first == std::string_view::npos
                                   ? std::string()
                                   : std::string(value.substr(first, last - first + 1));
    }
    return size * count;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    // Asked on the first piece only; later pieces follow the stored answer.
    if (!transfer->decided) {
      transfer->decided = true;
      transfer->readBody = (*transfer->wantsBody)(transfer->lastStatus);
    }
    if (!transfer->readBody) {
      return 0;  // stops the transfer
    }
    const std::size_t bytes = size * count;
    // Checked before appending, so body never grows past the cap. With a cap of 1000 and 900 bytes
    // held, 100 more fit and 101 stop the transfer.
    if (transfer->body.size() + bytes > transfer->maxBody) {
      transfer->tooLarge = true;
      return 0;
    }
    transfer->body.append(data, bytes);
    return bytes;
  }

  // Must stay declared before caBundle_: members are initialized in this order, and caBundle_ is
  // built from settings_.
  ClientSettings settings_;
  std::string caBundle_;
};

}  // namespace

Result<std::unique_ptr<HttpClient>> makeCurlHttpClient(const ClientSettings& settings) {
  if (Status status = initializeCurl(); !status) {
    return status.error();
  }
  return std::unique_ptr<HttpClient>(std::make_unique<CurlHttpClient>(settings));
}

}  // namespace corvelle::http
