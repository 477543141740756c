#include "platform/shell/gtk/gtk_failure_page.h"

#include "platform/shell/failure_page.h"
#include "platform/shell/gtk/gio_load_failure.h"
#include "platform/shell/gtk/gtk_window.h"

namespace corvelle::shell {

FailurePage::FailurePage(WebKitWebView* webView)
    : webView_(WEBKIT_WEB_VIEW(g_object_ref(webView))) {
  g_signal_connect(webView, "load-changed", G_CALLBACK(onLoadChanged), this);
}

FailurePage::~FailurePage() {
  g_signal_handlers_disconnect_by_data(webView_.get(), this);
}

bool FailurePage::show(const char* uri, const GError* error) {
  if (uri == nullptr || *uri == '\0') {
    return false;
  }
  const Result<std::string>& page = builtInFailurePage();
  if (!page) {
    return false;
  }
  if (failedUri_ == uri) {
    ++failures_;
  } else {
    failedUri_ = uri;
    failures_ = 0;
  }
  auto filled = fillFailurePage(*page, loadFailureOf(error), failureRetryDelaySeconds(failures_));
  if (!filled) {
    return false;
  }
  showingPage_ = true;
  // In place of the failed address: the window's address stays the one that failed, and a reload
  // (the page's "Try again", F5) loads that address again.
  webkit_web_view_load_alternate_html(webView_.get(), filled->c_str(), uri, uri);
  return true;
}

bool FailurePage::showStopped(const std::string& uri) {
  const Result<std::string>& page = builtInFailurePage();
  if (uri.empty() || !page) {
    return false;
  }
  auto filled = fillStoppedPage(*page);
  if (!filled) {
    return false;
  }
  showingPage_ = true;
  webkit_web_view_load_alternate_html(webView_.get(), filled->c_str(), uri.c_str(), uri.c_str());
  return true;
}

void FailurePage::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<FailurePage*>(data);
  if (event != WEBKIT_LOAD_COMMITTED) {
    return;
  }
  self->onPage_ = self->showingPage_;
  if (self->showingPage_) {
    self->showingPage_ = false;
    return;
  }
  // A page of its own arrived: the next failure starts the waits afresh.
  self->failedUri_.clear();
  self->failures_ = 0;
}

gboolean GtkShellWindow::showLoadFailure(const char* uri, const GError* error) {
  // The caller has judged the address allowed: the failure page takes that address's place.
  return failurePage_ && failurePage_->show(uri, error) ? TRUE : FALSE;
}

}  // namespace corvelle::shell
