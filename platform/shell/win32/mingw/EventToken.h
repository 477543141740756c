// WebView2.h includes "EventToken.h" by its Windows SDK name; mingw-w64 ships the same header as
// <eventtoken.h>, and Linux file systems tell the two names apart.
#pragma once

#include <eventtoken.h>
