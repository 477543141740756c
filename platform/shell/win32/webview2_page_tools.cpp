// What the window adds to the engine's own tools for a writer: the zoom level of the service's
// pages kept in the program's settings file and applied at the next start (the engine's own keys
// and Ctrl+wheel change it, Ctrl+0 resets it), F11 for full screen, the keyboard's close keys
// (Ctrl+W, Ctrl+Q: the close button's path), the find bar (Ctrl+F, F3, Ctrl+G), and
// notifications granted to the service's own pages only.
//
// The page hears these keys first: the engine offers a key to the program before the page, so
// the program leaves it to the page, whose document-start script reports a keydown that went
// unhandled (not defaultPrevented) back through the web message channel. A page without that
// script (the engine's own error page) cannot report; there the program acts at once.
#include "config/app_config.h"
#include "platform/base/url.h"
#include "platform/settings/program_settings.h"
#include "platform/shell/app_core.h"
#include "platform/shell/page_permissions.h"
#include "platform/shell/win32/asset_requests.h"
#include "platform/shell/win32/webview2_find_bar.h"
#include "platform/shell/win32/webview2_handlers.h"
#include "platform/shell/win32/webview2_window.h"
#include "platform/shell/window_keys.h"

namespace corvelle::shell {

using ZoomFactorChanged =
    Handler<ICoreWebView2ZoomFactorChangedEventHandler, ICoreWebView2Controller*, IUnknown*>;
using ContentLoading = Handler<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*,
                               ICoreWebView2ContentLoadingEventArgs*>;
using AcceleratorKeyPressed =
    Handler<ICoreWebView2AcceleratorKeyPressedEventHandler, ICoreWebView2Controller*,
            ICoreWebView2AcceleratorKeyPressedEventArgs*>;

namespace {

std::filesystem::path settingsFile(const AppCore& core) {
  auto folder = core.config().configDir();
  return folder ? *folder / std::string(settings::kSettingsFileName) : std::filesystem::path();
}

constexpr std::wstring_view kKeyReportPrefix = L"keys\n";
constexpr std::wstring_view kKeyReportReady = L"ready";
// A report names a key press the engine showed the program this long ago at most.
constexpr ULONGLONG kKeyReportWindowMs = 3000;

bool isFindKey(WindowKey key) {
  return key == WindowKey::find || key == WindowKey::findNext || key == WindowKey::findPrevious;
}

}  // namespace

bool WebView2Window::showsServicePage() const {
  if (!webView_) {
    return false;
  }
  auto page = parseUrl(textOf([&](LPWSTR* out) { return webView_->get_Source(out); }));
  return page && isServicePage(*page, isAllowedUrl(*page), kAssetHost);
}

void WebView2Window::registerPageTools() {
  if (!zoom_) {
    zoom_ = std::make_shared<settings::ZoomMemory>(settingsFile(core_));
  }
  std::weak_ptr<WebView2Window> weak = weak_from_this();
  EventRegistrationToken token{};
  findBar_.reset();
  findBar_ = WebView2FindBar::create(
      hwnd_, webView_.get(), shared_.environment.get(),
      WebView2FindBar::Hooks{[weak](UINT key) {
                               auto self = weak.lock();
                               return self && self->actOnKey(key);
                             },
                             [weak] {
                               if (auto self = weak.lock(); self && self->controller_) {
                                 self->controller_->MoveFocus(
                                     COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
                               }
                             }});

  // A new document: until its script says it reports keys, the program takes them itself.
  webView_->add_ContentLoading(
      ContentLoading::make(IID_ICoreWebView2ContentLoadingEventHandler,
                           [weak](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                             if (auto self = weak.lock()) {
                               self->pageReportsKeys_ = false;
                               self->armedKey_.reset();
                               if (self->findBar_) {
                                 self->findBar_->pageChanged();
                               }
                             }
                             return S_OK;
                           })
          .get(),
      &token);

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
              self->offerKey(key, args);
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

std::optional<WindowKey> WebView2Window::windowKeyHeld(UINT key) const {
  auto windowKey =
      windowKeyOf(key, (GetKeyState(VK_CONTROL) & 0x8000) != 0,
                  (GetKeyState(VK_SHIFT) & 0x8000) != 0, (GetKeyState(VK_MENU) & 0x8000) != 0);
  if (windowKey && isFindKey(*windowKey) && !findBar_) {
    return std::nullopt;  // an older runtime: its own find bar answers these keys
  }
  return windowKey;
}

void WebView2Window::offerKey(UINT key, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
  auto windowKey = windowKeyHeld(key);
  if (!windowKey) {
    return;
  }
  if (!pageReportsKeys_) {
    // Nothing in this page can say whether it took the key.
    actOnWindowKey(*windowKey);
    // Escape stays the page's as well.
    if (*windowKey != WindowKey::leaveFullscreen) {
      args->put_Handled(TRUE);
    }
    return;
  }
  if (isFindKey(*windowKey)) {
    // The page gets the key, and the engine's own find bar does not open on it.
    auto newer = ComPtr<ICoreWebView2AcceleratorKeyPressedEventArgs>::retain(args)
                     .query<ICoreWebView2AcceleratorKeyPressedEventArgs2>(
                         IID_ICoreWebView2AcceleratorKeyPressedEventArgs2);
    if (newer) {
      newer->put_IsBrowserAcceleratorKeyEnabled(FALSE);
    }
  }
  armedKey_ = ArmedKey{*windowKey, GetTickCount64()};
}

bool WebView2Window::actOnKey(UINT key) {
  auto windowKey = windowKeyHeld(key);
  if (!windowKey) {
    return false;
  }
  actOnWindowKey(*windowKey);
  return true;
}

void WebView2Window::actOnWindowKey(WindowKey key) {
  switch (key) {
    case WindowKey::toggleFullscreen:
      (void)setFullscreen(!fullscreen_);
      break;
    case WindowKey::leaveFullscreen:
      if (fullscreen_) {
        (void)setFullscreen(false);
      }
      break;
    case WindowKey::close:
      // The window manager's close: the same message, and whatever the window does on it.
      // Posted, so that the view is not closed inside one of its own events.
      PostMessageW(hwnd_, WM_CLOSE, 0, 0);
      break;
    case WindowKey::find:
      if (findBar_) {
        findBar_->open();
      }
      break;
    case WindowKey::findNext:
    case WindowKey::findPrevious:
      if (findBar_) {
        findBar_->step(key == WindowKey::findNext);
      }
      break;
  }
}

bool WebView2Window::takeKeyReport(std::wstring_view source, std::wstring_view message) {
  if (message.substr(0, kKeyReportPrefix.size()) != kKeyReportPrefix) {
    return false;
  }
  const std::wstring_view report = message.substr(kKeyReportPrefix.size());
  // Only the top document of a page the window allows, or the built-in pages, speak for the
  // user's keys; and only the document shown now.
  auto sender = parseUrl(win32::toUtf8(source));
  if (!sender || !webView_ ||
      textOf([&](LPWSTR* out) { return webView_->get_Source(out); }) != win32::toUtf8(source) ||
      !(isAssetRequest(*sender) || (sender->scheme() == "https" && isAllowedUrl(*sender)))) {
    return true;
  }
  if (report == kKeyReportReady) {
    pageReportsKeys_ = true;
    return true;
  }
  auto key = windowKeyNamed(win32::toUtf8(report));
  if (!key || (isFindKey(*key) && !findBar_)) {
    return true;
  }
  // A page can post any text: it can only pass on a key the user pressed a moment ago (Escape
  // aside, which can do no more than leave full screen).
  if (*key != WindowKey::leaveFullscreen) {
    if (!armedKey_ || armedKey_->key != *key ||
        GetTickCount64() - armedKey_->at > kKeyReportWindowMs) {
      return true;
    }
    armedKey_.reset();
  }
  // Carried out after the engine's call has returned: the bar takes the keyboard, the close may
  // end the view.
  std::weak_ptr<WebView2Window> weak = weak_from_this();
  core_.backend().post([weak, key = *key] {
    if (auto self = weak.lock(); self && self->webView_) {
      self->actOnWindowKey(key);
    }
  });
  return true;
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
  const PermissionAsker who{&asker, isAllowedUrl(asker), topDocument};
  return grantsWithoutQuestion(PagePermission::notifications, who, kAssetHost)
             ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
             : COREWEBVIEW2_PERMISSION_STATE_DENY;
}

}  // namespace corvelle::shell
