// How the window lets go of its page. The engine closes a view without asking its page anything,
// so every orderly end first navigates the view away to an empty document: that runs the page's
// beforeunload handler (whose question the engine hands to the program, which asks the user in
// its own words) and then its pagehide and visibilitychange handlers, whose beacons go out with
// them. Only then does the window close or the process end.
#include <windows.h>
// After windows.h: the task dialog's declarations need its types.
#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/shell/app_core.h"
#include "platform/shell/failure_page.h"
#include "platform/shell/win32/webview2_handlers.h"
#include "platform/shell/win32/webview2_window.h"

namespace corvelle::shell {
namespace {

using ScriptDialogOpening = Handler<ICoreWebView2ScriptDialogOpeningEventHandler, ICoreWebView2*,
                                    ICoreWebView2ScriptDialogOpeningEventArgs*>;

constexpr UINT_PTR kLeaveTimer = WebView2Window::kLeaveTimerId;
// How long a page may take to answer its beforeunload, and then to run its unload handlers,
// before the window goes without waiting for it any longer.
constexpr UINT kPageAnswerMs = 3000;
constexpr UINT kUnloadMs = 2000;

constexpr int kLeaveButton = 100;
constexpr int kStayButton = 101;

using TaskDialogIndirectFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// Version 6 of the common controls, which the program's manifest asks for; looked up so that a
// process without it still gets a plain box.
TaskDialogIndirectFunction findTaskDialog() {
  HMODULE controls = LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (controls == nullptr) {
    return nullptr;
  }
  return reinterpret_cast<TaskDialogIndirectFunction>(
      reinterpret_cast<void*>(GetProcAddress(controls, "TaskDialogIndirect")));
}

// The question when the page holds work it has not saved. Staying is the default, so that Enter,
// Escape and closing the box all keep the writer's work.
bool userLetsThePageGo(HWND owner) {
  if (auto taskDialog = findTaskDialog()) {
    const TASKDIALOG_BUTTON buttons[2] = {{kLeaveButton, L"Leave"}, {kStayButton, L"Stay"}};
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof(config);
    config.hwndParent = owner;
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
    config.pszWindowTitle = L"Leave Corvelle?";
    config.pszMainIcon = TD_WARNING_ICON;
    config.pszMainInstruction = L"Leave Corvelle?";
    config.pszContent = L"Changes you made may not be saved.";
    config.cButtons = 2;
    config.pButtons = buttons;
    config.nDefaultButton = kStayButton;
    int chosen = kStayButton;
    if (SUCCEEDED(taskDialog(&config, &chosen, nullptr, nullptr))) {
      return chosen == kLeaveButton;
    }
  }
  const int chosen = MessageBoxW(owner, L"Changes you made may not be saved.\n\nLeave Corvelle?",
                                 L"Leave Corvelle?", MB_OKCANCEL | MB_DEFBUTTON2 | MB_ICONWARNING);
  return chosen == IDOK;
}

// The page's own alert and confirm, shown by the program since the engine's dialogs are off.
bool showPageDialog(HWND owner, COREWEBVIEW2_SCRIPT_DIALOG_KIND kind, const std::wstring& message) {
  const UINT buttons = kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM ? MB_OKCANCEL : MB_OK;
  return MessageBoxW(owner, message.c_str(), L"Corvelle", buttons | MB_ICONINFORMATION) == IDOK;
}

// The shared stopped page. A page written into the view has no address of its own, so its
// "Reload" (which reloads the address it stands in for where the engine can show it under that
// address) is sent to the page it replaces.
Result<std::string> stoppedPageFor(const std::string& page) {
  const Result<std::string>& shell = builtInFailurePage();
  if (!shell) {
    return shell.error();
  }
  auto filled = fillStoppedPage(*shell);
  if (!filled) {
    return filled.error();
  }
  constexpr std::string_view kButton = "id=\"reload\"";
  constexpr std::string_view kEnd = "</body>";
  const size_t button = filled->find(kButton);
  if (page.empty() || button == std::string::npos || filled->find(kEnd) == std::string::npos) {
    return makeError("the stopped page has no reload button to send to the page");
  }
  filled->insert(button + kButton.size(), " data-page=\"" + htmlEscape(page) + "\"");
  filled->insert(filled->rfind(kEnd),
                 "<script>document.addEventListener(\"click\",function(e){var b=document."
                 "getElementById(\"reload\");if(b&&b.contains(e.target)){e."
                 "stopImmediatePropagation();location.replace(b.getAttribute(\"data-page\"));}},"
                 "true);</script>");
  return filled;
}

}  // namespace

void WebView2Window::registerScriptDialogs() {
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(webView_->get_Settings(settings.put())) && settings) {
    // The engine's own dialogs would ask in its words and offer to leave by default; the program
    // asks instead.
    settings->put_AreDefaultScriptDialogsEnabled(FALSE);
  }
  std::weak_ptr<WebView2Window> weak = weak_from_this();
  EventRegistrationToken token{};
  webView_->add_ScriptDialogOpening(
      ScriptDialogOpening::make(
          IID_ICoreWebView2ScriptDialogOpeningEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* args) {
            auto self = weak.lock();
            COREWEBVIEW2_SCRIPT_DIALOG_KIND kind{};
            if (!self || args == nullptr || FAILED(args->get_Kind(&kind))) {
              return S_OK;
            }
            if (kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD && self->leaving_ &&
                !self->leaving_->ask) {
              // An end that asks nobody (the session, an update): the page goes.
              args->Accept();
              return S_OK;
            }
            // A modal box runs a message loop, which must not run inside the engine's call.
            ComPtr<ICoreWebView2Deferral> deferral;
            if (FAILED(args->GetDeferral(deferral.put())) || !deferral) {
              return S_OK;
            }
            if (kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD && self->leaving_) {
              // The user decides now; no time limit runs while the box is open.
              self->leaving_->asking = true;
              KillTimer(self->hwnd_, kLeaveTimer);
            }
            const std::wstring message =
                win32::toWide(textOf([&](LPWSTR* out) { return args->get_Message(out); }));
            auto held = ComPtr<ICoreWebView2ScriptDialogOpeningEventArgs>::retain(args);
            self->core_.backend().post([weak, held, deferral, kind, message] {
              auto window = weak.lock();
              const HWND owner = window ? window->hwnd_ : nullptr;
              if (kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD) {
                const bool leave = userLetsThePageGo(owner);
                if (leave) {
                  held->Accept();
                }
                deferral->Complete();
                if (window && window->leaving_) {
                  window->leaving_->asking = false;
                  if (leave) {
                    // Now the unload handlers run; they get a bounded time too.
                    SetTimer(window->hwnd_, kLeaveTimer, kUnloadMs, nullptr);
                  } else {
                    window->finishLeaving(false);
                  }
                }
                return;
              }
              if (kind != COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT &&
                  showPageDialog(owner, kind, message)) {
                held->Accept();
              }
              // A prompt needs a text field, which no system box has: it answers as cancelled.
              deferral->Complete();
            });
            return S_OK;
          })
          .get(),
      &token);
}

