#include "config/app_config.h"

#include <cstdlib>

#include "config/update_signing_key.h"
#include "platform/base/base64.h"

namespace corvelle {
namespace {

// CORVELLE_VERSION, checked at configure time to have the Semantic Versioning form.
constexpr std::string_view kVersionText = CORVELLE_VERSION;

constexpr std::string_view kServiceOrigin = CORVELLE_SERVICE_ORIGIN;

Version parsedVersion() {
  // The build refuses a version that does not have the Semantic Versioning shape; one that has
  // the shape and still does not parse (an empty identifier) stops the program rather than let
  // it run, and ask for updates, under a version that no release carries.
  auto version = parseVersion(kVersionText);
  if (!version) {
    std::abort();
  }
  return *version;
}

Result<std::filesystem::path> appendIdentifier(Result<std::filesystem::path> base) {
  if (!base) {
    return base.error();
  }
  return *base / std::string(kIdentifier);
}

}  // namespace

std::string_view serviceOrigin() {
  return kServiceOrigin;
}

std::string_view serviceHost() {
  std::string_view host = kServiceOrigin.substr(kServiceOrigin.find("://") + 3);
  return host.substr(0, host.find(':'));
}

std::string appUrl() {
  return std::string(kServiceOrigin) + "/app";
}

std::vector<std::string> AppConfig::linkSchemes() const {
  std::vector<std::string> schemes;
  auto found = components.find("deep-link");
  if (found == components.end()) {
    return schemes;
  }
  const auto& document = found->second;
  if (document.contains("desktop") && document["desktop"].contains("schemes")) {
    for (const auto& scheme : document["desktop"]["schemes"]) {
      schemes.push_back(scheme.get<std::string>());
    }
  }
  return schemes;
}

std::vector<std::string> AppConfig::updateEndpoints() const {
  std::vector<std::string> endpoints;
  auto found = components.find("updater");
  if (found != components.end() && found->second.contains("endpoints")) {
    for (const auto& endpoint : found->second["endpoints"]) {
      endpoints.push_back(endpoint.get<std::string>());
    }
  }
  return endpoints;
}

std::string AppConfig::updateSigningKey() const {
  auto found = components.find("updater");
  if (found == components.end() || !found->second.contains("pubkey")) {
    return {};
  }
  return found->second["pubkey"].get<std::string>();
}

Result<std::filesystem::path> AppConfig::configDir() const {
  if (!knownFolders) {
    return makeError("no known-folder lookup available");
  }
  return appendIdentifier(knownFolders->roamingAppData());
}

Result<std::filesystem::path> AppConfig::localDataDir() const {
  if (!knownFolders) {
    return makeError("no known-folder lookup available");
  }
  return appendIdentifier(knownFolders->localAppData());
}

Result<std::filesystem::path> AppConfig::cacheDir() const {
  if (!knownFolders) {
    return makeError("no known-folder lookup available");
  }
  return appendIdentifier(knownFolders->localCache());
}

AppConfig assembleAppConfig(std::shared_ptr<const KnownFolders> folders) {
  AppConfig config;

  // 1. Package information.
  config.package.productName = std::string(kProductName);
  config.package.version = parsedVersion();
  config.package.versionText = toString(config.package.version);
  config.package.identifier = std::string(kIdentifier);
  config.package.authors = "Corvelle";
  config.package.description =
      "Corvelle for macOS and Windows: a native window around " + std::string(serviceHost());
  config.package.packageName = "corvelle";

  // 2. Build settings (read only by the build).
  config.build.devServerUrl = "http://localhost:4380/";
  config.build.frontendDist = "../desktop/shell";

  // 3. Window and page security: no declared windows, no content-security policy, no prototype
  // freezing, no local-file scheme, no bridge isolation, no global API object, no extra headers.
  config.security = SecuritySettings{};

  // 4. Packaging.
  config.packaging.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                            "icons/icon.icns", "icons/icon.ico"};
  config.packaging.installerKind = "nsis";
  config.packaging.webviewInstallMode = "downloadBootstrapper";
  config.packaging.fileVersion = "0.1.2.0";
  config.packaging.companyName = "corvelle";

  // 5. Component settings.
  config.components["deep-link"] = {{"desktop", {{"schemes", {std::string(kLinkScheme)}}}}};
  config.components["updater"] = {
      {"endpoints", {std::string(kServiceOrigin) + "/updates/desktop.json"}},
      // The public half of the release signing key, as standard base64 of the whole minisign
      // public-key file the build names. Releases are verified against it.
      {"pubkey", encodeBase64(updateSigningKeyFile())},
      {"windows", {{"installMode", "passive"}}},
  };

  // 6. Built-in files, 7. page permissions.
  config.builtinFiles = builtinFileTable();
  config.permissions = programPermissions();

  config.knownFolders = std::move(folders);
  return config;
}

}  // namespace corvelle
