// Opens a connection to a web server before the window navigates there.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace corvelle::shell {

// Has the engine resolve, connect to and finish the TLS handshake with the origin of `url` (an
// http or https address; anything else is left alone), sending no request. `window` is the view
// whose coming navigation it prepares; its web process is shared, not a new one started.
void preconnect(WebKitWebView* window, const std::string& url);

}  // namespace corvelle::shell
