// The window's find bar on Windows: a small bar in the program's own look over the page's top
// right corner, driving the engine's find interface (case-insensitive, wrapping, every match
// highlighted) as the user types. Only made when the runtime offers that interface; an older
// runtime keeps the engine's own find bar.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <functional>
#include <memory>
#include <type_traits>

#include "platform/shell/win32/com_ptr.h"

namespace corvelle::shell {

class WebView2FindBar {
 public:
  // `windowKey` gets the keys the bar passes on to the window (F11, Ctrl+W, Ctrl+Q) and answers
  // whether it used them; `returnFocus` gives the keyboard back to the page.
  struct Hooks {
    std::function<bool(UINT key)> windowKey;
    std::function<void()> returnFocus;
  };

  // Null when the runtime has no find interface of its own.
  static std::unique_ptr<WebView2FindBar> create(HWND parent, ICoreWebView2* webView,
                                                 ICoreWebView2Environment* environment,
                                                 Hooks hooks);
  ~WebView2FindBar();
  WebView2FindBar(const WebView2FindBar&) = delete;
  WebView2FindBar& operator=(const WebView2FindBar&) = delete;

  // Ctrl+F: shows the bar with its word selected, so that typing replaces it.
  void open();
  // F3, Ctrl+G and their Shift forms: the next or previous match; opens the bar when it is shut.
  void step(bool forward);
  // Escape or the close button: ends the search and gives the page back the keyboard.
  void close();
  bool isOpen() const;
  // Whether the bar's field has the keyboard; and giving it back after the window was away.
  bool hasKeyboard() const;
  void takeKeyboard();
  // Another page: its matches are not the ones shown.
  void pageChanged();
  // The parent's client area changed.
  void layout();

 private:
  WebView2FindBar(HWND parent, ComPtr<ICoreWebView2Find> find,
                  ComPtr<ICoreWebView2Environment15> environment, Hooks hooks);
  bool build();
  void search();
  void showCount();
  void setCountText(const std::wstring& text, bool noResults);
  LRESULT barMessage(UINT message, WPARAM wParam, LPARAM lParam);
  bool fieldKey(UINT key);
  static LRESULT CALLBACK barProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK fieldProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  HWND parent_;
  ComPtr<ICoreWebView2Find> find_;
  ComPtr<ICoreWebView2Environment15> environment_;
  Hooks hooks_;
  HWND bar_ = nullptr;
  HWND field_ = nullptr;
  HWND count_ = nullptr;
  HWND previous_ = nullptr;
  HWND next_ = nullptr;
  HWND closeButton_ = nullptr;
  WNDPROC fieldDefault_ = nullptr;
  struct FontDeleter {
    void operator()(HFONT font) const { DeleteObject(font); }
  };
  std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter> font_;
  bool searching_ = false;
  bool noResults_ = false;
  EventRegistrationToken countToken_{};
  EventRegistrationToken activeToken_{};
};

}  // namespace corvelle::shell
