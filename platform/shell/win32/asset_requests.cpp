#include "platform/shell/win32/asset_requests.h"

#include "config/app_config.h"
#include "platform/base/url.h"
#include "platform/process/win32/wide_text.h"

namespace corvelle::shell {

std::vector<std::wstring> assetRequestFilters() {
  const std::wstring host = win32::toWide(kAssetHost);
  return {L"http://" + host + L"/*", L"https://" + host + L"/*", L"http://" + host + L":*",
          L"https://" + host + L":*"};
}

bool isAssetRequest(const Url& request) {
  return (request.scheme() == "http" || request.scheme() == "https") &&
         request.hostKind() == HostKind::kDomain && request.hostText() == kAssetHost &&
         !request.portNumber() && request.username().empty() && request.password().empty();
}

}  // namespace corvelle::shell
