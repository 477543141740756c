#include "platform/shell/gtk/gtk_window.h"

#include <cmath>
#include <utility>

#include "config/app_config.h"
#include "platform/base/url.h"
#include "platform/shell/app_core.h"
#include "platform/shell/gtk/bridge_script.h"
#include "platform/shell/gtk/gobject_ptr.h"
#include "platform/shell/gtk/gtk_failure_page.h"
#include "platform/shell/gtk/gtk_find_bar.h"
#include "platform/shell/gtk/gtk_input.h"
#include "platform/shell/gtk/gtk_page_notifications.h"
#include "platform/shell/gtk/gtk_page_zoom.h"
#include "platform/shell/gtk/gtk_preconnect.h"

namespace corvelle::shell {
namespace {

// Pages reach the handler as window.webkit.messageHandlers.corvelle. The signal detail in create()
// spells the same name out, so the two must change together.
constexpr const char* kBridgeHandler = "corvelle";

Error gone() {
  return makeError("the window has been closed");
}

}  // namespace

GtkShellWindow::GtkShellWindow(AppCore& core, std::string label, WindowAttributes attributes)
    : core_(core),
      label_(std::move(label)),
      attributes_(std::move(attributes)),
      mainFrameReturn_(attributes_.url, attributes_.isAllowedUrl),
      startPageHold_(attributes_.url, std::string(kAssetScheme)) {}

GtkShellWindow::~GtkShellWindow() {
  stopTimer(answerTimer_);
  stopTimer(unloadTimer_);
  stopTimer(drainTimer_);
  stopTimer(holdTimer_);
  if (pendingDialog_ != nullptr) {
    webkit_script_dialog_unref(std::exchange(pendingDialog_, nullptr));
  }
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    if (webView_ != nullptr) {
      g_signal_handlers_disconnect_by_data(webView_, this);
      g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(webView_),
                                           this);
    }
    gtk_widget_destroy(window_);
  }
}

Result<std::shared_ptr<GtkShellWindow>> GtkShellWindow::create(AppCore& core,
                                                               WebKitWebContext* context,
                                                               const WindowAttributes& attributes,
                                                               const std::string& bridgeScript) {
  std::shared_ptr<GtkShellWindow> self(new GtkShellWindow(core, attributes.label, attributes));
  self->context_ = context;
  self->linkSchemes_ = core.config().linkSchemes();

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  auto addScript = [&](const std::string& source) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
  };
  if (!attributes.documentStartScript.empty()) {
    addScript(attributes.documentStartScript);
  }
  addScript(bridgeScript);
  // The handler is seen by the bridge's own world only, and that world's script runs in the top
  // document only: a frame cannot post to it at all.
  WebKitUserScript* carrier = webkit_user_script_new_for_world(
      std::string(bridgeWorldScript()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), carrier);
  webkit_user_script_unref(carrier);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content.get(), kBridgeHandler, kBridgeWorld)) {
    return makeError("the page bridge could not be set up");
  }
  g_signal_connect(content.get(), "script-message-with-reply-received::corvelle",
                   G_CALLBACK(onBridgeMessage), self.get());

  GtkWidget* webView = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                               "user-content-manager", content.get(), nullptr));
  if (webView == nullptr) {
    return makeError("the web view could not be created");
  }
  self->webView_ = WEBKIT_WEB_VIEW(webView);

  self->window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (self->window_ == nullptr) {
    g_object_ref_sink(webView);
    g_object_unref(webView);
    return makeError("the window could not be created");
  }
  GtkWindow* window = GTK_WINDOW(self->window_);
  gtk_window_set_title(window, attributes.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(std::lround(attributes.innerSize.width)),
                              static_cast<int>(std::lround(attributes.innerSize.height)));
  // The find bar lies over the page's corner rather than pushing the page down.
  GtkWidget* overlay = gtk_overlay_new();
  if (attributes.minInnerSize.width > 0 || attributes.minInnerSize.height > 0) {
    // The overlay is the window's only child and is always on screen (the web view may be off
    // it for a moment), so its minimum is the window's inner minimum.
    gtk_widget_set_size_request(overlay,
                                static_cast<int>(std::lround(attributes.minInnerSize.width)),
                                static_cast<int>(std::lround(attributes.minInnerSize.height)));
  }
  gtk_container_add(GTK_CONTAINER(overlay), webView);
  gtk_container_add(GTK_CONTAINER(window), overlay);
  gtk_widget_show(webView);
  gtk_widget_show(overlay);
  self->findBar_ = std::make_unique<FindBar>(self->webView_);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), self->findBar_->widget());

  g_signal_connect(self->window_, "configure-event", G_CALLBACK(onConfigure), self.get());
  g_signal_connect(self->window_, "window-state-event", G_CALLBACK(onWindowState), self.get());
  g_signal_connect(self->window_, "delete-event", G_CALLBACK(onDelete), self.get());
  g_signal_connect(self->window_, "destroy", G_CALLBACK(onDestroy), self.get());
  g_signal_connect(webView, "decide-policy", G_CALLBACK(onDecidePolicy), self.get());
  g_signal_connect(webView, "create", G_CALLBACK(onCreate), self.get());
  g_signal_connect(webView, "authenticate", G_CALLBACK(onAuthenticate), self.get());
  g_signal_connect(webView, "load-failed-with-tls-errors", G_CALLBACK(onTlsError), self.get());
  g_signal_connect(webView, "load-failed", G_CALLBACK(onLoadFailed), self.get());
  g_signal_connect(webView, "load-changed", G_CALLBACK(onLoadChanged), self.get());
  g_signal_connect(webView, "script-dialog", G_CALLBACK(onScriptDialog), self.get());
  g_signal_connect(webView, "close", G_CALLBACK(onWebViewClose), self.get());
  g_signal_connect(webView, "web-process-terminated", G_CALLBACK(onWebProcessTerminated),
                   self.get());
  self->failurePage_ = std::make_unique<FailurePage>(self->webView_);
  self->input_ = std::make_unique<WindowInput>(self->webView_, self->keyActions());
  auto configDir = core.config().configDir();
  self->zoomKeeper_ = std::make_unique<PageZoomKeeper>(
      self->webView_, attributes.isAllowedUrl,
      configDir ? *configDir / std::string(settings::kSettingsFileName) : std::filesystem::path());
  const std::string service(serviceOrigin());
  std::vector<std::string> serviceOrigins{service};
  if (constexpr std::string_view https = "https://"; service.starts_with(https)) {
    serviceOrigins.push_back(std::string(https) + "www." + service.substr(https.size()));
  }
  self->notifications_ = std::make_unique<PageNotifications>(
      self->webView_, context, serviceOrigins, attributes.isAllowedUrl,
      core.config().package.productName, core.config().package.identifier);
  return self;
}