void WebView2Window::leavePage(bool ask, std::function<void(bool left)> done) {
  if (pageLeft_ || !webView_ || hwnd_ == nullptr) {
    if (done) {
      done(true);
    }
    return;
  }
  if (leaving_) {
    // A second end while the first is under way: an end that asks nobody overrides a question
    // not yet put; once the user is asked, the answer holds for both.
    leaving_->ask = leaving_->ask && ask;
    leaving_->done.push_back(std::move(done));
    return;
  }
  leaving_ = Leaving{ask, false, {}};
  leaving_->done.push_back(std::move(done));
  SetTimer(hwnd_, kLeaveTimer, kPageAnswerMs, nullptr);
  if (FAILED(webView_->Navigate(kLeavePageUri))) {
    finishLeaving(true);
  }
}

void WebView2Window::finishLeaving(bool left) {
  if (!leaving_) {
    return;
  }
  if (hwnd_ != nullptr) {
    KillTimer(hwnd_, kLeaveTimer);
  }
  auto finished = std::move(*leaving_);
  leaving_.reset();
  pageLeft_ = left;
  for (auto& done : finished.done) {
    if (done) {
      done(left);
    }
  }
}

void WebView2Window::leaveTimedOut() {
  // A page that does not answer (a stuck script) or takes too long to unload does not hold the
  // window for ever; while the user is being asked, nothing runs out.
  if (leaving_ && !leaving_->asking) {
    finishLeaving(true);
  }
}

