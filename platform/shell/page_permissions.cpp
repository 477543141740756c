#include "platform/shell/page_permissions.h"

#include "platform/base/form_urlencoded.h"
#include "platform/base/url.h"
#include "platform/base/utf8.h"

namespace corvelle::shell {

bool isServicePage(const Url& page, bool allowed, std::string_view assetHost) {
  // The built-in pages are the program's own; on Windows they are served on an https address of
  // the asset host too.
  return allowed && page.scheme() == "https" && page.hasHost() && page.hostText() != assetHost;
}

bool grantsWithoutQuestion(PagePermission permission, const PermissionAsker& asker,
                           std::string_view assetHost) {
  return permission == PagePermission::notifications && asker.origin != nullptr &&
         asker.topDocument && isServicePage(*asker.origin, asker.allowed, assetHost);
}

std::string boundedNoticeText(std::string_view text, std::size_t maxBytes) {
  std::string whole = utf8::replaceInvalid(text);
  if (whole.size() <= maxBytes) {
    return whole;
  }
  constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
  if (maxBytes < kEllipsis.size()) {
    return {};
  }
  std::size_t end = maxBytes - kEllipsis.size();
  // Back to the start of a character: continuation bytes are 10xxxxxx.
  while (end > 0 && (static_cast<unsigned char>(whole[end]) & 0xC0) == 0x80) {
    --end;
  }
  whole.resize(end);
  return whole + std::string(kEllipsis);
}

}  // namespace corvelle::shell
