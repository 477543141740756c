// The process entry of the Windows program: a GUI-subsystem executable without a console.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "config/app_config.h"
#include "config/test_ca.h"
#include "platform/dialog/dialog.h"
#include "platform/folders/win32/win32_known_folders.h"
#include "platform/http/win32/winhttp_http_client.h"
#include "platform/launcher/launcher.h"
#include "platform/link_scheme/link_handler.h"
#include "platform/link_scheme/registration.h"
#include "platform/process/program_path.h"
#include "platform/process/win32/command_line.h"
#include "platform/shell/win32/webview2_backend.h"
#include "platform/single_instance/single_instance.h"
#include "platform/updater/updater_component.h"
#include "platform/window_state/window_state_component.h"
#include "src/sign_in.h"
#include "src/startup.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace corvelle;
  // Where this program's file is, asked before an update can put another file there.
  (void)programPath();
  // The system's own UTF-16 command line: the C runtime's argv is in the ANSI code page and
  // would mangle a link with characters outside it. An unreadable command line carries no link.
  auto arguments = win32::commandLineArguments();
  ProgramParts parts;
  parts.backend = shell::makeWebView2Backend();
  parts.folders = std::make_shared<Win32KnownFolders>();
  // The first component: a second start forwards to the running copy before the web engine starts.
  parts.singleInstanceGuard = single_instance::makeSingleInstanceGuard(onSecondLaunch);
  parts.linkSchemeHandler =
      std::make_unique<link_scheme::LinkSchemeHandler>(link_scheme::makeSystemSchemeRegistrar(
          {std::string(kIdentifier), std::string(kProductName)}));
  parts.browserLauncher = makeSystemBrowserLauncher();
  parts.windowStateStore = std::make_unique<window_state::WindowStateStore>();
  // An update starts the release's installer and ends this process (platform/updater/
  // win32/install.cpp); the installer replaces the program and starts it again.
  parts.updater = std::make_unique<updater::UpdaterComponent>(updater::UpdaterSystem{
      .makeClient =
          [](const http::ClientSettings& settings) { return http::makeWinHttpClient(settings); },
      .extraCaPem = std::string(testCaCertificate()),
      .programPath = programPath,
      .install = updater::installPackage,
  });
  parts.messageDialog = makeSystemMessageDialog();
  const int status =
      runProgram(std::move(parts), arguments ? std::move(*arguments) : std::vector<std::string>{});
  // As on Linux: the update poller's thread ends with the process, so no static destructor may
  // pull state away under it.
  std::fflush(nullptr);
  std::_Exit(status);
}
