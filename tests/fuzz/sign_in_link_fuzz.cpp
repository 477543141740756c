// A command-line argument as the desktop hands it over, read the way a start reads it: the link
// handler's rule, then the sign-in hand-off's. Whatever the argument, a verifier that comes out
// is 1 to 200 allowed characters, and the page it opens is the service's sign-in page, which the
// navigation gate allows, with that verifier as its whole query. Also feeds the same bytes to the
// reader of the link handler's notices.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "platform/link_scheme/link_handler.h"
#include "src/navigation_gate.h"
#include "src/sign_in.h"

namespace {

bool allowed(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvelle;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> schemes{std::string(kLinkScheme)};
  const std::vector<std::string> arguments{"corvelle", input};

  if (auto link = link_scheme::findLaunchLink(arguments, schemes)) {
    if (link->scheme() != kLinkScheme) {
      std::abort();
    }
    if (auto verifier = signInVerifier(*link)) {
      if (verifier->empty() || verifier->size() > kMaxVerifierLength) {
        std::abort();
      }
      for (char c : *verifier) {
        if (!allowed(c)) {
          std::abort();
        }
      }
      auto target = parseUrl(signInTarget(*verifier));
      if (!target || !isAllowedUrl(*target) || target->scheme() != "https" ||
          target->pathname() != "/login" ||
          target->query() != "neon_auth_session_verifier=" + *verifier || target->fragment()) {
        std::abort();
      }
    }
  }
  (void)link_scheme::decodeLinkNotice(input);
  return 0;
}
