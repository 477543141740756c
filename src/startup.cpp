/*
 * Assembles the application and runs its event loop. The components are registered first, then the
 * configuration is formed on a helper thread, and only then is the application built and run. A
 * failure at any of these later stages goes to fatalStop, so runProgram returns only with the
 * loop's own exit status.
 */
#include "src/startup.h"

#include <cstdio>
#include <cstdlib>

#include "config/app_config.h"
#include "platform/process/fail_fast.h"
#include "platform/process/thread.h"
#include "src/main_window.h"

namespace corvelle {

void fatalStop(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  // Flushed by hand because the fail-fast exit runs no clean-up.
  std::fflush(stderr);
  failFast();
}

int runProgram(ProgramParts parts, std::vector<std::string> arguments) {
  shell::AppBuilder builder(std::move(parts.backend));
  builder.addComponent(std::move(parts.singleInstanceGuard))
      .addComponent(std::move(parts.linkSchemeHandler))
      .addComponent(std::move(parts.browserLauncher))
      .addComponent(std::move(parts.windowStateStore))
      .addComponent(std::move(parts.updater))
      .addComponent(std::move(parts.messageDialog));
  builder.setup(setupApp);

  // The record is assembled on a thread of its own with a generous stack, then never changes.
  std::shared_ptr<const AppConfig> config;
  // The join makes the by-reference captures sound: the thread has finished with config and parts
  // before either is touched again here.
  Status assembled = runOnThreadAndJoin(kConfigThreadStack, [&] {
    config = std::make_shared<const AppConfig>(assembleAppConfig(parts.folders));
  });
  if (!assembled) {
    fatalStop("unable to create thread with 8MiB stack");
  }

  auto app = builder.build(std::move(config), std::move(arguments));
  if (!app) {
    fatalStop("error while running Corvelle: " + app.error().message);
  }
  auto status = app->run();
  if (!status) {
    fatalStop("Failed to setup app: error encountered during setup hook: " +
              status.error().message);
  }
  return *status;
}

}  // namespace corvelle
