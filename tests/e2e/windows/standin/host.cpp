// Proves the loader path the program relies on, without the program: the real WebView2Loader.dll
// beside this host, pointed at the stand-in runtime through WEBVIEW2_BROWSER_EXECUTABLE_FOLDER,
// must call the stand-in, which must hand back an environment, then a controller in a real
// window, then a web view that takes a navigation. Exits 0 when all of that happened within 20 s.
#include <shlwapi.h>
#include <windows.h>

#include <cstdio>

#include <WebView2.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace {

using CreateEnvironment =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// The exit code of the process, written by finish. It stays at -1 when the message loop ends
// without a call to finish, so that case is not taken for success either.
int outcome = -1;

// A completion handler for one interface and one result type, with its own reference count.
template <class Interface, class Result, class Function>
class Handler : public Interface {
 public:
  // The IID is held by reference, so it must outlive the handler; the calls in this file pass the
  // SDK's IID_ constants, which last as long as the process.
  Handler(const IID& iid, Function function) : iid_(iid), function_(function) {}
  virtual ~Handler() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_)) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is a plain integer, so a handler has to stay on one thread. The value is copied
    // into a local because the member is gone once delete has run.
    const ULONG left = --references_;
    if (left == 0) {
      delete this;
    }
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, Result value) override {
    return function_(result, value);
  }

 private:
  const IID& iid_;
  Function function_;
  ULONG references_ = 1;
};

// The caller gets the object with its first reference and has to release it after handing it over.
// Interface and Result are named at the call while Function is deduced, which is what lets a
// lambda be passed.
template <class Interface, class Result, class Function>
Interface* handler(const IID& iid, Function function) {
  return new Handler<Interface, Result, Function>(iid, function);
}

// An event handler: Invoke(sender, args).
template <class Interface, class Args, class Function>
class EventHandler : public Interface {
 public:
  EventHandler(const IID& iid, Function function) : iid_(iid), function_(function) {}
  virtual ~EventHandler() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_)) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) {
      delete this;
    }
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, Args args) override {
    return function_(sender, args);
  }

 private:
  const IID& iid_;
  Function function_;
  ULONG references_ = 1;
};

// Adds a handler through the add_ method given as a member pointer. The web view takes its own
// reference, so after the Release here the handler lives as long as the web view keeps it. The
// token is dropped, so a subscription cannot be taken back later.
template <class Interface, class Args, class Function>
void subscribe(const IID& iid, Function function,
               HRESULT (STDMETHODCALLTYPE ICoreWebView2::*add)(Interface*, EventRegistrationToken*),
               ICoreWebView2* webView) {
  auto* made = new EventHandler<Interface, Args, Function>(iid, function);
  EventRegistrationToken token{};
  (webView->*add)(made, &token);
  made->Release();
}

// Records the result and ends the loop: PostQuitMessage makes GetMessageW return 0 in main, which
// then returns `outcome`. If it is called twice, the later code wins.
void finish(int code, const char* what, HRESULT result) {
  std::printf("%s: 0x%08lx\n", what, static_cast<unsigned long>(result));
  outcome = code;
  PostQuitMessage(code);
}

