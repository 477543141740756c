// The GTK 3 + WebKitGTK 4.1 backend of the window shell.
#pragma once

#include <memory>
#include <string>

#include "platform/shell/app.h"

namespace corvelle::shell {

std::unique_ptr<Backend> makeGtkBackend();

// Where the GTK backend serves the built-in files: its own URI scheme on the asset host.
inline std::string gtkAssetOrigin() {
  return std::string(kAssetScheme) + "://" + std::string(kAssetHost);
}

}  // namespace corvelle::shell
