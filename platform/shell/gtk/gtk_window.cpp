#include "platform/shell/gtk/gtk_window.h"

#include <cmath>

#include "config/test_ca.h"
#include "platform/base/url.h"
#include "platform/shell/app_core.h"
#include "platform/shell/gtk/gobject_ptr.h"

namespace corvelle::shell {
namespace {

constexpr const char* kBridgeHandler = "corvelle";

Error gone() {
  return makeError("the window has been closed");
}

// Logical (GTK) units to physical pixels and back. Physical values are rounded so that a value
// read back after setting it is the value that was set.
int32_t toPhysical(int logical, int scale) {
  return static_cast<int32_t>(logical) * scale;
}
int toLogical(int64_t physical, int scale) {
  return static_cast<int>(std::lround(static_cast<double>(physical) / scale));
}

// A navigation to go on with once a certificate of the test CA has been accepted.
struct RetryNavigation {
  GObjectPtr<WebKitWebView> webView;
  std::string uri;
};

void onRetryEvaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RetryNavigation> retry(static_cast<RetryNavigation*>(data));
  GError* rawError = nullptr;
  GObjectPtr<JSCValue> value(
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &rawError));
  GErrorPtr error(rawError);
  if (error) {
    // No page could take the navigation (nothing is shown yet): load the address directly.
    webkit_web_view_load_uri(retry->webView.get(), retry->uri.c_str());
  }
}

}  // namespace

GtkShellWindow::GtkShellWindow(AppCore& core, std::string label, WindowSpec attributes)
    : core_(core), label_(std::move(label)), attributes_(std::move(attributes)) {}

GtkShellWindow::~GtkShellWindow() {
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
                                                               const WindowSpec& attributes,
                                                               const std::string& bridgeScript) {
  std::shared_ptr<GtkShellWindow> self(new GtkShellWindow(core, attributes.label, attributes));
  self->context_ = context;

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
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content.get(), kBridgeHandler, nullptr)) {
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
  if (attributes.minInnerSize.width > 0 || attributes.minInnerSize.height > 0) {
    // The web view is the window's only child, so its minimum is the window's inner minimum.
    gtk_widget_set_size_request(webView,
                                static_cast<int>(std::lround(attributes.minInnerSize.width)),
                                static_cast<int>(std::lround(attributes.minInnerSize.height)));
  }
  gtk_container_add(GTK_CONTAINER(window), webView);
  gtk_widget_show(webView);

  g_signal_connect(self->window_, "configure-event", G_CALLBACK(onConfigure), self.get());
  g_signal_connect(self->window_, "window-state-event", G_CALLBACK(onWindowState), self.get());
  g_signal_connect(self->window_, "delete-event", G_CALLBACK(onDelete), self.get());
  g_signal_connect(self->window_, "destroy", G_CALLBACK(onDestroy), self.get());
  g_signal_connect(webView, "decide-policy", G_CALLBACK(onDecidePolicy), self.get());
  g_signal_connect(webView, "create", G_CALLBACK(onCreate), self.get());
  g_signal_connect(webView, "load-failed-with-tls-errors", G_CALLBACK(onTlsError), self.get());
  g_signal_connect(webView, "load-failed", G_CALLBACK(onLoadFailed), self.get());
  g_signal_connect(webView, "load-changed", G_CALLBACK(onLoadChanged), self.get());
  return self;
}

void GtkShellWindow::loadFirstPage() {
  if (webView_ != nullptr && !attributes_.url.empty()) {
    webkit_web_view_load_uri(webView_, attributes_.url.c_str());
  }
}

Status GtkShellWindow::alive() const {
  if (window_ == nullptr) {
    return gone();
  }
  return Status::success();
}

int GtkShellWindow::scale() const {
  int factor = window_ != nullptr ? gtk_widget_get_scale_factor(window_) : 1;
  return factor > 0 ? factor : 1;
}

// ---- queries ----

Result<PhysicalSize> GtkShellWindow::innerSize() const {
  if (Status status = alive(); !status) {
    return status.error();
  }
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  return PhysicalSize{static_cast<uint32_t>(std::max(0, width * scale())),
                      static_cast<uint32_t>(std::max(0, height * scale()))};
}

Result<PhysicalSize> GtkShellWindow::outerSize() const {
  if (Status status = alive(); !status) {
    return status.error();
  }
  GdkWindow* gdkWindow = gtk_widget_get_window(window_);
  if (gdkWindow == nullptr) {
    return innerSize();
  }
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdkWindow, &frame);
  return PhysicalSize{static_cast<uint32_t>(std::max(0, frame.width * scale())),
                      static_cast<uint32_t>(std::max(0, frame.height * scale()))};
}

