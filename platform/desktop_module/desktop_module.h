// The desktop module: the GTK window shell with the web engine, the browser launcher, the message
// dialog and the update path's HTTP client, built as a shared object of its own, carried inside
// the executable and loaded only once this process is known to be the running copy. A second start
// of the program thus never maps GTK, WebKitGTK or anything they pull in: it forwards its command
// line and ends in a few milliseconds instead of spending most of its time in the dynamic loader.
//
// The program registers stand-ins for these parts; each loads the module the first time it is
// really needed (the launcher and the dialog when they start, the window shell when it
// initialises), all of which happens after the single-instance guard has decided.
#pragma once

#include <memory>
#include <string>

#include "platform/base/result.h"
#include "platform/dialog/dialog.h"
#include "platform/http/http_client.h"
#include "platform/launcher/launcher.h"
#include "platform/shell/app.h"

namespace corvelle::desktop_module {

// What the module offers. The module is built from the same sources by the same build, so C++
// objects cross the boundary as they are; `version` catches a module from another build.
struct DesktopModule {
  int version = 0;
  std::unique_ptr<shell::Backend> (*makeBackend)() = nullptr;
  std::unique_ptr<BrowserLauncher> (*makeBrowserLauncher)() = nullptr;
  std::unique_ptr<MessageDialog> (*makeMessageDialog)() = nullptr;
  Result<std::unique_ptr<http::HttpClient>> (*makeHttpClient)(
      const http::ClientSettings& settings) = nullptr;
};

inline constexpr int kModuleVersion = 2;

// The name of the function through which the module hands over its parts.
inline constexpr const char* kModuleEntry = "corvelle_desktop_module";

// Loads the module on the first call (main thread); later calls answer the same.
Result<const DesktopModule*> loadDesktopModule();

// Stand-ins that load the module on first use. `assetOrigin` is where the window shell serves
// the built-in files, known before the module is loaded.
std::unique_ptr<shell::Backend> makeModuleBackend(std::string assetOrigin);
std::unique_ptr<BrowserLauncher> makeModuleBrowserLauncher();
std::unique_ptr<MessageDialog> makeModuleMessageDialog();
// Any thread: HTTP clients made by the module (which loads it, if that has not happened yet).
http::ClientFactory makeModuleHttpClientFactory();

}  // namespace corvelle::desktop_module
