// A GtkWindow holding one WebKitWebView, seen through the shell's Window interface. Geometry is
// reported and set in physical pixels: GTK's logical units times the widget's scale factor.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/app.h"
#include "platform/shell/downloads.h"
#include "platform/shell/geometry_reports.h"
#include "platform/shell/main_frame_return.h"
#include "platform/shell/navigation_policy.h"
#include "platform/shell/renderer_recovery.h"
#include "platform/shell/start_page_hold.h"
#include "platform/shell/window.h"

namespace corvelle::shell {

class AppCore;
class FailurePage;
class FindBar;
class PageNotifications;
class PageZoomKeeper;
class WindowInput;
struct WindowKeyActions;

class GtkShellWindow final : public Window, public std::enable_shared_from_this<GtkShellWindow> {
 public:
  // Builds the window and its web view without showing it.
  static Result<std::shared_ptr<GtkShellWindow>> create(AppCore& core, WebKitWebContext* context,
                                                        const WindowAttributes& attributes,
                                                        const std::string& bridgeScript);
  ~GtkShellWindow() override;
  GtkShellWindow(const GtkShellWindow&) = delete;
  GtkShellWindow& operator=(const GtkShellWindow&) = delete;

  const std::string& label() const override { return label_; }
  Result<PhysicalSize> innerSize() const override;
  Result<PhysicalSize> outerSize() const override;
  Result<PhysicalPosition> outerPosition() const override;
  Result<bool> isMaximized() const override;
  bool positionIsKnown() const override;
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

  // Loads the first page; called once the components have seen the window.
  void loadFirstPage();

  // Every close of the window goes this way (the close button, the window manager's close, the
  // program's own end). The page is asked first: its beforeunload, and the program's question
  // when the page wants to stay; "Stay" keeps everything as it was and `approved` never runs.
  // A page that does not answer in time is taken as letting the close go on.
  void askToClose(std::function<void()> approved);
  // Gives the page its unload (hidden, then left: visibilitychange, pagehide, and the requests
  // they send get a moment to leave), then destroys the window; bounded in time. A question the
  // page is waiting on is answered "Leave".
  void unloadAndClose();

  // For what the engine reports per web view rather than per window (downloads).
  WebKitWebView* webView() const { return webView_; }
  const AllowListCheck& allowList() const { return attributes_.isAllowedUrl; }
  // Whether a navigation with a user gesture asked for `uri` a moment ago; true once, for the
  // download it became.
  bool tookGesture(std::string_view uri) {
    return gestureNavigations_.take(uri, GestureNavigations::Clock::now());
  }

 private:
  GtkShellWindow(AppCore& core, std::string label, WindowAttributes attributes);

  // The window's life (gtk_window.cpp).
  Status alive() const;
  WindowKeyActions keyActions();
  void emit(const WindowEvent& event);
  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
  static void onDestroy(GtkWidget*, gpointer self);

  // The geometry, and the windowing system's notices of it (gtk_geometry.cpp).
  int scale() const;
  GdkWindowState windowState() const;
  static gboolean onConfigure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean onWindowState(GtkWidget*, GdkEventWindowState*, gpointer self);

  // What the web view may load, and what happens to the rest (gtk_navigation.cpp).
  ShellSchemes schemes() const;
  bool isAllowedUrl(const Url& target) const;
  // Judges an address the main frame is loading; true when it may go on. A refused http(s)
  // address goes to checkNavigation, which hands it to the system, once per load.
  bool judgeMainFrameLoad(const char* uri);
  void requestNewWindow(const Url* target, const NavigationFacts& facts);
  void mainFrameCommitted(const std::string& uri);
  void mainFrameLoaded(const std::string& uri);
  void returnToLastAllowedPage();
  // Shows the failure page (gtk_failure_page.cpp) in place of an allowed address that failed to
  // load; FALSE leaves the engine's own error page.
  gboolean showLoadFailure(const char* uri, const GError* error);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                 gpointer self);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                               gpointer self);
  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean onAuthenticate(WebKitWebView*, WebKitAuthenticationRequest*, gpointer self);
  // A test build's own CA (gtk_test_ca.cpp).
  static gboolean onTlsError(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags,
                             gpointer self);
  // The page bridge (gtk_bridge.cpp).
  static gboolean onBridgeMessage(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                                  gpointer self);

  // The web view off screen while the built-in start page leads on (gtk_start_page_hold.cpp).
  void startHoldBound();
  void stepHold(HoldEvent event, const char* uri);
  void releaseHold();

  // The page's life: its close, its unload and its renderer's end (gtk_page_lifecycle.cpp).
  enum class Closing { no, asking, unloading };
  void pageLetsClose();
  void unloadDone();
  void destroyNow();
  void answerQuestion(bool leave);
  void stopTimer(guint& timer);
  void rendererEnded();
  static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer self);
  static void onWebViewClose(WebKitWebView*, gpointer self);
  static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                     gpointer self);

  AppCore& core_;
  std::string label_;
  WindowAttributes attributes_;
  GtkWidget* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
  WebKitWebView* webView_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::vector<WindowEventListener> listeners_;
  std::vector<std::string> linkSchemes_;  // the program's own, handed over only after a gesture
  std::string committedUri_;              // the page the main frame shows
  MainFrameReturn mainFrameReturn_;       // where the main frame returns when it lands elsewhere
  std::string handedOver_;                // the refused address of the current main-frame load
  GdkWindowState state_ = GdkWindowState(0);
  GeometryReports geometryReports_;
  bool framedByManager_ = false;  // a window manager has sent a synthetic configure
  bool loadFailed_ = false;       // the current main-frame load failed
  bool spellingStarted_ = false;
  std::unique_ptr<FailurePage> failurePage_;
  std::unique_ptr<FindBar> findBar_;
  std::unique_ptr<WindowInput> input_;
  Closing closing_ = Closing::no;
  std::function<void()> closeApproved_;          // while asking
  WebKitScriptDialog* pendingDialog_ = nullptr;  // the page's beforeunload, held while we ask
  GtkWidget* question_ = nullptr;                // the program's question about it
  guint answerTimer_ = 0;  // asking: how long a page that says nothing may hold the close
  guint unloadTimer_ = 0;  // unloading: the bound on the whole unload
  guint drainTimer_ = 0;   // unloading: the moment the page's last requests get to leave
  StartPageHold startPageHold_;
  guint holdTimer_ = 0;  // the start page's settling moment, or the hold's bound
  RendererWatch rendererWatch_;
  GestureNavigations gestureNavigations_;
  std::unique_ptr<PageZoomKeeper> zoomKeeper_;
  std::unique_ptr<PageNotifications> notifications_;
};

}  // namespace corvelle::shell
