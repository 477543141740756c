// The program's icon (desktop/icons/corvelle.svg), built into the executable so that a
// registration can install it beside the desktop entry without any file shipped next to it.
#pragma once

#include <string_view>

namespace corvelle::link_scheme {

std::string_view programIconSvg();

}  // namespace corvelle::link_scheme
