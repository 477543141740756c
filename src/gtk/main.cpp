// The process entry of the desktop program.
#include <cstdio>
#include <cstdlib>

#include "config/app_config.h"
#include "config/test_ca.h"
#include "platform/desktop_module/desktop_module.h"
#include "platform/folders/xdg_known_folders.h"
#include "platform/link_scheme/gtk/installed_entry_registrar.h"
#include "platform/link_scheme/link_handler.h"
#include "platform/link_scheme/registration.h"
#include "platform/process/program_path.h"
#include "platform/shell/gtk/gtk_backend.h"
#include "platform/single_instance/single_instance.h"
#include "platform/updater/check/package_kind.h"
#include "platform/updater/updater_component.h"
#include "platform/window_state/window_state_component.h"
#include "src/sign_in.h"
#include "src/startup.h"

int main(int argc, char** argv) {
  using namespace corvelle;
  // Where this program's file is, asked before an update can put another file there.
  (void)programPath();
  ProgramParts parts;
  parts.backend = desktop_module::makeModuleBackend(shell::gtkAssetOrigin());
  parts.folders = std::make_shared<XdgKnownFolders>();
  parts.singleInstanceGuard = single_instance::makeSingleInstanceGuard(onSecondLaunch);
  // A copy from a distribution package registers through the entry the package installed.
  const link_scheme::RegistrationNames names{std::string(kIdentifier), std::string(kProductName)};
  const auto packageKind = updater::packageKindFromMarker(updater::packageKindMarker());
  const bool fromDistributionPackage = packageKind == "deb" || packageKind == "rpm";
  parts.linkSchemeHandler = std::make_unique<link_scheme::LinkSchemeHandler>(
      fromDistributionPackage ? link_scheme::makeSystemInstalledEntrySchemeRegistrar(names)
                              : link_scheme::makeSystemSchemeRegistrar(names));
  parts.browserLauncher = desktop_module::makeModuleBrowserLauncher();
  parts.windowStateStore = std::make_unique<window_state::WindowStateStore>();
  parts.updater = std::make_unique<updater::UpdaterComponent>(updater::UpdaterSystem{
      .makeClient = desktop_module::makeModuleHttpClientFactory(),
      .extraCaPem = std::string(testCaCertificate()),
      .programPath = programPath,
      .install = updater::installPackage,
      .installable = updater::checkInstallable,
      .removeLeftovers = updater::removeInstallLeftovers,
  });
  parts.messageDialog = desktop_module::makeModuleMessageDialog();
  const int status = runProgram(std::move(parts), std::vector<std::string>(argv, argv + argc));
  // The update poller may be in the middle of a run on its own thread, which ends with the
  // process. Static destructors (ours, and the HTTP and TLS libraries' own) would pull its state
  // away under it, so the process ends here without them: everything worth keeping was written
  // on the event loop's way out.
  std::fflush(nullptr);
  std::_Exit(status);
}
