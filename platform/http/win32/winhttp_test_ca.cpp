/*
 * Builds an in-memory certificate store from PEM text and later judges a server's certificate
 * chain against it. Reading fills two holdings from the same blocks: the store, from which chain
 * building can draw issuers, and the raw DER bytes, with which the end of a chain is compared.
 * Judging takes the certificate from the request, builds its chain, looks for the root among the
 * stored bytes, and then runs the system's TLS policy. The root comparison has to stay in front of
 * the policy call, because that call is told to overlook an unknown root.
 */
#include "platform/http/win32/winhttp_test_ca.h"

#include <algorithm>
#include <climits>

namespace corvelle::http::winhttp {
namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

// Decodes in two calls: the first has no buffer and only asks for the size, the second fills a
// buffer of that size. The INT_MAX bound keeps the cast to DWORD from cutting the length short.
Result<std::string> decodeBlock(std::string_view block) {
  if (block.size() > INT_MAX) {
    return makeError("the certificate is too long");
  }
  DWORD size = 0;
  const auto length = static_cast<DWORD>(block.size());
  if (!CryptStringToBinaryA(block.data(), length, CRYPT_STRING_BASE64HEADER, nullptr, &size,
                            nullptr, nullptr) ||
      size == 0) {
    return makeError("a certificate is not valid PEM");
  }
  std::string der(size, '\0');
  if (!CryptStringToBinaryA(block.data(), length, CRYPT_STRING_BASE64HEADER,
                            reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr)) {
    return makeError("a certificate is not valid PEM");
  }
  // The second call overwrites `size` with the bytes it really wrote. The string must end exactly
  // there, since the root is later compared over its full length.
  der.resize(size);
  return der;
}

// A view into the context's own memory, so it must not outlive the certificate it was taken from.
std::string_view bytesOf(const CERT_CONTEXT& certificate) {
  return {reinterpret_cast<const char*>(certificate.pbCertEncoded), certificate.cbCertEncoded};
}

}  // namespace

Result<TestCa> TestCa::fromPem(std::string_view pem) {
  TestCa ca;
  ca.store_.reset(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  if (!ca.store_) {
    return makeError("the test CA certificates could not be held");
  }
  std::size_t at = 0;
  // Text outside the marker lines is skipped, so notes between certificates do no harm.
  while ((at = pem.find(kBegin, at)) != std::string_view::npos) {
    const std::size_t end = pem.find(kEnd, at);
    if (end == std::string_view::npos) {
      return makeError("the test CA text has a certificate without its end line");
    }
    // The header format expects both marker lines inside the block. With a begin line at 10 and an
    // end line at 1000, the length is 1000 + 25 - 10 = 1015.
    auto der = decodeBlock(pem.substr(at, end + kEnd.size() - at));
    if (!der) {
      return makeError("the test CA text: " + der.error().message);
    }
    // A certificate that occurs twice in the text replaces its first copy in the store instead of
    // failing the call.
    if (!CertAddEncodedCertificateToStore(
            ca.store_.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der->data()),
            static_cast<DWORD>(der->size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
      return makeError("the test CA text holds a certificate that does not parse");
    }
    // The store has made its own copy by now, so the bytes can be moved away.
    ca.encoded_.push_back(std::move(*der));
    at = end + kEnd.size();
  }
  if (ca.encoded_.empty()) {
    return makeError("the test CA text holds no certificate");
  }
  return ca;
}

Status TestCa::admits(HINTERNET request, const std::wstring& host,
                      bool acceptInvalidHostnames) const {
  const CERT_CONTEXT* presented = nullptr;
  DWORD size = sizeof(presented);
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &presented, &size) ||
      presented == nullptr) {
    return makeError("the server's certificate could not be read");
  }
  const Certificate server(presented);

  // The usage list takes pointers to writable characters, hence a local array rather than the
  // literal itself.
  char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
  char* usages[] = {serverAuth};
  CERT_CHAIN_PARA parameters{};
  parameters.cbSize = sizeof(parameters);
  parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
  parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  const CERT_CHAIN_CONTEXT* built = nullptr;
  // The extra store only supplies issuers; it does not make them trusted. Success means that a
  // chain was built, not that it is valid: its faults are kept in the chain for the policy check
  // below.
  if (!CertGetCertificateChain(nullptr, server.get(), nullptr, store_.get(), &parameters, 0,
                               nullptr, &built) ||
      built == nullptr) {
    return makeError("the server's certificate chain could not be built");
  }
  const CertificateChain chain(built);
  if (chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) {
    return makeError("the server's certificate chain is empty");
  }
  const CERT_SIMPLE_CHAIN& simple = *chain->rgpChain[0];
  // Elements run from the server's certificate upwards, so in a chain of three the root is element
  // 2. The check for an empty chain above keeps this index from wrapping around.
  const CERT_CONTEXT& root = *simple.rgpElement[simple.cElement - 1]->pCertContext;
  if (std::find(encoded_.begin(), encoded_.end(), bytesOf(root)) == encoded_.end()) {
    return makeError("the server's certificate is not issued by a trusted authority");
  }

  // The root is ours, so an unknown root is the one fault this check forgives.
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof(ssl);
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA |
                  (acceptInvalidHostnames ? SECURITY_FLAG_IGNORE_CERT_CN_INVALID : 0);
  // The policy structure wants a writable name, so it points into this copy, which has to live
  // until the policy call returns.
  std::wstring serverName = host;
  ssl.pwszServerName = serverName.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof(policy);
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof(status);
  // The return value only tells whether the check could run; the verdict itself is in
  // status.dwError.
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status)) {
    return makeError("the server's certificate could not be checked");
  }
  // The error is stored unsigned while the CERT_E_ constants are signed HRESULTs, so the cast
  // makes the cases comparable.
  switch (static_cast<HRESULT>(status.dwError)) {
    case S_OK:
      return Status::success();
    case CERT_E_CN_NO_MATCH:
      return makeError("the server's certificate does not name the host");
    case CERT_E_EXPIRED:
      return makeError("the server's certificate has expired or is not valid yet");
    case CERT_E_WRONG_USAGE:
      return makeError("the server's certificate is not meant for a server");
    default:
      return makeError("the server's certificate is not valid (policy error " +
                       std::to_string(status.dwError) + ")");
  }
}

}  // namespace corvelle::http::winhttp
