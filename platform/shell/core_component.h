// The shell's own page-bridge operations: read-only queries about the application and the
// calling window. They come behind the program's registered components.
#pragma once

#include <memory>
#include <vector>

#include "platform/shell/component.h"

namespace corvelle::shell {

std::vector<std::unique_ptr<Component>> makeCoreComponents();

}  // namespace corvelle::shell
