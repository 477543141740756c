// The navigation gate keeps the main window on the service's own origins and the built-in page,
// and hands every other destination to the system's default handler.
#pragma once

#include <string_view>

#include "platform/base/url.h"
#include "platform/launcher/launcher.h"
#include "platform/shell/window.h"

namespace corvelle {

// Whether the window shell itself answers http and https requests for the asset host, on every
// port (WebView2 does). WebKitGTK serves the built-in files on the asset scheme alone: there a web
// address of the asset host, a name that resolves to loopback, would reach whatever listens there
// (another user's server, say). It is then not the program's page, and is refused.
enum class AssetHostOverWeb { servedByShell, notServed };

// servedByShell where the shell's asset origin is itself an http or https one.
AssetHostOverWeb assetHostOverWebFor(std::string_view assetOrigin);

// The allow-list: https on the service host or its www. form, http or https on the asset host
// where the shell serves it, and the asset scheme with any host or none. Exact comparisons on the
// parser's normal form.
bool isAllowedUrl(const Url& url, AssetHostOverWeb assetHost = AssetHostOverWeb::servedByShell);

// Whether a refused address may go to the system's handlers: web, mail and phone addresses and
// the program's own links. Any other scheme (file:, smb:, a desktop's own schemes...) could make
// the system open local files or start programs, so it is dropped.
bool isHandedToSystem(const Url& url);

// The navigation hook, the window's checkNavigation: true lets the navigation go ahead. A refused
// URL that may go to the system has its serialised text handed to the launcher (when there is one),
// whose answer is discarded; any other refused URL is dropped silently.
bool checkNavigation(const Url& url, BrowserLauncher* launcher,
                     AssetHostOverWeb assetHost = AssetHostOverWeb::servedByShell);

// A page asked for a new window. No second window is ever opened, and the window's page is never
// replaced by what was meant for another one: an address that may go to the system goes to the
// launcher (the service's own addresses too), anything else is dropped.
void handleNewWindowRequest(const Url& url, BrowserLauncher* launcher);

}  // namespace corvelle
