// A Win32 top-level window holding one WebView2 web view, seen through the shell's Window
// interface. Geometry is reported and set in physical pixels, which is what Win32 speaks for a
// per-monitor DPI aware process.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/app.h"
#include "platform/shell/geometry_reports.h"
#include "platform/shell/main_frame_return.h"
#include "platform/shell/navigation_policy.h"
#include "platform/shell/renderer_recovery.h"
#include "platform/shell/win32/com_ptr.h"
#include "platform/shell/window.h"

namespace corvelle::settings {
class ZoomMemory;
}

namespace corvelle::shell {

class AppCore;
class AssetServer;
class WebView2FindBar;
enum class WindowKey;

// What every window of the backend shares.
struct WebView2Shared {
  AppCore* core = nullptr;
  const AssetServer* assets = nullptr;
  ComPtr<ICoreWebView2Environment> environment;
  HINSTANCE instance = nullptr;
  const wchar_t* windowClass = nullptr;
  // Runs the message loop until `done` answers true; fails when the program is asked to end
  // meanwhile or nothing came in time.
  std::function<Status(const std::function<bool()>& done, const char* what)> pumpUntil;
  // A working environment in place of `dead`, whose browser process has ended: a new one, or the
  // one another window already made.
  std::function<Result<ComPtr<ICoreWebView2Environment>>(
      const ComPtr<ICoreWebView2Environment>& dead)>
      replaceEnvironment;
};

class WebView2Window final : public Window, public std::enable_shared_from_this<WebView2Window> {
 public:
  // Builds the window and its web view without showing it or loading a page.
  static Result<std::shared_ptr<WebView2Window>> create(const WebView2Shared& shared,
                                                        const WindowAttributes& attributes);
  ~WebView2Window() override;

  const std::string& label() const override { return label_; }
  Result<PhysicalSize> innerSize() const override;
  bool takesSizeAtOnce() const override { return true; }  // SetWindowPos sizes it before returning
  Result<PhysicalSize> outerSize() const override;
  Result<PhysicalPosition> outerPosition() const override;
  Result<bool> isMaximized() const override;
  Result<bool> isMinimized() const override;
  Result<bool> isVisible() const override;
  Result<bool> isDecorated() const override;
  Result<bool> isFullscreen() const override;
  Result<double> scaleFactor() const override;
  Result<std::string> title() const override;
  Result<std::vector<Monitor>> availableMonitors() const override;

  Status setOuterPosition(PhysicalPosition position) override;
  Status setInnerSize(PhysicalSize size) override;
  Status setDecorations(bool decorated) override;
  Status maximize() override;
  Status setFullscreen(bool fullscreen) override;
  Status show() override;
  Status setFocus() override;
  Status unminimize() override;

  Result<std::string> currentUrl() const override;
  Status navigate(const Url& url) override;

  void addEventListener(WindowEventListener listener) override;

  void loadFirstPage();
  HWND handle() const { return hwnd_; }
  // Hides the window without the close path: the process is ending outside the loop.
  void hide();

  // Lets go of the page in order: its beforeunload handler first (the user is asked, in the
  // program's words, when the page wants to stay and `ask` is set), then its unload handlers.
  // `done(true)` once the page is gone, or did not answer in time; `done(false)` when the user
  // chose to stay, and then everything is as it was. Main thread, never inside an engine call.
  void leavePage(bool ask, std::function<void(bool left)> done);
  // Every window's page, without a question, waited for here (at most `limitMs`): for an end
  // after which the event loop does not come round again.
  static void leaveEveryPageNow(AppCore& core, DWORD limitMs);
  // The end of the desktop session, or after the update's installer has started: the pages'
  // unload, every component's exit notice when `exitNotices` (the session's end; after an update
  // the windows are already hidden, which is no state to keep), then the process ends with
  // status 0.
  [[noreturn]] static void endProcessInOrder(AppCore& core, bool exitNotices);

  static constexpr UINT_PTR kLeaveTimerId = 0xC0DE;

  static LRESULT CALLBACK windowProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  WebView2Window(const WebView2Shared& shared, WindowAttributes attributes);

  // The window's life (webview2_window.cpp).
  Status alive() const;
  UINT dpi() const;
  void emit(const WindowEvent& event);
  void followClientArea();
  void closeWebView();
  void close();
  void destroyed();

  // The window procedure's work (webview2_window_procedure.cpp).
  LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void keepMinimumSize(MINMAXINFO& info) const;
  void sizeChanged(bool nowMinimized);
  void moved();
  void dpiChanged(const RECT& suggested);
  void activated(bool active);

