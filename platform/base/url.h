// URLs parsed and serialised the way browsers do it (the WHATWG URL Standard), so that the program
// judges a navigation target exactly as the web view will load it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace corvelle {

enum class HostKind : std::uint8_t { kNone, kDomain, kIpv4, kIpv6, kOpaque, kEmpty };

class Url {
 public:
  // What a browser's URL object answers for each of its getters.
  std::string href() const;
  std::string protocol() const { return scheme_ + ':'; }
  std::string username() const { return username_; }
  std::string password() const { return password_; }
  std::string host() const;
  std::string hostname() const { return host_; }
  std::string port() const;
  std::string pathname() const { return path_; }
  std::string search() const;
  std::string hash() const;
  std::string origin() const;

  // The parts themselves: scheme without ":", host as serialised (IPv6 in brackets), query and
  // fragment without their "?" and "#" and still percent-encoded.
  std::string_view scheme() const { return scheme_; }
  bool isSpecial() const { return special_; }
  bool hasHost() const { return hostKind_ != HostKind::kNone; }
  HostKind hostKind() const { return hostKind_; }
  std::string_view hostText() const { return host_; }
  std::optional<std::uint16_t> portNumber() const { return port_; }
  bool hasOpaquePath() const { return opaquePath_; }
  std::optional<std::string_view> query() const { return optionalView(query_); }
  std::optional<std::string_view> fragment() const { return optionalView(fragment_); }

 private:
  friend class UrlParser;
  static std::optional<std::string_view> optionalView(const std::optional<std::string>& part) {
    return part ? std::optional<std::string_view>(*part) : std::nullopt;
  }

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::string host_;  // empty unless hostKind_ says there is one
  std::string path_;  // the opaque path, or every segment with a "/" in front
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  std::optional<std::uint16_t> port_;
  HostKind hostKind_ = HostKind::kNone;
  bool special_ = false;
  bool opaquePath_ = false;
};

// Parses UTF-8 text (ill-formed sequences read as U+FFFD), resolving it against `base` when given.
Result<Url> parseUrl(std::string_view input, const Url* base = nullptr);

// The byte sets that URL components percent-encode, named after the parts that use them.
enum class PercentEncodeSet : std::uint8_t {
  kC0Control,
  kFragment,
  kQuery,
  kSpecialQuery,
  kPath,
  kUserinfo,
  kComponent,
  kFormUrlencoded,
};

// Percent-encodes every byte of `bytes` that is in `set` (always every byte outside ASCII);
// kFormUrlencoded also turns spaces into "+". Decoding is percentDecodeBytes in form_urlencoded.h.
std::string percentEncode(std::string_view bytes, PercentEncodeSet set);

}  // namespace corvelle
