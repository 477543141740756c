// The engine's event and completion handlers the WebView2 window registers, and small helpers
// for the engine's calls. Private to the WebView2 backend.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <cstdio>
#include <string>

#include "platform/base/result.h"
#include "platform/process/win32/wide_text.h"
#include "platform/shell/win32/com_ptr.h"

namespace corvelle::shell {

using ControllerCompleted = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                    HRESULT, ICoreWebView2Controller*>;
using ScriptAdded =
    Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using NavigationStarting = Handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                   ICoreWebView2NavigationStartingEventArgs*>;
using SourceChanged = Handler<ICoreWebView2SourceChangedEventHandler, ICoreWebView2*,
                              ICoreWebView2SourceChangedEventArgs*>;
using NavigationCompleted = Handler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                                    ICoreWebView2NavigationCompletedEventArgs*>;
using NewWindowRequested = Handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                   ICoreWebView2NewWindowRequestedEventArgs*>;
using WebResourceRequested = Handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                     ICoreWebView2WebResourceRequestedEventArgs*>;
using WebMessageReceived = Handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                   ICoreWebView2WebMessageReceivedEventArgs*>;
using PermissionRequested = Handler<ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*,
                                    ICoreWebView2PermissionRequestedEventArgs*>;
using ProcessFailed = Handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                              ICoreWebView2ProcessFailedEventArgs*>;
using WindowCloseRequested =
    Handler<ICoreWebView2WindowCloseRequestedEventHandler, ICoreWebView2*, IUnknown*>;
using DownloadStarting = Handler<ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*,
                                 ICoreWebView2DownloadStartingEventArgs*>;
using BasicAuthenticationRequested =
    Handler<ICoreWebView2BasicAuthenticationRequestedEventHandler, ICoreWebView2*,
            ICoreWebView2BasicAuthenticationRequestedEventArgs*>;
using LaunchingExternalUriScheme =
    Handler<ICoreWebView2LaunchingExternalUriSchemeEventHandler, ICoreWebView2*,
            ICoreWebView2LaunchingExternalUriSchemeEventArgs*>;

// Formats the code as "0x" and at least eight upper-case hex digits, the way HRESULTs are usually
// written, so E_FAIL comes out as "0x80004005". With a 32-bit HRESULT that is ten characters and
// the terminator, which fits the 16-byte buffer.
inline std::string hresultText(HRESULT result) {
  char text[16];
  // HRESULT is a signed long and failures are negative; the cast gives %lX the unsigned type it
  // expects and keeps the bit pattern.
  std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

// Joins the caller's description and the code into one message, such as "the web view could not be
// created (0x80004005)". `what` must not be null, since a std::string is built from it.
inline Error engineError(const char* what, HRESULT result) {
  return makeError(std::string(what) + " (" + hresultText(result) + ")");
}

// The string a getter hands out, as UTF-8; empty when the getter fails.
template <typename Getter>
std::string textOf(Getter&& get) {
  CoTaskString text;
  if (FAILED(get(text.put()))) {
    return std::string();
  }
  return win32::toUtf8(text.view());
}

}  // namespace corvelle::shell
