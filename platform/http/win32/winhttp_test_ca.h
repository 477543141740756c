// A test build's own CA, trusted besides the system's roots. The system's check always runs
// first; only a chain that ends in a root the system does not know is looked at again, and it
// passes only when its root is one of these certificates byte for byte and the system's TLS
// policy finds nothing else wrong (host name included). A release build has no such
// certificates and never comes here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/http/win32/winhttp_handles.h"

namespace corvelle::http::winhttp {

class TestCa {
 public:
  // Reads every certificate of a PEM text; a text without one, or with one that does not parse,
  // is an error.
  static Result<TestCa> fromPem(std::string_view pem);

  // Judges the certificate the server of `request` presented, after WinHTTP accepted it with
  // unknown roots allowed, and before anything of the response is used.
  Status admits(HINTERNET request, const std::wstring& host, bool acceptInvalidHostnames) const;

 private:
  CertificateStore store_;
  std::vector<std::string> encoded_;
};

}  // namespace corvelle::http::winhttp
