// The window's page for an allowed address that could not be loaded: the built-in failure page,
// filled in with the reason and shown in place of that address, so that the window stays on it
// and reloading tries it again.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "platform/shell/gtk/gobject_ptr.h"

namespace corvelle::shell {

class FailurePage {
 public:
  explicit FailurePage(WebKitWebView* webView);
  ~FailurePage();
  FailurePage(const FailurePage&) = delete;
  FailurePage& operator=(const FailurePage&) = delete;

  // Shows the page for a failed main-frame load of `uri`. False when it cannot (the built-in page
  // is damaged), and the engine's own error page should be shown instead.
  bool show(const char* uri, const GError* error);
  // Shows the page that says the page at `uri` stopped working again and again; its "Reload"
  // loads `uri`. False when the built-in page is damaged.
  bool showStopped(const std::string& uri);
  // The main frame shows the failure page.
  bool shown() const { return onPage_; }

 private:
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer self);

  GObjectPtr<WebKitWebView> webView_;
  std::string failedUri_;     // the address of the failures counted in `failures_`
  int failures_ = 0;          // failures of `failedUri_` in a row
  bool showingPage_ = false;  // the next commit is the failure page itself
  bool onPage_ = false;
};

}  // namespace corvelle::shell