Result<PhysicalPosition> GtkShellWindow::outerPosition() const {
  if (Status status = alive(); !status) {
    return status.error();
  }
  int x = 0;
  int y = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  return PhysicalPosition{toPhysical(x, scale()), toPhysical(y, scale())};
}

Result<bool> GtkShellWindow::isMaximized() const {
  if (Status status = alive(); !status) {
    return status.error();
  }
  return static_cast<bool>(gtk_window_is_maximized(GTK_WINDOW(window_)));
}

Result<bool> GtkShellWindow::isMinimized() const {
  if (Status status = alive(); !status) {
    return status.error();
  }
  return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<bool> GtkShellWindow::isVisible() const {
  if (Status status = alive(); !status) {
    return status.error();
  }
  return static_cast<bool>(gtk_widget_get_visible(window_));
}

Result<bool> GtkShellWindow::isDecorated() const {
  if (Status status = alive(); !status) {
    return status.error();
  }
  return static_cast<bool>(gtk_window_get_decorated(GTK_WINDOW(window_)));
}

Result<bool> GtkShellWindow::isFullscreen() const {
  if (Status status = alive(); !status) {
    return status.error();
  }
  return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

Result<double> GtkShellWindow::scaleFactor() const {
  if (Status status = alive(); !status) {
    return status.error();
  }
  return static_cast<double>(scale());
}

Result<std::string> GtkShellWindow::title() const {
  if (Status status = alive(); !status) {
    return status.error();
  }
  const char* text = gtk_window_get_title(GTK_WINDOW(window_));
  return std::string(text != nullptr ? text : "");
}

Result<std::vector<Monitor>> GtkShellWindow::availableMonitors() const {
  if (Status status = alive(); !status) {
    return status.error();
  }
  GdkDisplay* display = gtk_widget_get_display(window_);
  if (display == nullptr) {
    return makeError("no display");
  }
  std::vector<Monitor> monitors;
  const int count = gdk_display_get_n_monitors(display);
  for (int index = 0; index < count; ++index) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, index);
    if (monitor == nullptr) {
      continue;
    }
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
    const int factor = std::max(1, gdk_monitor_get_scale_factor(monitor));
    const char* model = gdk_monitor_get_model(monitor);
    monitors.push_back(Monitor{model != nullptr ? model : "",
                               {toPhysical(geometry.x, factor), toPhysical(geometry.y, factor)},
                               {static_cast<uint32_t>(std::max(0, geometry.width * factor)),
                                static_cast<uint32_t>(std::max(0, geometry.height * factor))},
                               static_cast<double>(factor)});
  }
  return monitors;
}

// ---- commands ----

Status GtkShellWindow::setOuterPosition(PhysicalPosition position) {
  if (Status status = alive(); !status) {
    return status;
  }
  gtk_window_move(GTK_WINDOW(window_), toLogical(position.x, scale()),
                  toLogical(position.y, scale()));
  return Status::success();
}

Status GtkShellWindow::setInnerSize(PhysicalSize size) {
  if (Status status = alive(); !status) {
    return status;
  }
  // GTK refuses sizes below one unit; a zero size keeps the smallest window GTK allows.
  gtk_window_resize(GTK_WINDOW(window_), std::max(1, toLogical(size.width, scale())),
                    std::max(1, toLogical(size.height, scale())));
  return Status::success();
}

Status GtkShellWindow::setDecorations(bool decorated) {
  if (Status status = alive(); !status) {
    return status;
  }
  gtk_window_set_decorated(GTK_WINDOW(window_), decorated);
  return Status::success();
}

Status GtkShellWindow::maximize() {
  if (Status status = alive(); !status) {
    return status;
  }
  gtk_window_maximize(GTK_WINDOW(window_));
  return Status::success();
}

Status GtkShellWindow::setFullscreen(bool fullscreen) {
  if (Status status = alive(); !status) {
    return status;
  }
  if (fullscreen) {
    gtk_window_fullscreen(GTK_WINDOW(window_));
  } else {
    gtk_window_unfullscreen(GTK_WINDOW(window_));
  }
  return Status::success();
}

Status GtkShellWindow::show() {
  if (Status status = alive(); !status) {
    return status;
  }
  gtk_widget_show(window_);
  return Status::success();
}

Status GtkShellWindow::setFocus() {
  if (Status status = alive(); !status) {
    return status;
  }
  gtk_window_present(GTK_WINDOW(window_));
  if (webView_ != nullptr) {
    gtk_widget_grab_focus(GTK_WIDGET(webView_));
  }
  return Status::success();
}

