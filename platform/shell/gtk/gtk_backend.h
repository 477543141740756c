// The GTK 3 + WebKitGTK 4.1 backend of the window shell.
#pragma once

#include <memory>

#include "platform/shell/app.h"

namespace corvelle::shell {

std::unique_ptr<Backend> makeGtkBackend();

}  // namespace corvelle::shell
