#include "platform/shell/gtk/gtk_asset_host_block.h"

#include "config/app_config.h"

namespace corvelle::shell {
namespace {

constexpr const char* kFilterId = "asset-host-off-the-network";

// The compile's callback holds the block alive until it has run.
struct Saving {
  std::shared_ptr<AssetHostBlock> block;
};

std::string escapedForPattern(std::string_view host) {
  std::string escaped;
  for (char c : host) {
    if (c == '.') {
      escaped += "\\\\.";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace

std::string assetHostBlockRules() {
  // Web schemes only (http, https, ws, wss): the program's own scheme serves the same host name
  // and must stay reachable. User information before the host and a trailing dot after it are
  // the same host.
  return R"([{"trigger":{"url-filter":"^[hw][a-z]*s?://(.*@)?)" + escapedForPattern(kAssetHost) +
         R"(\\.?[:/]"},"action":{"type":"block"}}])";
}

std::shared_ptr<AssetHostBlock> AssetHostBlock::start(const std::string& storePath) {
  auto block = std::make_shared<AssetHostBlock>();
  block->store_.reset(webkit_user_content_filter_store_new(storePath.c_str()));
  const std::string rules = assetHostBlockRules();
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  auto saving = std::make_unique<Saving>(Saving{block});
  webkit_user_content_filter_store_save(block->store_.get(), kFilterId, source, nullptr, onSaved,
                                        saving.release());
  g_bytes_unref(source);
  return block;
}

void AssetHostBlock::onSaved(GObject* store, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Saving> saving(static_cast<Saving*>(data));
  AssetHostBlock& self = *saving->block;
  GError* error = nullptr;
  WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
  if (filter == nullptr) {
    // Not expected: the rule is the program's own. isAllowedUrl still refuses the host in the
    // window; requests from frames are then not held back.
    g_warning("the asset host's content filter could not be compiled: %s",
              error != nullptr ? error->message : "no reason given");
    if (error != nullptr) {
      g_error_free(error);
    }
    self.waiting_.clear();
    return;
  }
  self.filter_.reset(filter);
  for (auto& content : self.waiting_) {
    webkit_user_content_manager_add_filter(content.get(), self.filter_.get());
  }
  self.waiting_.clear();
}

void AssetHostBlock::applyTo(WebKitUserContentManager* content) {
  if (filter_) {
    webkit_user_content_manager_add_filter(content, filter_.get());
    return;
  }
  waiting_.emplace_back(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content)));
}

}  // namespace corvelle::shell
