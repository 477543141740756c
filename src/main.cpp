// The process entry of the desktop program.
#include "platform/dialog/dialog.h"
#include "platform/folders/xdg_known_folders.h"
#include "platform/launcher/launcher.h"
#include "platform/shell/gtk/gtk_backend.h"
#include "platform/window_state/window_state_component.h"
#include "src/placeholder_components.h"
#include "src/startup.h"

int main(int argc, char** argv) {
  using namespace corvelle;
  ProgramParts parts;
  parts.backend = shell::makeGtkBackend();
  parts.folders = std::make_shared<XdgKnownFolders>();
  parts.singleInstanceGuard = makePendingComponent("single-instance");
  parts.linkSchemeHandler = makePendingComponent("deep-link");
  parts.browserLauncher = makeSystemBrowserLauncher();
  parts.windowStateStore = std::make_unique<window_state::WindowStateStore>();
  parts.updater = makePendingComponent("updater");
  parts.messageDialog = makeGtkMessageDialog();
  return runProgram(std::move(parts), std::vector<std::string>(argv, argv + argc));
}
