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

// Whether a refused address may go to the system's handlers: web, mail and phone addresses and
// the program's own links. Any other scheme (file:, smb:, a desktop's own schemes...) could make
// the system open local files or start programs, so it is dropped.
bool isHandedToSystem(const Url& url);

// The navigation hook: true lets the navigation go ahead. A refused URL that may go to the system
// has its serialised text handed to the launcher (when there is one), whose answer is discarded;
// any other refused URL is dropped silently.
bool checkNavigation(const Url& url, BrowserLauncher* launcher);

// A page asked for a new window. No second window is ever opened, and the window's page is never
// replaced by what was meant for another one: an address that may go to the system goes to the
// launcher (the service's own addresses too), anything else is dropped.
void handleNewWindowRequest(const Url& url, BrowserLauncher* launcher);

}  // namespace corvelle
