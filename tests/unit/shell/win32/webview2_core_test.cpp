// The WebView2 shell's engine-free decisions: which requests the built-in file server answers,
// the page bridge's framing, command lines for a restart, and UTF-8/UTF-16 conversion.
#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/base/url.h"
#include "platform/process/win32/command_line.h"
#include "platform/process/win32/wide_text.h"
#include "platform/shell/win32/asset_requests.h"
#include "platform/shell/win32/bridge_framing.h"

namespace corvelle::shell {
namespace {

TEST(WebView2AssetRequests, OnlyThePortlessAssetHostOverHttpOrHttpsIsServed) {
  struct Case {
    const char* address;
    bool served;
  };
  const Case cases[] = {
      {"http://corvelle.localhost/index.html", true},
      {"https://corvelle.localhost/", true},
      {"http://CORVELLE.Localhost/index.html", true},     // hosts are case-insensitive
      {"http://corvelle.localhost:80/index.html", true},  // the default port is no port
      {"https://corvelle.localhost:443/", true},
      {"http://corvelle.localhost/%69ndex.html?x=1#top", true},
      // Another port is another server: a local program listening there must not pose as the
      // built-in files.
      {"http://corvelle.localhost:8080/index.html", false},
      {"https://corvelle.localhost:80/", false},
      {"http://user:secret@corvelle.localhost/", false},
      {"http://corvelle.localhost.example.com/", false},
      {"http://corvelle.localhost./", false},
      {"http://example.com/corvelle.localhost/", false},
      {"http://sub.corvelle.localhost/", false},
      {"corvelle-shell://corvelle.localhost/index.html", false},
      {"ws://corvelle.localhost/", false},
      {"file://corvelle.localhost/c:/index.html", false},
  };
  for (const auto& [address, served] : cases) {
    auto url = parseUrl(address);
    ASSERT_TRUE(url.ok()) << address;
    EXPECT_EQ(isAssetRequest(*url), served) << address;
  }
}

TEST(WebView2AssetRequests, TheFiltersCoverTheAssetHostOverBothSchemesWithAndWithoutAPort) {
  // The engine matches filters against the whole address; one without a port pattern would let
  // "http://corvelle.localhost:8080/" go to the network.
  const std::vector<std::wstring> expected = {
      L"http://corvelle.localhost/*", L"https://corvelle.localhost/*",
      L"http://corvelle.localhost:*", L"https://corvelle.localhost:*"};
  EXPECT_EQ(assetRequestFilters(), expected);
}

TEST(WebView2BridgeFraming, ReadsTheIdAndLeavesTheRequestTextUntouched) {
  struct Case {
    std::wstring message;
    std::optional<std::uint64_t> id;
    std::wstring request;
  };
  const Case cases[] = {
      {L"1\n{\"cmd\":\"a|b\"}", 1, L"{\"cmd\":\"a|b\"}"},
      {L"42\n", 42, L""},
      {L"7\nline\nbreaks\n", 7, L"line\nbreaks\n"},
      {L"000123\nx", 123, L"x"},
      {L"999999999999999\nx", 999999999999999ULL, L"x"},  // 15 digits: still exact in JavaScript
      // Not the bridge script's framing: nothing to answer.
      {L"1234567890123456\nx", std::nullopt, L""},
      {L"\n{}", std::nullopt, L""},
      {L"{}", std::nullopt, L""},
      {L"", std::nullopt, L""},
      {L"-1\n{}", std::nullopt, L""},
      {L"1 \n{}", std::nullopt, L""},
      {L"0x1\n{}", std::nullopt, L""},
      {L"\uFF11\n{}", std::nullopt, L""},  // a full-width digit is no digit here
  };
  for (const auto& [message, id, request] : cases) {
    auto framed = unframeBridgeMessage(message);
    ASSERT_EQ(framed.has_value(), id.has_value()) << win32::toUtf8(message);
    if (framed) {
      EXPECT_EQ(framed->id, *id) << win32::toUtf8(message);
      EXPECT_EQ(framed->request, request) << win32::toUtf8(message);
    }
  }
}

TEST(WebView2BridgeFraming, TheReplyIsJsonWithTheIdAndTheReplyValue) {
  const std::string reply = R"({"error":"Command a|b not allowed by ACL \u0000"})";
  auto message = nlohmann::json::parse(bridgeReplyMessage(999999999999999ULL, reply));
  EXPECT_EQ(message.at("id").get<std::uint64_t>(), 999999999999999ULL);
  EXPECT_EQ(message.at("reply"), nlohmann::json::parse(reply));
  EXPECT_EQ(message.size(), 2u);
}

// The arguments the new copy's C runtime reads back from a command line.
std::vector<std::wstring> readBack(const std::wstring& commandLine) {
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(commandLine.c_str(), &count);
  std::vector<std::wstring> arguments;
  if (words == nullptr) {
    return arguments;
  }
  for (int index = 0; index < count; ++index) {
    arguments.emplace_back(words[index]);
  }
  LocalFree(words);
  return arguments;
}

TEST(WebView2RestartCommandLine, EveryArgumentComesBackUnchanged) {
  const std::vector<std::wstring> arguments = {
      L"C:\\Program Files\\Corvelle\\corvelle.exe",
      L"plain",
      L"",
      L"with space",
      L"tab\there",
      L"say \"hi\"",
      L"\"",
      L"trailing\\",
      L"trailing space\\",
      L"two\\\\",
      L"back\\\"quote",
      L"C:\\folder with space\\",
      L"\\\\server\\share",
      L"corvelle://sign-in?code=a b&state=\u00e9\u65e5",
      L"--flag=\"x y\"",
  };
  EXPECT_EQ(readBack(win32::buildCommandLine(arguments)), arguments);
}

TEST(WebView2RestartCommandLine, PlainArgumentsStayUnquoted) {
  EXPECT_EQ(win32::buildCommandLine({L"corvelle.exe", L"--flag", L"a\\b"}),
            L"corvelle.exe --flag a\\b");
  EXPECT_EQ(win32::quoteCommandLineArgument(L""), L"\"\"");
  EXPECT_EQ(win32::quoteCommandLineArgument(L"a b\\"), L"\"a b\\\\\"");
}

TEST(WebView2Text, Utf8AndUtf16RoundTripAndBrokenInputBecomesReplacementCharacters) {
  const std::string text = "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80z";  // a é 日 😀 z
  const std::wstring wide = L"a\u00e9\u65e5\U0001F600z";
  EXPECT_EQ(win32::toWide(text), wide);
  EXPECT_EQ(win32::toUtf8(wide), text);

  struct Case {
    std::string utf8;
    std::wstring utf16;
  };
  const Case broken[] = {
      {"\xFF", L"\uFFFD"},
      {"a\xC3", L"a\uFFFD"},                              // cut short at the end
      {"\xC3(", L"\uFFFD("},                              // a lead byte without its continuation
      {"\xE6\x97(", L"\uFFFD("},                          // the valid prefix is one replacement
      {"\xC0\xAF", L"\uFFFD\uFFFD"},                      // overlong
      {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
      {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const auto& [utf8, utf16] : broken) {
    EXPECT_EQ(win32::toWide(utf8), utf16);
  }
  // Lone surrogates cannot be written in UTF-8.
  EXPECT_EQ(win32::toUtf8(std::wstring{L'a', static_cast<wchar_t>(0xD800)}), "a\xEF\xBF\xBD");
  EXPECT_EQ(win32::toUtf8(std::wstring{static_cast<wchar_t>(0xDC00), L'b'}),
            "\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace corvelle::shell
