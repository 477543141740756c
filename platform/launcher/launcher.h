// The browser launcher: opens an address with the system's default handler for its scheme.
#pragma once

#include <memory>
#include <string>

#include "platform/shell/component.h"

namespace corvelle {

class BrowserLauncher : public shell::Component {
 public:
  std::string_view name() const override { return "browser-launcher"; }
  // Returns when the system has accepted or refused the request.
  virtual Status openUrl(const std::string& url) = 0;
};

// The system's default handler for the address (the default browser, mail program, ...): GIO on
// Linux, the shell's default action on Windows.
std::unique_ptr<BrowserLauncher> makeSystemBrowserLauncher();

}  // namespace corvelle
