// Keeps the zoom level of the service's pages across runs: every service page the window shows
// is put at the kept level, and a level the user chooses there (keys, wheel, Ctrl+0) is saved in
// the program's settings file. Other pages (the built-in ones) show at 100 %.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>

#include "platform/settings/program_settings.h"
#include "platform/shell/app.h"
#include "platform/shell/gtk/gobject_ptr.h"

namespace corvelle::shell {

class PageZoomKeeper {
 public:
  // `settingsFile` empty: the level is kept for this run only.
  PageZoomKeeper(WebKitWebView* webView, AllowListCheck isAllowedUrl,
                 const std::filesystem::path& settingsFile);
  ~PageZoomKeeper();
  PageZoomKeeper(const PageZoomKeeper&) = delete;
  PageZoomKeeper& operator=(const PageZoomKeeper&) = delete;

 private:
  bool showsServicePage() const;
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void onZoomChanged(GObject*, GParamSpec*, gpointer self);

  GObjectPtr<WebKitWebView> webView_;
  AllowListCheck isAllowedUrl_;
  settings::ZoomMemory memory_;
};

}  // namespace corvelle::shell