Status GtkShellWindow::unminimize() {
  if (Status status = alive(); !status) {
    return status;
  }
  gtk_window_deiconify(GTK_WINDOW(window_));
  return Status::success();
}

Result<std::string> GtkShellWindow::currentUrl() const {
  if (Status status = alive(); !status) {
    return status.error();
  }
  const char* uri = webkit_web_view_get_uri(webView_);
  return std::string(uri != nullptr ? uri : "");
}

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
  for (auto& listener : listeners) {
    listener(event);
  }
}

// ---- window signals ----

gboolean GtkShellWindow::onConfigure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  auto position = self->outerPosition();
  auto size = self->innerSize();
  if (!position || !size) {
    return FALSE;
  }
  // A window manager that frames the window rearranges frame and window in several steps and
  // then says where the window ended up with a synthetic notification (ICCCM 4.1.5). Between
  // the steps the window's place and the frame extents it publishes do not match, and the outer
  // position read from them is one the window never had (openbox, maximizing a window at
  // (100,80), shows (-1,-1) or (99,79) on the way to (0,0)); recorded as a move, that would
  // become the place to return to. Once such a manager has spoken, only its notifications move
  // the window.
  if (event->send_event) {
    self->framedByManager_ = true;
  }
  const bool positionSettled = event->send_event || !self->framedByManager_;
  const bool moved = positionSettled && (!self->havePosition_ || *position != self->lastPosition_);
  const bool resized = !self->haveSize_ || *size != self->lastSize_;
  if (positionSettled) {
    self->havePosition_ = true;
    self->lastPosition_ = *position;
  }
  self->haveSize_ = true;
  self->lastSize_ = *size;
  if (moved) {
    self->emit(WindowEvent{WindowEventKind::moved, *position, {}});
  }
  if (resized) {
    self->emit(WindowEvent{WindowEventKind::resized, {}, *size});
  }
  return FALSE;
}

gboolean GtkShellWindow::onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<GtkShellWindow*>(data)->state_ = event->new_window_state;
  return FALSE;
}

gboolean GtkShellWindow::onDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  self->emit(WindowEvent{WindowEventKind::closeRequested, {}, {}});
  return FALSE;  // the close goes on
}

void GtkShellWindow::onDestroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  // Keep this object alive while the shell forgets it.
  auto keep = self->shared_from_this();
  self->emit(WindowEvent{WindowEventKind::destroyed, {}, {}});
  self->window_ = nullptr;
  self->webView_ = nullptr;
  self->core_.windowDestroyed(*self);
}

// ---- web view signals ----

// WebKit asks about navigations of every frame alike and says which frame only once the response
// arrives. The hook is meant for the main frame (frames inside a page may show other sites), so:
// - a link the user clicked and a form submission are judged at once, before anything is sent,
//   in whatever frame they happen: following a link out of an embedded frame opens it outside;
// - other http and https navigations (an iframe loading, a script or a meta refresh moving the
//   page, a redirect) go ahead, and the hook judges the main frame's response, or its failure
//   when no response comes, so that nothing from elsewhere is ever shown in the window;
// - navigations that stay inside the engine (about:, data:, blob:, javascript:) go ahead;
// - every other scheme (mailto:, tel:, the program's own link scheme, file:, ...) is judged at
// once;
// - an address our URL parser refuses is refused without asking anybody: the engine might read
//   it differently from the gate.
gboolean GtkShellWindow::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) {
      return FALSE;
    }
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
    if (request == nullptr || self->admitsMainFrame(webkit_uri_request_get_uri(request))) {
      return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  auto target = parseUrl(uri != nullptr ? uri : "");

  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // The shell never opens a second window; the program decides what becomes of the address.
    webkit_policy_decision_ignore(decision);
    if (target && self->attributes_.newWindowHook) {
      self->attributes_.newWindowHook(*target);
    }
    return TRUE;
  }
  if (!self->attributes_.navigationHook) {
    return FALSE;
  }
  if (!target) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  const std::string_view scheme = target->scheme();
  const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
  const bool judgedAtOnce = kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                            kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED ||
                            kind == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
  if ((scheme == "http" || scheme == "https") && !judgedAtOnce) {
    return FALSE;  // judged when the main frame's response or failure arrives
  }
  if (scheme == "about" || scheme == "data" || scheme == "blob" || scheme == "javascript") {
    return FALSE;
  }
  if (self->attributes_.navigationHook(*target)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

bool GtkShellWindow::admitsMainFrame(const char* uri) {
  if (!attributes_.navigationHook) {
    return true;
  }
  auto target = parseUrl(uri != nullptr ? uri : "");
  return target && attributes_.navigationHook(*target);
}

void GtkShellWindow::onLoadChanged(WebKitWebView* webView, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) {
    const char* uri = webkit_web_view_get_uri(webView);
    static_cast<GtkShellWindow*>(data)->committedUri_ = uri != nullptr ? uri : "";
  }
}

