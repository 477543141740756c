#include "config/permissions.h"

namespace corvelle {
namespace {

// Every operation the registered components and the shell offer to pages. Only the read-only
// queries of the core set are granted to anybody.
std::vector<Permission> catalogue() {
  auto allow = [](std::string id, std::vector<std::string> commands) {
    return Permission{std::move(id), std::move(commands)};
  };
  return {
      allow("core:app:allow-name", {"app|name"}),
      allow("core:app:allow-version", {"app|version"}),
      allow("core:window:allow-inner-size", {"window|inner_size"}),
      allow("core:window:allow-outer-position", {"window|outer_position"}),
      allow("core:window:allow-is-maximized", {"window|is_maximized"}),
      allow("core:window:allow-is-minimized", {"window|is_minimized"}),
      allow("core:window:allow-is-fullscreen", {"window|is_fullscreen"}),
      allow("core:window:allow-is-visible", {"window|is_visible"}),
      allow("core:window:allow-title", {"window|title"}),
      allow("core:window:allow-monitors", {"window|monitors"}),
      allow("core:window:allow-set-title", {"window|set_title"}),
      allow("core:window:allow-close", {"window|close"}),
      allow("core:window:allow-set-size", {"window|set_size"}),
      allow("core:window:allow-set-position", {"window|set_position"}),
      allow("core:window:allow-set-focus", {"window|set_focus"}),
      allow("core:window:allow-show", {"window|show"}),
      allow("core:window:allow-hide", {"window|hide"}),
      allow("core:webview:allow-navigate", {"webview|navigate"}),
      allow("deep-link:allow-get-current", {"deep-link|get_current"}),
      allow("deep-link:allow-register", {"deep-link|register"}),
      allow("deep-link:allow-unregister", {"deep-link|unregister"}),
      allow("deep-link:allow-is-registered", {"deep-link|is_registered"}),
      allow("dialog:allow-message", {"dialog|message"}),
      allow("dialog:allow-open", {"dialog|open"}),
      allow("dialog:allow-save", {"dialog|save"}),
      allow("browser-launcher:allow-open-url", {"browser-launcher|open_url"}),
      allow("browser-launcher:allow-open-path", {"browser-launcher|open_path"}),
      allow("browser-launcher:allow-reveal-item-in-dir", {"browser-launcher|reveal_item_in_dir"}),
      allow("updater:allow-check", {"updater|check"}),
      allow("updater:allow-download", {"updater|download"}),
      allow("updater:allow-install", {"updater|install"}),
      allow("updater:allow-download-and-install", {"updater|download_and_install"}),
      allow("window-state:allow-save-window-state", {"window-state|save_window_state"}),
      allow("window-state:allow-restore-state", {"window-state|restore_state"}),
      allow("window-state:allow-filename", {"window-state|filename"}),
  };
}

}  // namespace

PermissionCatalogue programPermissions() {
  PermissionCatalogue result;
  result.permissions = catalogue();
  // These ids must match the catalogue's letter for letter. They are its first ten entries;
  // "core:window:allow-set-title", the eleventh, changes the window and is left out. Adding an id
  // here widens what the record below grants.
  result.sets.push_back(PermissionSet{
      "core:default",
      {"core:app:allow-name", "core:app:allow-version", "core:window:allow-inner-size",
       "core:window:allow-outer-position", "core:window:allow-is-maximized",
       "core:window:allow-is-minimized", "core:window:allow-is-fullscreen",
       "core:window:allow-is-visible", "core:window:allow-title", "core:window:allow-monitors"}});
  // The grant names the set, not single permissions. It lists the window "main" and local pages,
  // with no remote address. The designated initialisers must stay in the order in which the struct
  // declares its fields.
  result.records.push_back(PermissionRecord{
      .id = "local-pages",
      .windows = {"main"},
      .webviews = {},
      .local = true,
      .remoteUrls = {},
      .granted = {"core:default"},
      .denied = {},
  });
  return result;
}

}  // namespace corvelle
