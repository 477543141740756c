// Keeps web requests for the asset host off the network. The built-in files are served on the
// program's own scheme here, and the asset host's name resolves to loopback: an http, https or
// WebSocket request for it, from any frame, would reach whatever listens there (another user's
// server, say). A content filter of the engine's blocks every one of them before it is sent.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/shell/gtk/gobject_ptr.h"

namespace corvelle::shell {

// The filter's rule, in the engine's content-blocker format.
std::string assetHostBlockRules();

class AssetHostBlock : public std::enable_shared_from_this<AssetHostBlock> {
 public:
  // Compiles the filter into `storePath` (a folder of the program's own) on the main loop.
  static std::shared_ptr<AssetHostBlock> start(const std::string& storePath);

  // Adds the filter to a web view's content now, or as soon as it is compiled.
  void applyTo(WebKitUserContentManager* content);

 private:
  struct FilterUnref {
    void operator()(WebKitUserContentFilter* filter) const {
      webkit_user_content_filter_unref(filter);
    }
  };
  static void onSaved(GObject* store, GAsyncResult* result, gpointer data);

  GObjectPtr<WebKitUserContentFilterStore> store_;
  std::unique_ptr<WebKitUserContentFilter, FilterUnref> filter_;
  std::vector<GObjectPtr<WebKitUserContentManager>> waiting_;
};

}  // namespace corvelle::shell
