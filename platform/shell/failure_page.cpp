#include "platform/shell/failure_page.h"

#include <algorithm>
#include <array>

#include "config/builtin_files.h"
#include "platform/shell/asset_serving.h"

namespace corvelle::shell {
namespace {

constexpr std::string_view kReasonSlot = "{{reason}}";
constexpr std::string_view kRetrySlot = "{{retrySeconds}}";
constexpr std::string_view kKindSlot = "{{kind}}";

// Both checks come before the replacement, so an error leaves the page untouched. The value goes
// in as it stands; escaping is up to the caller.
Status fillOnce(std::string& page, std::string_view slot, std::string_view value) {
  const size_t at = page.find(slot);
  if (at == std::string::npos) {
    return makeError("the failure page has no " + std::string(slot));
  }
  if (page.find(slot, at + slot.size()) != std::string::npos) {
    return makeError("the failure page has " + std::string(slot) + " more than once");
  }
  page.replace(at, slot.size(), value);
  return Status::success();
}

}  // namespace

const Result<std::string>& builtInFailurePage() {
  static const Result<std::string> page = []() -> Result<std::string> {
    const auto table = failurePageTable();
    if (table.empty()) {
      return makeError("no failure page is built in");
    }
    return expandBrotli(table.front().brotli, table.front().size);
  }();
  return page;
}

std::string_view loadFailureText(LoadFailure failure) {
  switch (failure) {
    case LoadFailure::hostNotFound:
      return "The service's address could not be found. Your network may need a moment, or may "
             "need you to sign in to it first.";
    case LoadFailure::connectionRefused:
      return "The service did not accept the connection. It may be down for a moment.";
    case LoadFailure::timedOut:
      return "The service took too long to answer.";
    case LoadFailure::networkUnreachable:
      return "Your network cannot reach the service right now.";
    case LoadFailure::secureConnection:
      return "A secure connection to the service could not be made, so Corvelle did not open it. "
             "A network that intercepts connections can cause this.";
    case LoadFailure::other:
      break;
  }
  return "The connection to the service failed.";
}

std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the ampersand of a reference just written is not escaped again.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

int failureRetryDelaySeconds(int attempt) {
  constexpr std::array<int, 4> kDelays = {5, 10, 30, 60};
  // Keeps the index inside the table: attempt -1 or 0 gives 5, 2 gives 30, and 3 or more gives 60.
  const int index = std::clamp(attempt, 0, static_cast<int>(kDelays.size()) - 1);
  return kDelays[static_cast<size_t>(index)];
}

namespace {

Result<std::string> fill(std::string_view page, std::string_view kind, std::string_view reason,
                         int retrySeconds) {
  std::string filled(page);
  if (Status status = fillOnce(filled, kKindSlot, kind); !status) {
    return status.error();
  }
  if (Status status = fillOnce(filled, kRetrySlot, std::to_string(std::max(0, retrySeconds)));
      !status) {
    return status.error();
  }
  if (Status status = fillOnce(filled, kReasonSlot, htmlEscape(reason)); !status) {
    return status.error();
  }
  return filled;
}

}  // namespace

Result<std::string> fillFailurePage(std::string_view page, LoadFailure failure, int retrySeconds) {
  return fill(page, "unreachable", loadFailureText(failure), retrySeconds);
}

Result<std::string> fillStoppedPage(std::string_view page) {
  // The stopped view carries its own words; no reason, and no wait that would reload by itself.
  return fill(page, "stopped", "", 0);
}

}  // namespace corvelle::shell