void WebView2Window::leaveNavigationCompleted() {
  if (!leaving_ || leaving_->asking || !webView_) {
    return;
  }
  const std::string uri = textOf([&](LPWSTR* out) { return webView_->get_Source(out); });
  if (uri != win32::toUtf8(kLeavePageUri)) {
    return;
  }
  // Closing may follow, which must not happen inside the engine's call.
  core_.backend().post([weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->finishLeaving(true);
    }
  });
}

void WebView2Window::requestClose() {
  leavePage(true, [weak = weak_from_this()](bool left) {
    auto self = weak.lock();
    if (!left || !self || self->hwnd_ == nullptr) {
      return;  // the writer stays: nothing has changed
    }
    self->emit(WindowEvent{WindowEventKind::closeRequested, {}, {}});
    self->close();
  });
}

void WebView2Window::leaveEveryPageNow(AppCore& core, DWORD limitMs) {
  auto pending = std::make_shared<int>(0);
  for (const auto& window : core.windows()) {
    if (auto* webView2 = dynamic_cast<WebView2Window*>(window.get())) {
      ++*pending;
      webView2->leavePage(false, [pending](bool) { --*pending; });
    }
  }
  // The loop is not coming round again: the unloads are waited for here, bounded.
  const ULONGLONG deadline = GetTickCount64() + limitMs;
  while (*pending > 0) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) {
      break;
    }
    MSG message;
    bool quit = false;
    while (*pending > 0 && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(message.wParam));
        quit = true;
        break;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (quit) {
      break;
    }
    MsgWaitForMultipleObjectsEx(0, nullptr,
                                static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 50)),
                                QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
}

void WebView2Window::endProcessInOrder(AppCore& core, bool exitNotices) {
  // The page's unload first, without a question; then, at the session's end, every component's
  // exit notice (the window state is written); then the process ends.
  leaveEveryPageNow(core, kUnloadMs);
  if (exitNotices) {
    core.endSession();
  }
  std::fflush(nullptr);
  ExitProcess(0);
}

// ---- the renderer ----

void WebView2Window::rendererGone() {
  if (!webView_ || leaving_ || pageLeft_) {
    return;
  }
  if (rendererWatch_.rendererEnded(RendererWatch::Clock::now()) == RendererRecovery::reload) {
    // The page as it was last allowed, in a new process; the page's own drafts come back
    // with it.
    const std::string& page = mainFrameReturn_.lastAllowedPage();
    if (!page.empty()) {
      webView_->Navigate(win32::toWide(page).c_str());
    }
    return;
  }
  showRendererFailure();
}

void WebView2Window::showRendererFailure() {
  const std::string& page = mainFrameReturn_.lastAllowedPage();
  auto stopped = stoppedPageFor(page);
  if (!stopped) {
    // A build without its failure page: the page again rather than a dead picture.
    std::fprintf(stderr, "corvelle: %s\n", stopped.error().message.c_str());
    if (!page.empty()) {
      webView_->Navigate(win32::toWide(page).c_str());
    }
    return;
  }
  mainFrameReturn_.ownDocumentShown();
  webView_->NavigateToString(win32::toWide(*stopped).c_str());
}

}  // namespace corvelle::shell
