// The set-up step: runs once on the main thread when the event loop is ready and builds the
// program's one window, MainWindow, on the start page.
#pragma once

#include "platform/base/result.h"
#include "platform/shell/app.h"

namespace corvelle {

inline constexpr std::string_view kMainWindowLabel = "main";

// The attributes of MainWindow, formed from the configuration.
shell::WindowSpec mainWindowSpec(const shell::AppHandle& app);

Status setupApp(const shell::AppHandle& app);

}  // namespace corvelle