// Shared through globals because the event lambdas capture nothing. Both held pointers carry a
// reference taken with AddRef in the completion handlers.
HWND mainWindow = nullptr;
ICoreWebView2Environment* environmentHeld = nullptr;
ICoreWebView2Controller* controllerHeld = nullptr;
bool stay = false;

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE && controllerHeld != nullptr) {
    // The controller is closed while its parent window still exists, and the pointer is cleared so
    // that a second WM_CLOSE does not reach a released object.
    controllerHeld->Close();
    controllerHeld->Release();
    controllerHeld = nullptr;
    DestroyWindow(window);
    finish(0, "closed", S_OK);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

// With --stay the host serves a small page and stays until its window is closed, so that the
// harness can be tried on it; without, it ends once its first page has loaded.
int main(int argc, char** argv) {
  stay = argc > 1 && lstrcmpA(argv[1], "--stay") == 0;
  // WebView2 needs a single-threaded apartment with a message loop on the thread that creates it;
  // the loop at the end of main provides the second half.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    return 2;
  }
  HMODULE loader = LoadLibraryW(L"WebView2Loader.dll");
  if (loader == nullptr) {
    std::printf("no WebView2Loader.dll beside the host\n");
    return 2;
  }
  auto create = reinterpret_cast<CreateEnvironment>(
      reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"StandinHost";
  RegisterClassW(&windowClass);
  HWND window = CreateWindowExW(0, L"StandinHost", L"Corvelle stand-in host", WS_OVERLAPPEDWINDOW,
                                0, 0, 640, 480, nullptr, nullptr, windowClass.hInstance, nullptr);
  mainWindow = window;
  if (window == nullptr) {
    std::printf("no window could be made (no X display?): %lu\n", GetLastError());
    return 1;
  }
  // GetTempPathW returns a path that ends in a backslash, so the folder name can be appended
  // directly.
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  lstrcatW(folder, L"standin-host-data");

  // Failures are reported through finish and the handler still returns S_OK: the outcome travels
  // by exit code, not by the result of the callback.
  auto onController = [](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
    if (FAILED(result) || controller == nullptr) {
      finish(1, "controller", result);
      return S_OK;
    }
    ICoreWebView2* webView = nullptr;
    result = controller->get_CoreWebView2(&webView);
    if (FAILED(result) || webView == nullptr) {
      finish(1, "web view", result);
      return S_OK;
    }
    subscribe<ICoreWebView2WebResourceRequestedEventHandler,
              ICoreWebView2WebResourceRequestedEventArgs*>(
        IID_ICoreWebView2WebResourceRequestedEventHandler,
        [](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
          static const char page[] = "<p>served by the host</p>";
          // The size leaves out the terminating zero: the array has 26 bytes and the page is 25.
          IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(page), sizeof page - 1);
          ICoreWebView2WebResourceResponse* response = nullptr;
          environmentHeld->CreateWebResourceResponse(stream, 200, L"OK", L"Content-Type: text/html",
                                                     &response);
          args->put_Response(response);
          response->Release();
          stream->Release();
          return S_OK;
        },
        &ICoreWebView2::add_WebResourceRequested, webView);
    subscribe<ICoreWebView2NavigationCompletedEventHandler,
              ICoreWebView2NavigationCompletedEventArgs*>(
        IID_ICoreWebView2NavigationCompletedEventHandler,
        [](ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) -> HRESULT {
          BOOL success = FALSE;
          args->get_IsSuccess(&success);
          LPWSTR source = nullptr;
          sender->get_Source(&source);
          // Success alone is not enough: the view must also report the address that was asked for,
          // including the trailing slash. A wrong address exits with 1 even though the printed
          // result is then S_OK.
          const bool right =
              success && source != nullptr && lstrcmpW(source, L"http://corvelle.localhost/") == 0;
          CoTaskMemFree(source);
          if (!stay) {
            controllerHeld->Close();
            finish(right ? 0 : 1, "navigation completed", success ? S_OK : E_FAIL);
          }
          return S_OK;
        },
        &ICoreWebView2::add_NavigationCompleted, webView);
    // Without a matching filter the view does not raise WebResourceRequested, and the page would
    // be looked for on the network. So the filter has to stand before Navigate.
    webView->AddWebResourceRequestedFilter(L"http://corvelle.localhost/*",
                                           COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    RECT bounds;
    GetClientRect(mainWindow, &bounds);
    controller->put_Bounds(bounds);
    controller->put_IsVisible(TRUE);
    result = webView->Navigate(L"http://corvelle.localhost/");
    webView->Release();
    // The pointer passed to the callback is only borrowed, so a reference is taken before it is
    // stored. The navigation handler relies on controllerHeld, which is set here before the
    // message loop can deliver that event.
    controller->AddRef();
    controllerHeld = controller;
    if (FAILED(result)) {
      finish(1, "navigate", result);
    }
    return S_OK;
  };
  // Captures a copy of onController, so the handler made from it does not depend on the local
  // variable.
  auto onEnvironment = [window, onController](HRESULT result,
                                              ICoreWebView2Environment* environment) -> HRESULT {
    if (FAILED(result) || environment == nullptr) {
      finish(1, "environment", result);
      return S_OK;
    }
    // Held for the resource handler, which needs the environment to create its responses.
    environment->AddRef();
    environmentHeld = environment;
    auto* next = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                         ICoreWebView2Controller*>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, onController);
    result = environment->CreateCoreWebView2Controller(window, next);
    next->Release();
    if (FAILED(result)) {
      finish(1, "CreateCoreWebView2Controller", result);
    }
    return S_OK;
  };
  auto* first = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                        ICoreWebView2Environment*>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, onEnvironment);
  // No browser folder is passed here, which leaves the choice to the loader's environment
  // variable.
  const HRESULT result = create(nullptr, folder, nullptr, first);
  first->Release();
  if (FAILED(result)) {
    finish(1, "CreateCoreWebView2EnvironmentWithOptions", result);
    return 1;
  }
  if (stay) {
    ShowWindow(window, SW_SHOW);
  } else {
    // A timer without a window posts WM_TIMER to the thread with a null window handle. With --stay
    // no timer is set, so the host waits for as long as its window is open.
    SetTimer(nullptr, 0, 20000, nullptr);
  }
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == WM_TIMER && message.hwnd == nullptr) {
      std::printf("no answer within 20 s\n");
      return 1;
    }
    DispatchMessageW(&message);
  }
  return outcome;
}

#pragma GCC diagnostic pop