gboolean GtkShellWindow::onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                      gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  // A navigation the hook refused ends here too; the page stays as it was, without an error page.
  if (error != nullptr && error->domain == WEBKIT_POLICY_ERROR) {
    return TRUE;
  }
  // A load that another load replaced (a retry, a new click) is no failure to show.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    return TRUE;
  }
  // A main-frame navigation that failed before any response: the hook decides now. A refused
  // address has gone to the hook's handler and the window stays on its page; an admitted one
  // gets the engine's error page.
  return self->admitsMainFrame(uri) ? FALSE : TRUE;
}

GtkWidget* GtkShellWindow::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  if (auto target = parseUrl(uri != nullptr ? uri : "");
      target && self->attributes_.newWindowHook) {
    self->attributes_.newWindowHook(*target);
  }
  return nullptr;
}

gboolean GtkShellWindow::onTlsError(WebKitWebView* webView, gchar* uri,
                                    GTlsCertificate* certificate, GTlsCertificateFlags,
                                    gpointer data) {
  // Only a test build carries an extra CA. A certificate that chains to it and names the host
  // is accepted for that host; everything else keeps the engine's refusal.
  const std::string_view caPem = testCaCertificate();
  if (caPem.empty() || certificate == nullptr || uri == nullptr) {
    return FALSE;
  }
  auto target = parseUrl(uri);
  if (!target || target->hostname().empty()) {
    return FALSE;
  }
  GError* rawError = nullptr;
  GObjectPtr<GTlsCertificate> ca(
      g_tls_certificate_new_from_pem(caPem.data(), static_cast<gssize>(caPem.size()), &rawError));
  GErrorPtr error(rawError);
  if (!ca) {
    return FALSE;
  }
  std::string host = target->hostname();
  if (host.size() > 2 && host.front() == '[') {
    host = host.substr(1, host.size() - 2);
  }
  GObjectPtr<GSocketConnectable> identity(g_network_address_new(host.c_str(), 443));
  if (g_tls_certificate_verify(certificate, identity.get(), ca.get()) != 0) {
    return FALSE;
  }
  auto* self = static_cast<GtkShellWindow*>(data);
  webkit_web_context_allow_tls_certificate_for_host(self->context_, certificate, host.c_str());
  // The first connection to the test service is the start page's move to the application page,
  // which replaces the start page. Going on the same way keeps the start page out of the
  // window's history; a fresh load would leave it behind, and going back would return to it.
  const std::string retryScript =
      "location.replace(" +
      nlohmann::json(std::string(uri))
          .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
      ");";
  auto retry = std::make_unique<RetryNavigation>(RetryNavigation{
      GObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref(webView))), std::string(uri)});
  webkit_web_view_evaluate_javascript(webView, retryScript.c_str(), -1, nullptr, nullptr, nullptr,
                                      onRetryEvaluated, retry.release());
  return TRUE;
}

gboolean GtkShellWindow::onBridgeMessage(WebKitUserContentManager*, JSCValue* value,
                                         WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  if (self->webView_ == nullptr || !jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "malformed page-bridge request");
    return TRUE;
  }
  GCharPtr text(jsc_value_to_string(value));
  nlohmann::json request = nlohmann::json::parse(text.get(), nullptr, /*allow_exceptions=*/false);
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, "malformed page-bridge request");
    return TRUE;
  }
  const std::string command = request["cmd"].get<std::string>();
  const nlohmann::json arguments =
      request.contains("args") ? request["args"] : nlohmann::json::object();
  // The page that asked is the committed one: the web view's address already names a page that
  // is only being loaded.
  auto answer =
      self->core_.handleBridgeRequest(*self, self->label_, self->committedUri_, command, arguments);
  if (!answer) {
    webkit_script_message_reply_return_error_message(reply, answer.error().message.c_str());
    return TRUE;
  }
  const std::string json = answer->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  GObjectPtr<JSCValue> result(jsc_value_new_from_json(jsc_value_get_context(value), json.c_str()));
  webkit_script_message_reply_return_value(reply, result.get());
  return TRUE;
}

}  // namespace corvelle::shell
