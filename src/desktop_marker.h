// The values the set-up step forms once per process: the version text, the window title and the
// marker script that tells every page it runs inside the desktop program.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/platform.h"

namespace corvelle {

// The value between double quotes, with backslashes before quotes and backslashes and control
// characters written as escapes, so the script stays one line whatever the value.
std::string jsStringLiteral(std::string_view value);

// window.__CORVELLE_DESKTOP__ = Object.freeze({platform: ..., version: ..., appUrl: ...});
std::string markerScript(std::string_view platform, std::string_view versionText,
                         std::string_view appUrl);

// "Corvelle " followed by the version text.
std::string windowTitle(std::string_view versionText);

// The system a program built for `platform` runs on, as pages learn it from the marker.
std::string_view markerPlatform(Platform platform);

}  // namespace corvelle
