// The spine of the process: build the application from its components and the configuration,
// run the event loop, and end either normally or through a fatal stop.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/known_folders.h"
#include "platform/shell/app.h"

namespace corvelle {

// The six components in their registration order, and what the program runs on.
struct ProgramParts {
  std::unique_ptr<shell::Backend> backend;
  std::shared_ptr<const KnownFolders> folders;
  std::unique_ptr<shell::Component> singleInstanceGuard;
  std::unique_ptr<shell::Component> linkSchemeHandler;
  std::unique_ptr<shell::Component> browserLauncher;
  std::unique_ptr<shell::Component> windowStateStore;
  std::unique_ptr<shell::Component> updater;
  std::unique_ptr<shell::Component> messageDialog;
};

// The configuration thread's stack.
inline constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;

// Runs the program and returns its exit status; fatal conditions never return.
int runProgram(ProgramParts parts, std::vector<std::string> arguments);

// Writes the message to the standard error stream and ends the process at once through the
// system's fail-fast path: nothing is caught and no clean-up runs.
[[noreturn]] void fatalStop(std::string_view message);

}  // namespace corvelle
