#include "platform/shell/win32/webview2_find_bar.h"

#include <commctrl.h>

#include <algorithm>
#include <string>

#include "platform/shell/win32/webview2_handlers.h"
#include "platform/shell/window_keys.h"

namespace corvelle::shell {

using FindStarted = Handler<ICoreWebView2FindStartCompletedHandler, HRESULT>;
using MatchCountChanged =
    Handler<ICoreWebView2FindMatchCountChangedEventHandler, ICoreWebView2Find*, IUnknown*>;
using ActiveMatchChanged =
    Handler<ICoreWebView2FindActiveMatchIndexChangedEventHandler, ICoreWebView2Find*, IUnknown*>;

namespace {

constexpr wchar_t kBarClass[] = L"CorvelleFindBar";
constexpr int kPreviousId = 101;
constexpr int kNextId = 102;
constexpr int kCloseId = 103;

// Sizes in pixels at 96 dpi.
constexpr int kBarWidth = 380;
constexpr int kBarHeight = 34;
constexpr int kMargin = 6;
constexpr int kCountWidth = 84;
constexpr int kButtonWidth = 28;

int scaled(int pixels, UINT dpi) {
  return MulDiv(pixels, static_cast<int>(dpi), 96);
}

bool held(int key) {
  return (GetKeyState(key) & 0x8000) != 0;
}

std::wstring textOfWindow(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

}  // namespace

std::unique_ptr<WebView2FindBar> WebView2FindBar::create(HWND parent, ICoreWebView2* webView,
                                                         ICoreWebView2Environment* environment,
                                                         Hooks hooks) {
  auto newer = ComPtr<ICoreWebView2>::retain(webView).query<ICoreWebView2_28>(IID_ICoreWebView2_28);
  auto options = ComPtr<ICoreWebView2Environment>::retain(environment)
                     .query<ICoreWebView2Environment15>(IID_ICoreWebView2Environment15);
  ComPtr<ICoreWebView2Find> find;
  if (!newer || !options || FAILED(newer->get_Find(find.put())) || !find) {
    return nullptr;
  }
  std::unique_ptr<WebView2FindBar> bar(
      new WebView2FindBar(parent, std::move(find), std::move(options), std::move(hooks)));
  if (!bar->build()) {
    return nullptr;
  }
  return bar;
}

WebView2FindBar::WebView2FindBar(HWND parent, ComPtr<ICoreWebView2Find> find,
                                 ComPtr<ICoreWebView2Environment15> environment, Hooks hooks)
    : parent_(parent),
      find_(std::move(find)),
      environment_(std::move(environment)),
      hooks_(std::move(hooks)) {}

WebView2FindBar::~WebView2FindBar() {
  if (find_) {
    find_->remove_MatchCountChanged(countToken_);
    find_->remove_ActiveMatchIndexChanged(activeToken_);
  }
  if (field_ != nullptr && IsWindow(field_)) {
    SetWindowLongPtrW(field_, GWLP_USERDATA, 0);
  }
  if (bar_ != nullptr && IsWindow(bar_)) {
    SetWindowLongPtrW(bar_, GWLP_USERDATA, 0);
    DestroyWindow(bar_);
  }
}

bool WebView2FindBar::build() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &WebView2FindBar::barProcedure;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
  windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  windowClass.lpszClassName = kBarClass;
  if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return false;
  }
  // Above the view's own window, which is its sibling; hidden until Ctrl+F.
  bar_ = CreateWindowExW(0, kBarClass, L"Find in page", WS_CHILD | WS_CLIPSIBLINGS | WS_BORDER, 0,
                         0, 0, 0, parent_, nullptr, instance, nullptr);
  if (bar_ == nullptr) {
    return false;
  }
  SetWindowLongPtrW(bar_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  field_ = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                           WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL | WS_TABSTOP, 0, 0, 0, 0, bar_,
                           nullptr, instance, nullptr);
  count_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_CENTER | SS_CENTERIMAGE, 0,
                           0, 0, 0, bar_, nullptr, instance, nullptr);
  auto button = [&](const wchar_t* text, int id) {
    return CreateWindowExW(0, L"BUTTON", text, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 0, 0, 0, 0,
                           bar_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance,
                           nullptr);
  };
  previous_ = button(L"\u25B2", kPreviousId);
  next_ = button(L"\u25BC", kNextId);
  closeButton_ = button(L"\u00D7", kCloseId);
  if (field_ == nullptr || count_ == nullptr || previous_ == nullptr || next_ == nullptr ||
      closeButton_ == nullptr) {
    return false;
  }
  SendMessageW(field_, EM_SETCUEBANNER, FALSE, reinterpret_cast<LPARAM>(L"Find in page"));
  // The field's keys are the bar's: Enter steps, Escape closes, the window's keys pass on.
  SetWindowLongPtrW(field_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  fieldDefault_ = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
      field_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WebView2FindBar::fieldProcedure)));

  auto* self = this;
  find_->add_MatchCountChanged(
      MatchCountChanged::make(IID_ICoreWebView2FindMatchCountChangedEventHandler,
                              [self](ICoreWebView2Find*, IUnknown*) {
                                self->showCount();
                                return S_OK;
                              })
          .get(),
      &countToken_);
  find_->add_ActiveMatchIndexChanged(
      ActiveMatchChanged::make(IID_ICoreWebView2FindActiveMatchIndexChangedEventHandler,
                               [self](ICoreWebView2Find*, IUnknown*) {
                                 self->showCount();
                                 return S_OK;
                               })
          .get(),
      &activeToken_);
  layout();
  return true;
}

