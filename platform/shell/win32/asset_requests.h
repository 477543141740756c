// Which requests the WebView2 window answers with its built-in files: the asset host over http
// or https and on no port of its own. Every request to that host reaches the program before
// anything is sent, so none of them goes to the network.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvelle {
class Url;
}

namespace corvelle::shell {

// The origin the built-in files are served at. A plain "localhost" name never leaves the machine,
// and the engine hands every request to it to the program before anything is sent.
inline constexpr std::string_view kWebView2AssetOrigin = "http://corvelle.localhost";

// The request filters the built-in file server registers: the asset host over http and https,
// with and without a port, so that no request to that host ever goes to the network (a local
// server on some port must not be able to pose as the built-in files).
std::vector<std::wstring> assetRequestFilters();

// Whether a request the server sees is one it answers with a built-in file: http or https, the
// asset host, and no explicit port. Every other request to the asset host is answered "not found".
bool isAssetRequest(const Url& request);

}  // namespace corvelle::shell
