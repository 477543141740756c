// The pure decisions of the WebView2 window shell, kept apart from the engine so that they can be
// tested on their own: which requests the built-in file server answers, how the page bridge's
// messages are framed, how scripts are kept to the top frame, and how a command line is quoted.
#pragma once

#include <cstdint>
#include <optional>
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

// A bridge message as the Windows bridge script posts it: the call's id (decimal digits, at most
// 15 of them, so that it stays exact as a JavaScript number), a line feed, then the request text.
struct FramedBridgeMessage {
  std::uint64_t id = 0;
  std::wstring_view request;
};
inline constexpr std::size_t kMaxBridgeIdDigits = 15;
std::optional<FramedBridgeMessage> unframeBridgeMessage(std::wstring_view message);

// The web message that answers call `id`: {"id": id, "reply": reply}, `reply` being JSON text.
std::string bridgeReplyMessage(std::uint64_t id, std::string_view replyJson);

// Wraps a document-start script so that it acts only in the top-level document: the engine runs
// such scripts in every frame. The script still runs in its own function scope.
std::string topFrameOnly(std::string_view script);

// One argument quoted for a Windows command line so that the C runtime's reader (and
// CommandLineToArgvW) gives it back unchanged.
std::wstring quoteCommandLineArgument(std::wstring_view argument);
// The whole command line: every argument quoted, separated by single spaces.
std::wstring buildCommandLine(const std::vector<std::wstring>& arguments);

// UTF-8 to UTF-16 and back; ill-formed input is read with U+FFFD in place of what is broken.
std::wstring toWide(std::string_view text);
std::string toUtf8(std::wstring_view text);

}  // namespace corvelle::shell
