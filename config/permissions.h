// What pages may ask of the native side: the catalogue of every component's page-bridge
// operations, the permission sets that group them, and the records that grant them.
//
// An operation's wire name is "<component>|<operation>", e.g. "window|inner_size".
#pragma once

#include <string>
#include <vector>

namespace corvelle {

struct Permission {
  std::string id;                     // e.g. "core:window:allow-inner-size"
  std::vector<std::string> commands;  // wire names it allows
};

struct PermissionSet {
  std::string id;  // e.g. "core:default"
  std::vector<std::string> permissions;
};

struct PermissionRecord {
  std::string id;
  std::vector<std::string> windows;     // glob patterns over window labels
  std::vector<std::string> webviews;    // glob patterns over web-view labels
  bool local = true;                    // pages served from the asset origin
  std::vector<std::string> remoteUrls;  // URL patterns, for remote records
  std::vector<std::string> granted;     // permission or permission-set ids
  std::vector<std::string> denied;
};

struct PermissionCatalogue {
  std::vector<Permission> permissions;
  std::vector<PermissionSet> sets;
  std::vector<PermissionRecord> records;
};

// The program grants one record, "local-pages": the window shell's default core set to the
// built-in pages in the window labelled "main", and nothing to any remote page.
PermissionCatalogue programPermissions();

}  // namespace corvelle
