// libFuzzer target for the URL parser: any bytes must parse or fail cleanly, and whatever
// parses must serialise to a fixed point. Input: "INPUT" or "INPUT\nBASE".
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/base/url.h"

namespace {

void checkFixedPoint(const corvelle::Url& url) {
  const std::string href = url.href();
  const auto again = corvelle::parseUrl(href);
  if (!again.ok() || again->href() != href) {
    __builtin_trap();
  }
  // Every getter must be callable; origin re-parses blob: paths.
  static_cast<void>(url.origin());
  static_cast<void>(url.host());
  static_cast<void>(url.search());
  static_cast<void>(url.hash());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = text.find('\n');
  const std::string_view input = text.substr(0, newline);
  if (newline == std::string_view::npos) {
    const auto url = corvelle::parseUrl(input);
    if (url.ok()) {
      checkFixedPoint(*url);
    }
    return 0;
  }
  const auto base = corvelle::parseUrl(text.substr(newline + 1));
  if (!base.ok()) {
    return 0;
  }
  const auto url = corvelle::parseUrl(input, &base.value());
  if (url.ok()) {
    checkFixedPoint(*url);
  }
  return 0;
}