bool WebView2FindBar::isOpen() const {
  return IsWindowVisible(bar_) != FALSE;
}

bool WebView2FindBar::hasKeyboard() const {
  const HWND focus = GetFocus();
  return focus != nullptr && (focus == bar_ || IsChild(bar_, focus) != FALSE);
}

void WebView2FindBar::takeKeyboard() {
  if (isOpen()) {
    SetFocus(field_);
  }
}

void WebView2FindBar::layout() {
  RECT client{};
  if (!GetClientRect(parent_, &client)) {
    return;
  }
  const UINT dpi = GetDpiForWindow(parent_);
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) {
    font_.reset(CreateFontIndirectW(&metrics.lfMessageFont));
    for (HWND child : {field_, count_, previous_, next_, closeButton_}) {
      SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
    }
  }
  const int width = std::min(scaled(kBarWidth, dpi), static_cast<int>(client.right));
  const int height = scaled(kBarHeight, dpi);
  const int margin = scaled(kMargin, dpi);
  SetWindowPos(bar_, HWND_TOP, client.right - width - margin, margin, width, height,
               SWP_NOACTIVATE);
  RECT inside{};
  GetClientRect(bar_, &inside);
  const int pad = scaled(4, dpi);
  const int rowHeight = inside.bottom - 2 * pad;
  const int button = scaled(kButtonWidth, dpi);
  int right = inside.right - pad;
  for (HWND child : {closeButton_, next_, previous_}) {
    right -= button;
    MoveWindow(child, right, pad, button, rowHeight, TRUE);
  }
  const int count = scaled(kCountWidth, dpi);
  right -= count;
  MoveWindow(count_, right, pad, count, rowHeight, TRUE);
  MoveWindow(field_, pad, pad, std::max(0, right - 2 * pad), rowHeight, TRUE);
}

