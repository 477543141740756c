// The engine's loader, WebView2Loader.dll, taken from beside the program only (never from the
// search path), and the one entry the program calls in it. It stays loaded for the life of the
// process: the engine calls back into it.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <string>

namespace corvelle::shell {

using CreateEnvironmentFunction =
    HRESULT(STDAPICALLTYPE*)(PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
                             ICoreWebView2EnvironmentOptions* environmentOptions,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

struct WebView2Loader {
  CreateEnvironmentFunction createEnvironment = nullptr;
  // Why there is no entry, for the start's error; empty when there is one.
  std::string problem;
};

WebView2Loader loadWebView2Loader();

}  // namespace corvelle::shell
