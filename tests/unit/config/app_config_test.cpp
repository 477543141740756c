#include "config/app_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "platform/base/base64.h"
#include "platform/folders/xdg_known_folders.h"
#include "tests/unit/support/fake_folders.h"

namespace corvelle {
namespace {

AppConfig assembled() {
  return assembleAppConfig(std::make_shared<testing::FakeFolders>());
}

TEST(AppConfig, PackageInformation) {
  AppConfig config = assembled();
  EXPECT_EQ(config.package.productName, "Corvelle");
  // The configured version (CORVELLE_VERSION, 0.1.2 unless the build names another).
  EXPECT_EQ(config.package.versionText, CORVELLE_VERSION);
  EXPECT_EQ(toString(config.package.version), CORVELLE_VERSION);
  // regex_match has to cover the whole text, so the part between "com." and ".app" cannot hold
  // another dot.
  EXPECT_TRUE(std::regex_match(config.package.identifier, std::regex("com\\.[a-z0-9-]+\\.app")));
  EXPECT_EQ(config.package.packageName, "corvelle");
  EXPECT_EQ(config.package.description,
            "Corvelle for macOS and Windows: a native window around " + std::string(serviceHost()));
}

TEST(AppConfig, ComponentSettingsHoldExactlyTheLinkHandlerAndTheUpdater) {
  AppConfig config = assembled();
  // The exact count makes an added component fail here even when the two expected ones are
  // correct.
  ASSERT_EQ(config.components.size(), 2u);
  EXPECT_EQ(config.linkSchemes(), std::vector<std::string>{"corvelle"});
  EXPECT_EQ(config.updateEndpoints(),
            std::vector<std::string>{std::string(serviceOrigin()) + "/updates/desktop.json"});
  const auto& updater = config.components.at("updater");
  EXPECT_EQ(updater["windows"]["installMode"], "passive");
  EXPECT_FALSE(updater["windows"].contains("installerArgs"));
  for (const char* key :
       {"dangerousInsecureTransportProtocol", "dangerousAcceptInvalidCerts",
        "dangerousAcceptInvalidHostnames", "requireSignedVersion", "allowDowngrades"}) {
    // The key itself must be absent; one written out with the value false would fail too.
    EXPECT_FALSE(updater.contains(key)) << key;
  }
}

TEST(AppConfig, SecuritySettingsAddNothingToPages) {
  AppConfig config = assembled();
  EXPECT_TRUE(config.security.contentSecurityPolicy.empty());
  EXPECT_FALSE(config.security.freezePrototype);
  EXPECT_FALSE(config.security.assetProtocol);
  EXPECT_FALSE(config.security.injectGlobalApi);
  EXPECT_TRUE(config.security.extraHeaders.empty());
  EXPECT_FALSE(config.security.declaresWindows);
}

TEST(AppConfig, BuiltInFilesHoldTheStartPageOnly) {
  AppConfig config = assembled();
  ASSERT_EQ(config.builtinFiles.size(), 1u);
  EXPECT_EQ(config.builtinFiles[0].path, "/index.html");
  EXPECT_EQ(config.builtinFiles[0].mimeType, "text/html");
}

TEST(AppConfig, PermissionsGrantOneRecordToLocalPagesInMain) {
  AppConfig config = assembled();
  // Another record could grant more than the one examined below, so the count is fixed before the
  // content is read.
  ASSERT_EQ(config.permissions.records.size(), 1u);
  const PermissionRecord& record = config.permissions.records[0];
  EXPECT_EQ(record.windows, std::vector<std::string>{"main"});
  EXPECT_TRUE(record.webviews.empty());
  EXPECT_TRUE(record.local);
  EXPECT_TRUE(record.remoteUrls.empty());
  EXPECT_EQ(record.granted, std::vector<std::string>{"core:default"});
  EXPECT_TRUE(record.denied.empty());
}

// The signing key is the base64 of a whole minisign public-key file: two 56-character lines,
// the comment ending in the key id, and the base64 of "Ed", the 8 key-id bytes and the key.
TEST(UpdateSigningKey, HasTheMinisignPublicKeyFileForm) {
  const std::string key = assembled().updateSigningKey();
  // 152 base64 characters without padding decode to 152 / 4 * 3 = 114 bytes, which is 56 + 1 + 56
  // + 1: two lines, each with its newline. The size checks must precede the fixed offsets used
  // below.
  ASSERT_EQ(key.size(), 152u);
  EXPECT_EQ(key.find('='), std::string::npos);
  auto file = decodeBase64(key);
  ASSERT_TRUE(file.ok());
  ASSERT_EQ(file->size(), 114u);
  const std::string text(file->begin(), file->end());
  ASSERT_EQ(text[56], '\n');
  ASSERT_EQ(text[113], '\n');
  const std::string comment = text.substr(0, 56);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(
      comment, match, std::regex("untrusted comment: minisign public key: ([0-9A-F]{16})")));
  auto keyBytes = decodeBase64(text.substr(57, 56));
  ASSERT_TRUE(keyBytes.ok());
  // 56 characters give 42 bytes: 2 for "Ed", 8 for the key id and 32 for the key.
  ASSERT_EQ(keyBytes->size(), 42u);
  EXPECT_EQ((*keyBytes)[0], 'E');
  EXPECT_EQ((*keyBytes)[1], 'd');
  uint64_t keyId = 0;
  // The id is stored lowest byte first but printed highest digit first, so the loop starts at the
  // last byte: 01 02 03 04 05 06 07 08 gives 0807060504030201.
  for (int index = 7; index >= 0; --index) {
    keyId = (keyId << 8) | (*keyBytes)[2 + index];
  }
  EXPECT_EQ(keyId, std::stoull(match[1].str(), nullptr, 16));
}

// config/release-signing-key.pub unless the build names another key file.
TEST(UpdateSigningKey, IsTheConfiguredPublicKeyFile) {
  // Binary mode keeps the line ends as stored; one changed byte would give different base64.
  std::ifstream in(CORVELLE_UPDATE_PUBKEY_FILE, std::ios::binary);
  ASSERT_TRUE(in);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(encodeBase64(content.str()), assembled().updateSigningKey());
}

TEST(AppConfigFolders, AppendTheIdentifierOrReportTheFailure) {
  auto folders = std::make_shared<testing::FakeFolders>();
  AppConfig config = assembleAppConfig(folders);
  EXPECT_EQ(*config.configDir(), "/home/user/.config/com.corvelle.app");
  EXPECT_EQ(*config.localDataDir(), "/home/user/.local/share/com.corvelle.app");
  // The change comes after assembly and must still be noticed, so the configuration has to ask the
  // folder object on each call and not store the path. Losing one folder must not affect the
  // other.
  folders->roaming.reset();
  EXPECT_FALSE(config.configDir().ok());
  EXPECT_TRUE(config.localDataDir().ok());
  folders->local.reset();
  EXPECT_FALSE(config.localDataDir().ok());
}

struct XdgCase {
  std::map<std::string, std::string> environment;
  std::optional<std::string> roaming;  // nullopt: the lookup fails
  std::optional<std::string> local;
};

TEST(XdgKnownFolders, FollowTheBaseDirectoryRules) {
  // An empty or relative XDG variable counts as unset and falls back to HOME. A valid one needs no
  // HOME: with XDG_CONFIG_HOME alone, "/cfg" is found while the data folder fails. A relative HOME
  // is no fallback either.
  const XdgCase cases[] = {
      {{{"HOME", "/home/ada"}}, "/home/ada/.config", "/home/ada/.local/share"},
      {{{"HOME", "/home/ada"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}},
       "/cfg",
       "/data"},
      {{{"HOME", "/home/ada"}, {"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", "relative/dir"}},
       "/home/ada/.config",
       "/home/ada/.local/share"},
      {{{"XDG_CONFIG_HOME", "/cfg"}}, "/cfg", std::nullopt},
      {{}, std::nullopt, std::nullopt},
      {{{"HOME", "not/absolute"}}, std::nullopt, std::nullopt},
      {{{"HOME", "/home/bob"}}, "/home/bob/.config", "/home/bob/.local/share"},
  };
  for (const auto& c : cases) {
    XdgKnownFolders folders([&](const char* name) -> std::optional<std::string> {
      auto found = c.environment.find(name);
      if (found == c.environment.end()) {
        // nullopt means the variable is not set, which the lookup can tell apart from one set to
        // an empty string.
        return std::nullopt;
      }
      return found->second;
    });
    auto roaming = folders.roamingAppData();
    auto local = folders.localAppData();
    ASSERT_EQ(roaming.ok(), c.roaming.has_value());
    ASSERT_EQ(local.ok(), c.local.has_value());
    if (c.roaming) {
      EXPECT_EQ(roaming->string(), *c.roaming);
    }
    if (c.local) {
      EXPECT_EQ(local->string(), *c.local);
    }
  }
}

// The engine's caches go to the cache folder, never beside the profile's data.
struct CacheCase {
  std::map<std::string, std::string> environment;
  std::optional<std::string> cache;  // nullopt: the lookup fails
  std::optional<std::string> local;
};

TEST(XdgKnownFolders, CachesFollowXdgCacheHome) {
  const CacheCase cases[] = {
      {{{"HOME", "/home/ada"}}, "/home/ada/.cache", "/home/ada/.local/share"},
      {{{"HOME", "/home/ada"}, {"XDG_CACHE_HOME", "/fast/cache"}, {"XDG_DATA_HOME", "/data"}},
       "/fast/cache",
       "/data"},
      {{{"HOME", "/home/ada"}, {"XDG_CACHE_HOME", "cache"}}, "/home/ada/.cache", std::nullopt},
      {{{"XDG_CACHE_HOME", "/fast/cache"}}, "/fast/cache", std::nullopt},
      {{}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    XdgKnownFolders folders([&](const char* name) -> std::optional<std::string> {
      auto found = c.environment.find(name);
      if (found == c.environment.end()) {
        return std::nullopt;
      }
      return found->second;
    });
    auto cache = folders.localCache();
    ASSERT_EQ(cache.ok(), c.cache.has_value());
    if (c.cache) {
      EXPECT_EQ(cache->string(), *c.cache);
    }
    if (c.local) {
      EXPECT_EQ(folders.localAppData()->string(), *c.local);
    }
    AppConfig config = assembleAppConfig(std::make_shared<XdgKnownFolders>(folders));
    auto cacheDir = config.cacheDir();
    ASSERT_EQ(cacheDir.ok(), c.cache.has_value());
    if (c.cache) {
      EXPECT_EQ(*cacheDir, std::filesystem::path(*c.cache) / "com.corvelle.app");
      EXPECT_NE(*cacheDir, config.localDataDir().valueOr(std::filesystem::path()));
    }
  }
}

}  // namespace
}  // namespace corvelle
