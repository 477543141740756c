// What the window adds to the engine's own tools for a writer: the zoom level of the service's
// pages kept in the program's settings file and applied at the next start (the engine's own keys
// and Ctrl+wheel change it, Ctrl+0 resets it), F11 for full screen, the keyboard's close keys
// (Ctrl+W, Ctrl+Q: the close button's path), and notifications granted to the service's own
// pages only. Finding in the page is the engine's own find bar (Ctrl+F, F3, Enter, Escape): the
// SDK the program is built with offers no find interface of its own to drive from a bar of ours.
#include "config/app_config.h"
#include "platform/base/url.h"
#include "platform/settings/program_settings.h"
#include "platform/shell/app_core.h"
#include "platform/shell/page_permissions.h"
#include "platform/shell/win32/webview2_handlers.h"
#include "platform/shell/win32/webview2_window.h"

namespace corvelle::shell {

using ZoomFactorChanged =
    Handler<ICoreWebView2ZoomFactorChangedEventHandler, ICoreWebView2Controller*, IUnknown*>;
using AcceleratorKeyPressed =
    Handler<ICoreWebView2AcceleratorKeyPressedEventHandler, ICoreWebView2Controller*,
            ICoreWebView2AcceleratorKeyPressedEventArgs*>;

namespace {

std::filesystem::path settingsFile(const AppCore& core) {
  auto folder = core.config().configDir();
  return folder ? *folder / std::string(settings::kSettingsFileName) : std::filesystem::path();
}

}  // namespace

bool WebView2Window::showsServicePage() const {
  if (!webView_) {
    return false;
  }
  auto page = parseUrl(textOf([&](LPWSTR* out) { return webView_->get_Source(out); }));
  return page && isServicePage(*page, admits(*page), kAssetHost);
}

void WebView2Window::registerPageTools() {
  if (!zoom_) {
    zoom_ = std::make_shared<settings::ZoomMemory>(settingsFile(core_));
  }
  std::weak_ptr<WebView2Window> weak = weak_from_this();
  EventRegistrationToken token{};

  // Each page shows at its level: the kept one for the service's pages, 100 % for the others.
  webView_->add_NavigationCompleted(
      NavigationCompleted::make(IID_ICoreWebView2NavigationCompletedEventHandler,
                                [weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) {
                                  if (auto self = weak.lock()) {
                                    self->applyPageZoom();
                                  }
                                  return S_OK;
                                })
          .get(),
      &token);
  controller_->add_ZoomFactorChanged(
      ZoomFactorChanged::make(IID_ICoreWebView2ZoomFactorChangedEventHandler,
                              [weak](ICoreWebView2Controller* controller, IUnknown*) {
                                auto self = weak.lock();
                                double factor = 1.0;
                                if (!self || controller == nullptr ||
                                    FAILED(controller->get_ZoomFactor(&factor)) ||
                                    !self->showsServicePage()) {
                                  return S_OK;
                                }
                                // A failed save keeps the level for this run.
                                (void)self->zoom_->remember(factor);
                                return S_OK;
                              })
          .get(),
      &token);
  controller_->add_AcceleratorKeyPressed(
      AcceleratorKeyPressed::make(
          IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
          [weak](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
            auto self = weak.lock();
            if (!self || args == nullptr) {
              return S_OK;
            }
            COREWEBVIEW2_KEY_EVENT_KIND kind{};
            UINT key = 0;
            if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key))) {
              return S_OK;
            }
            if (kind == COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN ||
                kind == COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN) {
              if (self->actOnKey(key)) {
                args->put_Handled(TRUE);
              }
            }
            return S_OK;
          })
          .get(),
      &token);
}

void WebView2Window::applyPageZoom() {
  if (!controller_ || !zoom_) {
    return;
  }
  const double level = showsServicePage() ? zoom_->level() : 1.0;
  double current = 1.0;
  if (FAILED(controller_->get_ZoomFactor(&current)) || current != level) {
    controller_->put_ZoomFactor(level);
  }
}

bool WebView2Window::actOnKey(UINT key) {
  const bool control = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
  const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
  const bool alt = (GetKeyState(VK_MENU) & 0x8000) != 0;
  if (alt) {
    return false;
  }
  if (key == VK_F11 && !control && !shift) {
    (void)setFullscreen(!fullscreen_);
    return true;
  }
  if (key == VK_ESCAPE && !control && !shift && fullscreen_) {
    // The page hears the key as well: the engine tells the program before the page, and cannot
    // say afterwards whether the page took it.
    (void)setFullscreen(false);
    return false;
  }
  if ((key == 'W' || key == 'Q') && control && !shift) {
    // The window manager's close: the same message, and whatever the window does on it. Posted,
    // so that the view is not closed inside its own key event.
    PostMessageW(hwnd_, WM_CLOSE, 0, 0);
    return true;
  }
  return false;
}

std::optional<COREWEBVIEW2_PERMISSION_STATE> WebView2Window::pagePermissionState(
    COREWEBVIEW2_PERMISSION_KIND kind, const Url& asker) const {
  if (kind != COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS) {
    return std::nullopt;  // the window's other rules decide
  }
  // The event does not say which frame asks; a request counts as the top document's when it
  // comes from the origin the main frame shows. A frame of another origin is told no.
  auto top = webView_ ? parseUrl(textOf([&](LPWSTR* out) { return webView_->get_Source(out); }))
                      : Result<Url>(makeError("no view"));
  const bool topDocument = top && top->origin() == asker.origin();
  const PermissionAsker who{&asker, admits(asker), topDocument};
  return grantsWithoutQuestion(PagePermission::notifications, who, kAssetHost)
             ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
             : COREWEBVIEW2_PERMISSION_STATE_DENY;
}

}  // namespace corvelle::shell
