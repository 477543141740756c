#include "platform/shell/gtk/gtk_page_zoom.h"

#include "config/app_config.h"
#include "platform/base/url.h"
#include "platform/shell/page_permissions.h"

namespace corvelle::shell {

PageZoomKeeper::PageZoomKeeper(WebKitWebView* webView, AllowListCheck isAllowedUrl,
                               const std::filesystem::path& settingsFile)
    : webView_(WEBKIT_WEB_VIEW(g_object_ref(webView))),
      isAllowedUrl_(std::move(isAllowedUrl)),
      memory_(settingsFile) {
  g_signal_connect(webView, "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(webView, "notify::zoom-level", G_CALLBACK(onZoomChanged), this);
}

PageZoomKeeper::~PageZoomKeeper() {
  g_signal_handlers_disconnect_by_data(webView_.get(), this);
}

bool PageZoomKeeper::showsServicePage() const {
  const char* uri = webkit_web_view_get_uri(webView_.get());
  auto page = parseUrl(uri != nullptr ? uri : "");
  return page && isServicePage(*page, !isAllowedUrl_ || isAllowedUrl_(*page), kAssetHost);
}

void PageZoomKeeper::onLoadChanged(WebKitWebView* webView, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<PageZoomKeeper*>(data);
  if (event != WEBKIT_LOAD_COMMITTED) {
    return;
  }
  // The engine keeps one level for the view whatever it shows; set it per page before the page
  // lays itself out.
  const double level = self->showsServicePage() ? self->memory_.level() : 1.0;
  if (webkit_web_view_get_zoom_level(webView) != level) {
    webkit_web_view_set_zoom_level(webView, level);
  }
}

void PageZoomKeeper::onZoomChanged(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<PageZoomKeeper*>(data);
  if (!self->showsServicePage()) {
    return;
  }
  // A failed save keeps the level for this run; the next change tries again.
  (void)self->memory_.remember(webkit_web_view_get_zoom_level(self->webView_.get()));
}

}  // namespace corvelle::shell