void WebView2FindBar::open() {
  if (!isOpen()) {
    layout();
    ShowWindow(bar_, SW_SHOWNA);
    SetWindowPos(bar_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  SetFocus(field_);
  SendMessageW(field_, EM_SETSEL, 0, -1);
  if (!searching_ && GetWindowTextLengthW(field_) > 0) {
    search();
  }
}

void WebView2FindBar::step(bool forward) {
  if (!isOpen()) {
    open();
  }
  if (!searching_) {
    search();  // a word is searched first; its first match is the step
    return;
  }
  if (noResults_) {
    return;
  }
  (forward ? find_->FindNext() : find_->FindPrevious());
}

void WebView2FindBar::close() {
  if (searching_) {
    find_->Stop();
    searching_ = false;
  }
  const bool hadFocus = hasKeyboard();
  ShowWindow(bar_, SW_HIDE);
  setCountText(L"", false);
  // The page keeps its focused element and caret while the view has no keyboard; giving the
  // keyboard back to the view returns to them.
  if (hadFocus && hooks_.returnFocus) {
    hooks_.returnFocus();
  }
}

void WebView2FindBar::pageChanged() {
  if (searching_) {
    find_->Stop();
    searching_ = false;
  }
  setCountText(L"", false);
  if (isOpen() && GetWindowTextLengthW(field_) > 0) {
    search();
  }
}

void WebView2FindBar::search() {
  const std::wstring word = textOfWindow(field_);
  if (word.empty()) {
    if (searching_) {
      find_->Stop();
      searching_ = false;
    }
    setCountText(L"", false);
    return;
  }
  ComPtr<ICoreWebView2FindOptions> options;
  if (FAILED(environment_->CreateFindOptions(options.put())) || !options) {
    return;
  }
  options->put_FindTerm(word.c_str());
  options->put_IsCaseSensitive(FALSE);
  options->put_ShouldMatchWord(FALSE);
  options->put_ShouldHighlightAllMatches(TRUE);
  // This bar is the one shown, not the engine's.
  options->put_SuppressDefaultFindDialog(TRUE);
  searching_ = true;
  auto* self = this;
  const HWND bar = bar_;
  if (FAILED(find_->Start(
          options.get(),
          FindStarted::make(IID_ICoreWebView2FindStartCompletedHandler, [self, bar](HRESULT) {
            // The bar may be gone by now.
            if (IsWindow(bar) && GetWindowLongPtrW(bar, GWLP_USERDATA) != 0) {
              self->showCount();
            }
            return S_OK;
          }).get()))) {
    searching_ = false;
    setCountText(L"No results", true);
  }
}

void WebView2FindBar::showCount() {
  if (!searching_) {
    return;
  }
  INT32 count = 0;
  INT32 active = -1;
  if (FAILED(find_->get_MatchCount(&count))) {
    count = 0;
  }
  if (FAILED(find_->get_ActiveMatchIndex(&active))) {
    active = -1;
  }
  setCountText(win32::toWide(findMatchText(active, count)), count <= 0);
}

void WebView2FindBar::setCountText(const std::wstring& text, bool noResults) {
  noResults_ = noResults;
  SetWindowTextW(count_, text.c_str());
  InvalidateRect(count_, nullptr, TRUE);
}

bool WebView2FindBar::fieldKey(UINT key) {
  const bool control = held(VK_CONTROL);
  const bool shift = held(VK_SHIFT);
  if (held(VK_MENU)) {
    return false;
  }
  if (key == VK_RETURN && !control) {
    step(!shift);
    return true;
  }
  if (key == VK_ESCAPE && !control && !shift) {
    close();
    return true;
  }
  if (key == 'A' && control && !shift) {
    SendMessageW(field_, EM_SETSEL, 0, -1);
    return true;
  }
  switch (windowKeyOf(key, control, shift, false).value_or(WindowKey::leaveFullscreen)) {
    case WindowKey::find:
      SendMessageW(field_, EM_SETSEL, 0, -1);
      return true;
    case WindowKey::findNext:
      step(true);
      return true;
    case WindowKey::findPrevious:
      step(false);
      return true;
    case WindowKey::toggleFullscreen:
    case WindowKey::close:
      return hooks_.windowKey && hooks_.windowKey(key);
    case WindowKey::leaveFullscreen:
      return false;
  }
  return false;
}

LRESULT CALLBACK WebView2FindBar::fieldProcedure(HWND hwnd, UINT message, WPARAM wParam,
                                                 LPARAM lParam) {
  auto* self = reinterpret_cast<WebView2FindBar*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  WNDPROC next = self != nullptr ? self->fieldDefault_ : nullptr;
  if (self == nullptr || next == nullptr) {
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  if (message == WM_KEYDOWN && self->fieldKey(static_cast<UINT>(wParam))) {
    return 0;
  }
  if (message == WM_CHAR) {
    // The characters of the keys used above (Enter, Escape, Ctrl+letters) would beep.
    const wchar_t c = static_cast<wchar_t>(wParam);
    if (c == L'\r' || c == L'\x1b' || c == 0x01 || c == 0x06 || c == 0x07 || c == 0x11 ||
        c == 0x17) {
      return 0;
    }
  }
  if (message == WM_GETDLGCODE) {
    return CallWindowProcW(next, hwnd, message, wParam, lParam) | DLGC_WANTALLKEYS;
  }
  return CallWindowProcW(next, hwnd, message, wParam, lParam);
}

LRESULT CALLBACK WebView2FindBar::barProcedure(HWND hwnd, UINT message, WPARAM wParam,
                                               LPARAM lParam) {
  auto* self = reinterpret_cast<WebView2FindBar*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) {
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  return self->barMessage(message, wParam, lParam);
}

LRESULT WebView2FindBar::barMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND: {
      const HWND from = reinterpret_cast<HWND>(lParam);
      if (from == field_ && HIWORD(wParam) == EN_CHANGE) {
        search();
        return 0;
      }
      if (HIWORD(wParam) == BN_CLICKED) {
        switch (LOWORD(wParam)) {
          case kPreviousId:
          case kNextId:
            step(LOWORD(wParam) == kNextId);
            SetFocus(field_);  // the keyboard stays in the field
            return 0;
          case kCloseId:
            SetFocus(field_);
            close();
            return 0;
          default:
            break;
        }
      }
      return 0;
    }
    case WM_CTLCOLORSTATIC: {
      const HDC context = reinterpret_cast<HDC>(wParam);
      SetBkColor(context, GetSysColor(COLOR_BTNFACE));
      // "No results" in the red a search field uses for a word it cannot find.
      SetTextColor(context, noResults_ ? RGB(0xC4, 0x2B, 0x1C) : GetSysColor(COLOR_BTNTEXT));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    default:
      return DefWindowProcW(bar_, message, wParam, lParam);
  }
}

}  // namespace corvelle::shell
