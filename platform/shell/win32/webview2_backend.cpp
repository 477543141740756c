// The WebView2 backend: the process's DPI awareness, the engine's one environment (started with
// the first window and again after its processes died), the program's windows, the message loop
// and the end of a run that lets each window's page go first.
#include "platform/shell/win32/webview2_backend.h"

#include <windows.h>

#include <WebView2.h>

#include <mutex>
#include <system_error>

#include "platform/shell/app_core.h"
#include "platform/shell/asset_serving.h"
#include "platform/shell/win32/asset_requests.h"
#include "platform/shell/win32/com_ptr.h"
#include "platform/shell/win32/main_thread_tasks.h"
#include "platform/shell/win32/orderly_end.h"
#include "platform/shell/win32/program_restart.h"
#include "platform/shell/win32/webview2_engine_wait.h"
#include "platform/shell/win32/webview2_environment_options.h"
#include "platform/shell/win32/webview2_handlers.h"
#include "platform/shell/win32/webview2_loader.h"
#include "platform/shell/win32/webview2_window.h"
#include "platform/shell/win32/webview2_window_class.h"

namespace corvelle::shell {
namespace {

using EnvironmentCompleted = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                     HRESULT, ICoreWebView2Environment*>;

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

  Status initialize(AppCore& core) override;
  Result<std::shared_ptr<Window>> createWindow(AppCore& core,
                                               const WindowAttributes& attributes) override;
  void windowReady(const std::shared_ptr<Window>& window) override;
  void post(std::function<void()> task) override { tasks_.post(std::move(task)); }
  int run(std::function<void()> ready) override;
  void quit(int status) override;
  std::string assetOrigin() const override { return std::string(kWebView2AssetOrigin); }
  void restartProcess(const std::filesystem::path& program,
                      const std::vector<std::string>& arguments) override {
    startProgramAgain(program, arguments);
  }
  void cleanup() override;
  std::optional<MissingWebEngine> missingWebEngine() const override;
  void endRun(int status, bool askPages, std::function<void()> approved) override;

 private:
  Status startEngine();

  AppCore* core_ = nullptr;
  std::unique_ptr<AssetServer> assets_;
  HINSTANCE instance_ = GetModuleHandleW(nullptr);
  WebView2Loader loader_;
  bool runtimeMissing_ = false;
  ComPtr<ICoreWebView2Environment> environment_;

  std::mutex mutex_;  // guards the window list, which cleanup reads from any thread
  std::vector<HWND> windowHandles_;

  int exitStatus_ = 0;
  bool running_ = false;
  bool ending_ = false;  // an end of the run has been decided
  // Last, so that it goes first: tasks still queued are dropped while everything they may hold
  // is still there.
  MainThreadTasks tasks_;
};

Status WebView2Backend::initialize(AppCore& core) {
  core_ = &core;
  assets_ = std::make_unique<AssetServer>(core.config().builtinFiles);

  // The engine's objects live on this thread and call back on it.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) {
    return makeError("COM could not be started on the main thread (" + hresultText(com) + ")");
  }
  if (Status status = registerShellWindowClass(instance_); !status) {
    return status;
  }
  if (Status status = tasks_.open(instance_); !status) {
    return status;
  }
  // Only found here; the engine starts with the first window, so that a start of the program
  // that only hands its arguments to the running copy never starts one.
  loader_ = loadWebView2Loader();
  return Status::success();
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
  if (loader_.createEnvironment == nullptr) {
    return makeError(loader_.problem.empty() ? "the web engine's loader is missing"
                                             : loader_.problem);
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
  auto options = makeEnvironmentOptions();
  const HRESULT started = loader_.createEnvironment(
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

Result<std::shared_ptr<Window>> WebView2Backend::createWindow(AppCore& core,
                                                              const WindowAttributes& attributes) {
  if (Status status = startEngine(); !status) {
    return status.error();
  }
  WebView2Shared shared;
  shared.core = &core;
  shared.assets = assets_.get();
  shared.environment = environment_;
  shared.instance = instance_;
  shared.windowClass = kShellWindowClass;
  shared.pumpUntil = pumpUntil;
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
