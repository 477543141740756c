// The navigation gate keeps the main window on the service's own origins and the built-in page,
// and hands every other destination to the system's default handler.
#pragma once

#include "platform/base/url.h"
#include "platform/launcher/launcher.h"
#include "platform/shell/window.h"

namespace corvelle {

// The allow-list: https on the service host or its www. form, http or https on the asset host,
// and the asset scheme with any host or none. Exact comparisons on the parser's normal form.
bool isAllowedUrl(const Url& url);

// The navigation hook: true lets the navigation go ahead. A refused URL's serialised text goes to
// the launcher (when there is one) and the launcher's answer is discarded.
bool checkNavigation(const Url& url, BrowserLauncher* launcher);

// A page asked for a new window. No second window is ever opened: an allowed address loads in
// `mainWindow`, an http, https, mailto or tel address goes to the launcher, anything else is
// dropped.
void handleNewWindowRequest(const Url& url, shell::Window* mainWindow, BrowserLauncher* launcher);

}  // namespace corvelle
