#include "platform/shell/win32/webview2_backend.h"

#include <windows.h>

#include <WebView2.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "platform/process/win32/command_line.h"
#include "platform/process/win32/wide_text.h"
#include "platform/shell/app_core.h"
#include "platform/shell/asset_serving.h"
#include "platform/shell/win32/asset_requests.h"
#include "platform/shell/win32/com_ptr.h"
#include "platform/shell/win32/orderly_end.h"
#include "platform/shell/win32/webview2_handlers.h"
#include "platform/shell/win32/webview2_window.h"

namespace corvelle::shell {
namespace {

constexpr UINT kRunTask = WM_APP + 1;
constexpr const wchar_t* kTaskWindowClass = L"CorvelleShellTasks";
constexpr const wchar_t* kWindowClass = kShellWindowClass;
constexpr const wchar_t* kLoaderName = L"WebView2Loader.dll";
// How long the engine may take to start or to make a web view before the window is given up.
constexpr ULONGLONG kEngineStartTimeoutMs = 60'000;

// The engine's start arguments: no mini menus over selected text and PDFs, and no SmartScreen
// lookups of the pages the program shows.
constexpr const wchar_t* kBrowserArguments =
    L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";

using CreateEnvironmentFunction =
    HRESULT(STDAPICALLTYPE*)(PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
                             ICoreWebView2EnvironmentOptions* environmentOptions,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

using EnvironmentCompleted = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                     HRESULT, ICoreWebView2Environment*>;

std::wstring programFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      return std::wstring();
    }
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// The executable's first icon group at the system's size for `width` x `height`.
HICON programIcon(HINSTANCE instance, int width, int height) {
  // A numeric id is the name itself; a text name is only lent for the enumeration's time.
  struct Found {
    bool any = false;
    LPCWSTR id = nullptr;
    std::wstring text;
  } found;
  EnumResourceNamesW(
      instance, reinterpret_cast<LPCWSTR>(RT_GROUP_ICON),
      [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR data) -> BOOL {
        auto* first = reinterpret_cast<Found*>(data);
        first->any = true;
        if (IS_INTRESOURCE(name)) {
          first->id = name;
        } else {
          first->text = name;
        }
        return FALSE;  // the first one is the program's
      },
      reinterpret_cast<LONG_PTR>(&found));
  if (!found.any) {
    return nullptr;
  }
  return static_cast<HICON>(
      LoadImageW(instance, found.id != nullptr ? found.id : found.text.c_str(), IMAGE_ICON,
                 GetSystemMetrics(width), GetSystemMetrics(height), LR_DEFAULTCOLOR));
}

#pragma GCC diagnostic push
// The engine's interfaces have no virtual destructor; the class is final and deletes itself
// only through its own type.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// The environment options, written out by hand: the SDK's own implementation needs a library
// that mingw does not have.
class EnvironmentOptions final
    : public ComObject<ICoreWebView2EnvironmentOptions, EnvironmentOptions> {
 public:
  static ComPtr<ICoreWebView2EnvironmentOptions> make() {
    return ComPtr<ICoreWebView2EnvironmentOptions>(new EnvironmentOptions());
  }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return give(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    return take(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return give(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return take(language_, value); }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return give(version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    return take(version_, value);
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (allow == nullptr) {
      return E_POINTER;
    }
    *allow = singleSignOn_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    singleSignOn_ = allow;
    return S_OK;
  }

 private:
  EnvironmentOptions()
      : ComObject(IID_ICoreWebView2EnvironmentOptions),
        arguments_(kBrowserArguments),
        version_(CORVELLE_WEBVIEW2_TARGET_VERSION) {}

  static HRESULT give(const std::wstring& text, LPWSTR* value) {
    if (value == nullptr) {
      return E_POINTER;
    }
    *value = coTaskCopy(text);
    return *value != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT take(std::wstring& text, LPCWSTR value) {
    text = value != nullptr ? value : L"";
    return S_OK;
  }

  std::wstring arguments_;
  std::wstring language_;
  std::wstring version_;
  BOOL singleSignOn_ = FALSE;
};

#pragma GCC diagnostic pop

class WebView2Backend final : public Backend {
 public:
  WebView2Backend() {
    // Before any window of the process, the components' own included: the manifest declares no
    // DPI awareness, and without it the web view is blurred and its input offset on scaled
    // monitors. Access denied means it is already set. Nothing is shown or started by this.
    if (!SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) &&
        GetLastError() != ERROR_ACCESS_DENIED) {
      (void)SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
    }
  }
  ~WebView2Backend() override;

  Status initialize(AppCore& core) override;
  Result<std::shared_ptr<Window>> createWindow(AppCore& core,
                                               const WindowSpec& attributes) override;
  void windowReady(const std::shared_ptr<Window>& window) override;
  void post(std::function<void()> task) override;
  int run(std::function<void()> ready) override;
  void quit(int status) override;
  std::string assetOrigin() const override { return std::string(kWebView2AssetOrigin); }
  void restartProcess(const std::filesystem::path& program,
                      const std::vector<std::string>& arguments) override;
  void cleanup() override;
  std::optional<MissingWebEngine> missingWebEngine() const override;
  void endRun(int status, bool askPages, std::function<void()> approved) override;

 private:
  static LRESULT CALLBACK taskProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  Status registerWindowClasses();
  void findLoader();
  Status startEngine();
  Status pumpUntil(const std::function<bool()>& done, const char* what);
  bool postToWindow(HWND window, std::unique_ptr<std::function<void()>>& task);

  AppCore* core_ = nullptr;
  std::unique_ptr<AssetServer> assets_;
  HINSTANCE instance_ = GetModuleHandleW(nullptr);
  CreateEnvironmentFunction createEnvironment_ = nullptr;
  std::string loaderProblem_;
  bool runtimeMissing_ = false;
  ComPtr<ICoreWebView2Environment> environment_;

  std::mutex mutex_;  // guards what other threads reach: the task window and the window list
  HWND taskWindow_ = nullptr;
  bool closed_ = false;
  std::vector<std::unique_ptr<std::function<void()>>> early_;  // posted before the task window
  std::vector<HWND> windowHandles_;

  int exitStatus_ = 0;
  bool running_ = false;
  bool ending_ = false;  // an end of the run has been decided
};

WebView2Backend::~WebView2Backend() {
  HWND window = nullptr;
  {
    std::lock_guard lock(mutex_);
    window = std::exchange(taskWindow_, nullptr);
    closed_ = true;
    early_.clear();
  }
  if (window != nullptr) {
    // Tasks still queued are dropped, not leaked.
    MSG message;
    while (PeekMessageW(&message, window, kRunTask, kRunTask, PM_REMOVE)) {
      std::unique_ptr<std::function<void()>> task(
          reinterpret_cast<std::function<void()>*>(message.lParam));
    }
    DestroyWindow(window);
  }
}

Status WebView2Backend::initialize(AppCore& core) {
  core_ = &core;
  assets_ = std::make_unique<AssetServer>(core.config().builtinFiles);

  // The engine's objects live on this thread and call back on it.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) {
    return makeError("COM could not be started on the main thread (" + hresultText(com) + ")");
  }
  if (Status status = registerWindowClasses(); !status) {
    return status;
  }
  HWND taskWindow = CreateWindowExW(0, kTaskWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    instance_, nullptr);
  if (taskWindow == nullptr) {
    return makeError("the main thread's task window could not be created (Windows error " +
                     std::to_string(GetLastError()) + ")");
  }
  {
    std::lock_guard lock(mutex_);
    taskWindow_ = taskWindow;
    for (auto& task : early_) {
      (void)postToWindow(taskWindow_, task);
    }
    early_.clear();
  }
  // Only found here; the engine starts with the first window, so that a start of the program
  // that only hands its arguments to the running copy never starts one.
  findLoader();
  return Status::success();
}

Status WebView2Backend::registerWindowClasses() {
  WNDCLASSEXW tasks{};
  tasks.cbSize = sizeof(tasks);
  tasks.lpfnWndProc = taskProcedure;
  tasks.hInstance = instance_;
  tasks.lpszClassName = kTaskWindowClass;
  WNDCLASSEXW windows{};
  windows.cbSize = sizeof(windows);
  windows.style = CS_HREDRAW | CS_VREDRAW;
  windows.lpfnWndProc = WebView2Window::windowProcedure;
  windows.hInstance = instance_;
  windows.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  windows.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  // The program's own icon, whatever its resource is called; none in a test program.
  windows.hIcon = programIcon(instance_, SM_CXICON, SM_CYICON);
  windows.hIconSm = programIcon(instance_, SM_CXSMICON, SM_CYSMICON);
  windows.lpszClassName = kWindowClass;
  for (const WNDCLASSEXW* windowClass : {&tasks, &windows}) {
    if (RegisterClassExW(windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return makeError("a window class could not be registered (Windows error " +
                       std::to_string(GetLastError()) + ")");
    }
  }
  return Status::success();
}

void WebView2Backend::findLoader() {
  // From beside the program only, never from the search path.
  const std::wstring folder = programFolder();
  const std::wstring path = folder + L"\\" + kLoaderName;
  HMODULE loader = folder.empty()
                       ? nullptr
                       : LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (loader == nullptr) {
    loaderProblem_ = "the web engine's loader " + win32::toUtf8(path) +
                     " could not be loaded (Windows error " + std::to_string(GetLastError()) + ")";
    return;
  }
  // The loader stays loaded for the life of the process: the engine calls back into it.
  createEnvironment_ = reinterpret_cast<CreateEnvironmentFunction>(
      reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (createEnvironment_ == nullptr) {
    loaderProblem_ = "the web engine's loader " + win32::toUtf8(path) + " is not usable";
  }
}

std::optional<MissingWebEngine> WebView2Backend::missingWebEngine() const {
  if (!runtimeMissing_) {
    return std::nullopt;
  }
  return MissingWebEngine{"Microsoft Edge WebView2 Runtime",
                          "https://developer.microsoft.com/microsoft-edge/webview2/"};
}

Status WebView2Backend::startEngine() {
  if (environment_) {
    return Status::success();
  }
  if (createEnvironment_ == nullptr) {
    return makeError(loaderProblem_.empty() ? "the web engine's loader is missing"
                                            : loaderProblem_);
  }
  // The profile lives in the local data folder; unknown, the engine uses its default place.
  std::wstring dataFolder;
  if (auto folder = core_->config().localDataDir()) {
    std::error_code ignored;
    std::filesystem::create_directories(*folder, ignored);
    dataFolder = folder->wstring();
  }
  struct Pending {
    bool done = false;
    HRESULT result = E_PENDING;
    ComPtr<ICoreWebView2Environment> environment;
  };
  auto pending = std::make_shared<Pending>();
  auto completed = EnvironmentCompleted::make(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [pending](HRESULT result, ICoreWebView2Environment* environment) {
        pending->done = true;
        pending->result = result;
        pending->environment = ComPtr<ICoreWebView2Environment>::retain(environment);
        return S_OK;
      });
  auto options = EnvironmentOptions::make();
  const HRESULT started = createEnvironment_(
      nullptr, dataFolder.empty() ? nullptr : dataFolder.c_str(), options.get(), completed.get());
  if (started == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
    // The loader answers this at once, and never calls the handler.
    runtimeMissing_ = true;
    return makeError("the WebView2 runtime is not installed (" + hresultText(started) + ")");
  }
  if (FAILED(started)) {
    return makeError("the web engine could not be started (" + hresultText(started) + ")");
  }
  if (Status status = pumpUntil([pending] { return pending->done; }, "the web engine"); !status) {
    return status;
  }
  if (FAILED(pending->result) || !pending->environment) {
    return makeError("the web engine could not be started (" + hresultText(pending->result) + ")");
  }
  environment_ = pending->environment;
  return Status::success();
}

Status WebView2Backend::pumpUntil(const std::function<bool()>& done, const char* what) {
  // Messages dispatched here could run anything, the engine's own callbacks included, which must
  // never be re-entered from inside one of them.
  if (engineCallbackDepth() > 0) {
    return makeError(std::string(what) + " cannot be waited for inside a call from the engine");
  }
  const ULONGLONG deadline = GetTickCount64() + kEngineStartTimeoutMs;
  while (!done()) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        // The outer loop must still see it.
        PostQuitMessage(static_cast<int>(message.wParam));
        return makeError(std::string(what) + " was abandoned: the program is ending");
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
      if (done()) {
        return Status::success();
      }
    }
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) {
      return makeError(std::string(what) + " did not start in time");
    }
    MsgWaitForMultipleObjectsEx(0, nullptr,
                                static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 500)),
                                QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
  return Status::success();
}

Result<std::shared_ptr<Window>> WebView2Backend::createWindow(AppCore& core,
                                                              const WindowSpec& attributes) {
  if (Status status = startEngine(); !status) {
    return status.error();
  }
  WebView2Shared shared;
  shared.core = &core;
  shared.assets = assets_.get();
  shared.environment = environment_;
  shared.instance = instance_;
  shared.windowClass = kWindowClass;
  shared.pumpUntil = [this](const std::function<bool()>& done, const char* what) {
    return pumpUntil(done, what);
  };
  shared.replaceEnvironment = [this](const ComPtr<ICoreWebView2Environment>& dead)
      -> Result<ComPtr<ICoreWebView2Environment>> {
    if (environment_.get() == dead.get()) {
      environment_.reset();
    }
    if (Status status = startEngine(); !status) {
      return status.error();
    }
    return environment_;
  };
  auto window = WebView2Window::create(shared, attributes);
  if (!window) {
    return window.error();
  }
  {
    std::lock_guard lock(mutex_);
    windowHandles_.push_back((*window)->handle());
  }
  return std::shared_ptr<Window>(*window);
}

void WebView2Backend::windowReady(const std::shared_ptr<Window>& window) {
  auto* webView2Window = static_cast<WebView2Window*>(window.get());
  (void)webView2Window->show();
  webView2Window->loadFirstPage();
}

bool WebView2Backend::postToWindow(HWND window, std::unique_ptr<std::function<void()>>& task) {
  if (!PostMessageW(window, kRunTask, 0, reinterpret_cast<LPARAM>(task.get()))) {
    return false;  // the task stays with the caller, which drops it
  }
  (void)task.release();
  return true;
}

void WebView2Backend::post(std::function<void()> task) {
  auto boxed = std::make_unique<std::function<void()>>(std::move(task));
  std::lock_guard lock(mutex_);
  if (closed_) {
    return;
  }
  if (taskWindow_ == nullptr) {
    early_.push_back(std::move(boxed));
    return;
  }
  (void)postToWindow(taskWindow_, boxed);
}

LRESULT CALLBACK WebView2Backend::taskProcedure(HWND hwnd, UINT message, WPARAM wParam,
                                                LPARAM lParam) {
  if (message == kRunTask) {
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lParam));
    if (task && *task) {
      (*task)();
    }
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

int WebView2Backend::run(std::function<void()> ready) {
  running_ = true;
  post(std::move(ready));
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  running_ = false;
  return exitStatus_;
}

void WebView2Backend::quit(int status) {
  exitStatus_ = status;
  if (running_) {
    PostQuitMessage(status);
  }
}

void WebView2Backend::restartProcess(const std::filesystem::path& program,
                                     const std::vector<std::string>& arguments) {
  // The new copy's command line keeps the name this one was started by.
  std::vector<std::wstring> commandLine;
  commandLine.reserve(arguments.size() + 1);
  if (arguments.empty()) {
    commandLine.push_back(program.wstring());
  }
  for (const auto& argument : arguments) {
    commandLine.push_back(win32::toWide(argument));
  }
  std::wstring line = win32::buildCommandLine(commandLine);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // No handle is inherited: nothing this copy holds (the instance lock among them) lives on in
  // the new one. When the start fails there is nothing more to do: this copy ends as after a
  // normal close, and the next start of the program runs the new version.
  if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                     &startup, &process)) {
    // The restart follows the user's action: the new copy's window may come to the front.
    AllowSetForegroundWindow(process.dwProcessId);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
}

void WebView2Backend::endRun(int status, bool askPages, std::function<void()> approved) {
  if (ending_) {
    return;  // the end under way goes on as it was decided (no restart joins a session's end)
  }
  // The pages are let go one window at a time, so that the user meets one question at a time;
  // a page that keeps its window (the writer chose to stay) ends the round and nothing ends.
  struct Round {
    std::vector<std::weak_ptr<WebView2Window>> windows;
    size_t next = 0;
    bool ask = false;
    std::function<void()> allLeft;
  };
  auto round = std::make_shared<Round>();
  round->ask = askPages;
  if (core_ != nullptr) {
    for (const auto& window : core_->windows()) {
      if (auto webView2 = std::dynamic_pointer_cast<WebView2Window>(window)) {
        round->windows.push_back(webView2);
      }
    }
  }
  round->allLeft = [this, status, approved = std::move(approved)] {
    if (ending_) {
      return;
    }
    ending_ = true;
    if (approved) {
      approved();
    }
    quit(status);
  };
  auto step = std::make_shared<std::function<void()>>();
  *step = [round, weakStep = std::weak_ptr<std::function<void()>>(step)] {
    while (round->next < round->windows.size() && round->windows[round->next].expired()) {
      ++round->next;
    }
    if (round->next == round->windows.size()) {
      round->allLeft();
      return;
    }
    auto window = round->windows[round->next++].lock();
    auto again = weakStep.lock();
    window->leavePage(round->ask, [round, again](bool left) {
      if (left && again) {
        (*again)();
      }
    });
  };
  // Each pending answer holds the round; the step's reference to itself is weak.
  (*step)();
}

void WebView2Backend::cleanup() {
  // May run on another thread while the main thread is busy: only hide the windows, without
  // waiting for their thread and without touching the engine, whose processes end with ours.
  std::lock_guard lock(mutex_);
  for (HWND window : windowHandles_) {
    if (IsWindow(window)) {
      ShowWindowAsync(window, SW_HIDE);
    }
  }
}

}  // namespace

std::unique_ptr<Backend> makeWebView2Backend() {
  return std::make_unique<WebView2Backend>();
}

}  // namespace corvelle::shell
