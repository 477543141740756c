// The module's one exported symbol: the parts it builds.
#include "platform/desktop_module/desktop_module.h"
#include "platform/http/gtk/soup_http_client.h"
#include "platform/shell/gtk/gtk_backend.h"

namespace {

const corvelle::desktop_module::DesktopModule kModule{
    .version = corvelle::desktop_module::kModuleVersion,
    .makeBackend = corvelle::shell::makeGtkBackend,
    .makeBrowserLauncher = corvelle::makeSystemBrowserLauncher,
    .makeMessageDialog = corvelle::makeGtkMessageDialog,
    .makeHttpClient = corvelle::http::makeSoupHttpClient,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const corvelle::desktop_module::DesktopModule*
corvelle_desktop_module() {
  return &kModule;
}
