// Components whose behaviour has not been built yet. They hold their place in the registration
// order, so that the start-up sequence is the final one, and do nothing else.
#pragma once

#include <memory>
#include <string>

#include "platform/shell/component.h"

namespace corvelle {

std::unique_ptr<shell::Component> makePendingComponent(std::string name);

}  // namespace corvelle
