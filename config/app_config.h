// AppConfig: every value the program is built with. Assembled once at start, then read-only and
// shared between threads without locks. Nothing here is read from a file, the environment or the
// command line.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/builtin_files.h"
#include "config/known_folders.h"
#include "config/permissions.h"
#include "platform/base/result.h"
#include "platform/base/semver.h"

namespace corvelle {

// Fixed names of the program. The service origin is a configure-time option so that a test
// build can point the program at a local fake service; a release build uses the default. The
// version is one too (CORVELLE_VERSION, seen by app_config.cpp alone): read it from the record.
inline constexpr std::string_view kProductName = "Corvelle";
inline constexpr std::string_view kIdentifier = "com.corvelle.app";
inline constexpr std::string_view kLinkScheme = "corvelle";
inline constexpr std::string_view kAssetHost = "corvelle.localhost";
inline constexpr std::string_view kAssetScheme = "corvelle-shell";
std::string_view serviceOrigin();  // e.g. "https://corvelle.app"
std::string_view serviceHost();    // e.g. "corvelle.app"
std::string appUrl();              // serviceOrigin() + "/app"

struct PackageInfo {
  std::string productName;
  Version version;
  std::string versionText;
  std::string identifier;
  std::string authors;
  std::string description;
  std::string packageName;
};

struct BuildSettings {
  std::string devServerUrl;  // development builds only
  std::string frontendDist;  // start-page source folder, relative to the build configuration
};

struct SecuritySettings {
  bool declaresWindows = false;       // MainWindow is made by the set-up step, not by the record
  std::string contentSecurityPolicy;  // empty: none, not even for built-in files
  bool freezePrototype = false;
  bool assetProtocol = false;  // pages get no scheme through which to read local files
  bool bridgeIsolation = false;
  bool injectGlobalApi = false;
  std::map<std::string, std::string> extraHeaders;
};

struct PackagingSettings {
  std::vector<std::string> icons;
  std::string installerKind;  // "nsis"
  std::string webviewInstallMode;
  std::string fileVersion;  // fixed numeric file and product version
  std::string companyName;
};

class AppConfig {
 public:
  PackageInfo package;
  BuildSettings build;
  SecuritySettings security;
  PackagingSettings packaging;
  // Component settings key ("deep-link", "updater") -> settings document.
  std::map<std::string, nlohmann::json> components;
  std::span<const BuiltinFile> builtinFiles;
  PermissionCatalogue permissions;

  // The link schemes the link-scheme handler recognises and registers.
  std::vector<std::string> linkSchemes() const;
  // The updater's endpoint list and public key.
  std::vector<std::string> updateEndpoints() const;
  std::string updateSigningKey() const;

  // The user's roaming and local application-data folders followed by the identifier. Neither
  // is created here.
  Result<std::filesystem::path> configDir() const;
  Result<std::filesystem::path> localDataDir() const;
  // The user's cache folder followed by the identifier: what can be fetched again (the web
  // engine's caches). Not created here.
  Result<std::filesystem::path> cacheDir() const;

  std::shared_ptr<const KnownFolders> knownFolders;
};

// Builds the record from the program's constants.
AppConfig assembleAppConfig(std::shared_ptr<const KnownFolders> folders);

}  // namespace corvelle