  // Letting go of the page, and its renderer's end (webview2_leave.cpp).
  // The close button, Alt+F4, the system menu: the page is asked first.
  void requestClose();
  void finishLeaving(bool left);
  void leaveTimedOut();
  void leaveNavigationCompleted();
  void registerScriptDialogs();
  // The page's renderer process died: the page again, or the failure page when it keeps dying.
  void rendererGone();
  void showRendererFailure();

  // The engine side: the view, its settings and scripts, and the events every job registers
  // (webview2_view.cpp).
  struct ControllerAttempt {
    HRESULT result = E_FAIL;
    ComPtr<ICoreWebView2Controller> controller;
    std::optional<Error> waitFailure;  // the wait for the engine ended first
  };
  ControllerAttempt createController();
  Status attachWebView();
  Status addDocumentStartScripts();
  void registerEvents();
  // The engine's browser process ended, and every view with it: a new one shows the page again.
  void recoverFromEngineExit();

  // What the window may show, and the prompts a site may raise (webview2_navigation.cpp).
  void registerNavigationEvents();
  void onNavigationStarting(ICoreWebView2NavigationStartingEventArgs* args, bool mainFrame);
  void onNavigationCompleted(ICoreWebView2NavigationCompletedEventArgs* args);
  void onNewWindowRequested(ICoreWebView2NewWindowRequestedEventArgs* args);
  void registerPromptEvents();
  ShellSchemes schemes() const;
  bool isAllowedUrl(const Url& target) const;
  // Decides a navigation the engine is about to start; true cancels it. A refused address that
  // checkNavigation should hear of is handed to it after the engine's call has returned.
  bool refuseNavigation(const std::string& uri, bool userInitiated, bool mainFrame);
  void postCheckNavigation(const Url& target);
  // What the main frame shows now: a refused address is left for the last allowed page.
  void checkShownPage();
  void returnToLastAllowedPage();
  // The main frame finished loading: tells the page-loaded hook about an allowed page.
  void pageLoaded();

  // The built-in files (webview2_assets.cpp), the page bridge (webview2_bridge.cpp) and
  // downloads (webview2_downloads.cpp).
  void registerAssetServing();
  void serveAsset(ICoreWebView2WebResourceRequestedEventArgs* args);
  void registerBridge();
  void registerDownloads();
  void decideDownload(ICoreWebView2DownloadStartingEventArgs* args);

  // Zoom kept across runs, F11, the close keys, notifications (webview2_page_tools.cpp).
  void registerPageTools();
  bool showsServicePage() const;
  void applyPageZoom();
  bool actOnKey(UINT key);  // true when the key is used up
  std::optional<WindowKey> windowKeyHeld(UINT key) const;
  void offerKey(UINT key, ICoreWebView2AcceleratorKeyPressedEventArgs* args);
  void actOnWindowKey(WindowKey key);
  // True when the message is a key report of the page's script (acted on or refused).
  bool takeKeyReport(std::wstring_view source, std::wstring_view message);
  std::optional<COREWEBVIEW2_PERMISSION_STATE> pagePermissionState(
      COREWEBVIEW2_PERMISSION_KIND kind, const Url& asker) const;

  // The empty document the view goes to so that the page runs its unload handlers.
  static constexpr const wchar_t* kLeavePageUri = L"about:blank";
  struct Leaving {
    bool ask = true;
    bool asking = false;  // the user's answer is awaited
    std::vector<std::function<void(bool)>> done;
  };

  WebView2Shared shared_;
  AppCore& core_;
  std::string label_;
  WindowAttributes attributes_;
  HWND hwnd_ = nullptr;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webView_;
  std::vector<WindowEventListener> listeners_;
  std::vector<std::string> linkSchemes_;
  MainFrameReturn mainFrameReturn_;  // where the main frame returns when it lands elsewhere
  GeometryReports geometryReports_;
  bool minimized_ = false;
  int engineRestarts_ = 0;
  std::optional<Leaving> leaving_;
  bool pageLeft_ = false;  // the page has run its unload: the view shows nothing any more
  RendererWatch rendererWatch_;
  bool fullscreen_ = false;
  bool decorated_ = true;
  LONG_PTR savedStyle_ = 0;
  WINDOWPLACEMENT savedPlacement_{};
  std::shared_ptr<settings::ZoomMemory> zoom_;  // read once, kept across views of the window
  std::unique_ptr<WebView2FindBar> findBar_;    // none with a runtime that has no find of its own
  bool findBarHadKeyboard_ = false;             // when the window was last switched away
  bool pageReportsKeys_ = false;                // the shown document's script reports its keys
  struct ArmedKey {
    WindowKey key;
    ULONGLONG at = 0;
  };
  std::optional<ArmedKey> armedKey_;  // the last window key the engine showed the program
};

}  // namespace corvelle::shell
