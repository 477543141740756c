// The set-up step: runs once on the main thread when the event loop is ready and builds the
// program's one window, MainWindow, on the start page.
#pragma once

#include "platform/base/result.h"
#include "platform/dialog/dialog.h"
#include "platform/shell/app.h"

namespace corvelle {

inline constexpr std::string_view kMainWindowLabel = "main";

// The attributes of MainWindow, formed from the configuration.
shell::WindowAttributes mainWindowAttributes(const shell::AppHandle& app);

// Builds MainWindow and wires the program around it. Without the web engine the system should
// have, it says so in a message box instead, offers the engine's download page, and ends.
Status setupApp(const shell::AppHandle& app);

// The box that tells the user which engine is missing.
MessageDialogAttributes missingWebEngineNotice(const shell::MissingWebEngine& engine);
// The exit status of a start that could not open its window for want of the engine.
inline constexpr int kExitWebEngineMissing = 1;

}  // namespace corvelle
