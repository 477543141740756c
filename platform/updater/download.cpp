/*
 * Fetches a package into memory and hands it out only after its signature has been verified.
 * downloadSettings() gathers what the request and the verifier need; downloadUpdate() then builds
 * a client, sends the request, and checks the status, the body and the signature in that order.
 * Each failure returns at once, so the caller gets either the complete verified bytes or one
 * error. The helpers above them supply the Accept header and the wording of a refused status.
 */
#include "platform/updater/download.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>

#include "platform/updater/signature.h"

namespace corvelle::updater {
namespace {

constexpr std::string_view kAcceptHeader = "Accept";
constexpr std::string_view kPackageType = "application/octet-stream";

struct StatusPhrase {
  int status;
  std::string_view phrase;
};

// The registered reason phrases (the HTTP semantics standard and its registry), so that the error
// names a status the same way whatever the server or the protocol version sent.
constexpr StatusPhrase kStatusPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// A linear scan, run only when an error text is built. Codes without a row, such as 306 or 418,
// give kUnknownStatusPhrase, so the message still has something after the number.
std::string_view reasonPhrase(int status) {
  for (const StatusPhrase& entry : kStatusPhrases) {
    if (entry.status == status) {
      return entry.phrase;
    }
  }
  return kUnknownStatusPhrase;
}

// Folds only A to Z, so the result does not depend on the locale. Texts of different lengths are
// unequal.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return lower(x) == lower(y);
  });
}

// Header names are case-insensitive: an "accept" of the settings is the Accept header.
http::Headers withPackageAccept(http::Headers headers) {
  // `headers` is this function's own copy, so the caller's settings stay as they were. An Accept
  // header already there, in whatever case, is kept and no second one is added.
  const bool hasAccept = std::ranges::any_of(
      headers, [](const auto& header) { return equalsIgnoringCase(header.first, kAcceptHeader); });
  if (!hasAccept) {
    headers.emplace_back(kAcceptHeader, kPackageType);
  }
  return headers;
}

// Serves twice in downloadUpdate(): handed to the client with the request, and applied again to
// the status that comes back. Both uses must agree on which answers carry a package.
bool isSuccess(int status) {
  return status >= 200 && status <= 299;
}

}  // namespace

DownloadSettings downloadSettings(const UpdaterSettings& settings, const CheckFacts& facts) {
  return DownloadSettings{
      .pubkey = settings.pubkey,
      .requireSignedVersion = settings.requireSignedVersion,
      .client = updateClientSettings(settings, facts),
      .headers = {},
  };
}

Result<std::string> downloadUpdate(const PendingUpdate& update, const DownloadSettings& settings,
                                   const http::ClientFactory& makeClient) {
  const http::Headers headers = withPackageAccept(settings.headers);
  http::ClientSettings clientSettings = settings.client;
  // Overrides whatever limit the settings carried, on a local copy: a package may take up to 512
  // MiB, that is 536870912 bytes.
  clientSettings.maxBodyBytes = kMaxPackageBytes;
  auto client = makeClient(clientSettings);
  if (!client) {
    return client.error();
  }
  auto response = (*client)->get(update.downloadUrl, headers, isSuccess);
  if (!response) {
    return response.error();
  }
  // The status is judged before the body, because the body of a refused answer is not read. In the
  // other order the error might speak of the body instead of naming the status.
  if (!isSuccess(response->status)) {
    return makeError("Download request failed with status: " + std::to_string(response->status) +
                     " " + std::string(reasonPhrase(response->status)));
  }
  // The body is a result of its own: a success status can arrive and the transfer still fail
  // afterwards.
  if (!response->body) {
    return response->body.error();
  }
  std::string package = std::move(*response->body);
  // A view of the package's own buffer, not a copy. `package` must not be changed or moved until
  // the verification below is done.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(package.data()),
                                            package.size());
  // The update's version goes in along with the bytes, so the verifier can hold the signature
  // against the version that was offered. Nothing may return `package` before this check has
  // passed.
  if (Status verified = verifyUpdateSignature(bytes, update.signature, settings.pubkey,
                                              update.version, settings.requireSignedVersion);
      !verified) {
    return verified.error();
  }
  return package;
}

}  // namespace corvelle::updater