WindowKeyActions GtkShellWindow::keyActions() {
  // The window outlives its input handler, which goes with it.
  return WindowKeyActions{
      .find = [this] { findBar_->open(); },
      .findAgain = [this](bool forward) { findBar_->step(forward); },
      .toggleFullscreen =
          [this] {
            if (window_ != nullptr) {
              (void)setFullscreen((state_ & GDK_WINDOW_STATE_FULLSCREEN) == 0);
            }
          },
      .leaveFullscreen =
          [this] {
            if (window_ == nullptr || (state_ & GDK_WINDOW_STATE_FULLSCREEN) == 0) {
              return false;
            }
            (void)setFullscreen(false);
            return true;
          },
      // The same request as the window manager's close button: the delete event, and whatever
      // the window does before it closes.
      .close =
          [this] {
            if (window_ != nullptr) {
              gtk_window_close(GTK_WINDOW(window_));
            }
          },
  };
}

void GtkShellWindow::loadFirstPage() {
  if (webView_ != nullptr && !attributes_.url.empty()) {
    webkit_web_view_load_uri(webView_, attributes_.url.c_str());
    startHoldBound();
    // After the load, so that the first page's web process is the one the connecting view joins.
    if (!attributes_.preconnectUrl.empty()) {
      preconnect(webView_, attributes_.preconnectUrl);
    }
  }
}

// onDestroy clears window_ and webView_ together, so this one check also covers methods such as
// navigate() that then use webView_ directly.
Status GtkShellWindow::alive() const {
  if (window_ == nullptr) {
    return gone();
  }
  return Status::success();
}

Result<std::string> GtkShellWindow::currentUrl() const {
  if (Status status = alive(); !status) {
    return status.error();
  }
  // Before anything has been loaded the engine has no address; that is reported as an empty
  // string, not as an error.
  const char* uri = webkit_web_view_get_uri(webView_);
  return std::string(uri != nullptr ? uri : "");
}

// Success means that the load was requested. Whether it works out shows later through the load
// signals connected in create().
Status GtkShellWindow::navigate(const Url& url) {
  if (Status status = alive(); !status) {
    return status;
  }
  webkit_web_view_load_uri(webView_, url.href().c_str());
  return Status::success();
}

void GtkShellWindow::addEventListener(WindowEventListener listener) {
  listeners_.push_back(std::move(listener));
}

void GtkShellWindow::emit(const WindowEvent& event) {
  // A listener may add listeners; iterate over a snapshot.
  auto listeners = listeners_;
  // Adding to listeners_ during this loop could reallocate it, but the copy is unaffected. A
  // listener added now first hears the next event.
  for (auto& listener : listeners) {
    listener(event);
  }
}

// ---- window signals ----

gboolean GtkShellWindow::onDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  // The page is asked first; the window goes only once it has been left (gtk_page_lifecycle.cpp).
  self->askToClose([weak = self->weak_from_this()] {
    if (auto window = weak.lock()) {
      window->unloadAndClose();
    }
  });
  return TRUE;
}

void GtkShellWindow::onDestroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  // Keep this object alive while the shell forgets it.
  auto keep = self->shared_from_this();
  self->stopTimer(self->answerTimer_);
  self->stopTimer(self->unloadTimer_);
  self->stopTimer(self->drainTimer_);
  self->closeApproved_ = nullptr;
  self->question_ = nullptr;  // destroyed with its parent
  self->emit(WindowEvent{WindowEventKind::destroyed, {}, {}});
  self->window_ = nullptr;
  self->webView_ = nullptr;
  self->core_.windowDestroyed(*self);
}

}  // namespace corvelle::shell
