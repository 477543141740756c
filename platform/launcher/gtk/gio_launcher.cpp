#include <gio/gio.h>

#include "platform/launcher/launcher.h"

namespace corvelle {
namespace {

class GioBrowserLauncher final : public BrowserLauncher {
 public:
  Status openUrl(const std::string& url) override {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      return Status::success();
    }
    std::string message = error != nullptr ? error->message : "the address could not be opened";
    if (error != nullptr) {
      g_error_free(error);
    }
    return makeError(std::move(message));
  }
};

}  // namespace

std::unique_ptr<BrowserLauncher> makeSystemBrowserLauncher() {
  return std::make_unique<GioBrowserLauncher>();
}

}  // namespace corvelle
