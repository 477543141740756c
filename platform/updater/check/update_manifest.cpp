/*
 * Turns the body of an updater response into a checked UpdateManifest and picks one download out
 * of it. readUpdateManifest parses strictly, takes the fields in a fixed order and stops at the
 * first fault, so its caller gets a complete manifest or one error. The result has one of two
 * forms: a map of platform entries, or a single top-level url and signature. findDownload relies
 * on that.
 */
#include "platform/updater/check/update_manifest.h"

#include "platform/base/strict_json.h"

namespace corvelle::updater {
namespace {

// Release notes and signatures are small; the bound only keeps a hostile document from nesting
// deep enough to matter.
constexpr std::size_t kMaxManifestDepth = 16;

// Has three outcomes, so callers test twice: an error for a value that is not a string (JSON null
// included), an empty optional for a missing key, otherwise the text. An empty string counts as
// present.
Result<std::optional<std::string>> optionalText(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) {
    return std::optional<std::string>();
  }
  if (!found->is_string()) {
    return makeError(std::string("the `") + key + "` field of the updater response is not text");
  }
  return std::optional<std::string>(found->get<std::string>());
}

// `where` is the middle of the error sentence and names the field, so one helper serves both the
// platform entries and the top level.
Result<Url> absoluteUrl(const std::string& text, const std::string& where) {
  auto url = parseUrl(text);
  if (!url) {
    return makeError("the " + where + " is not an absolute URL: " + text);
  }
  return std::move(*url);
}

Result<PlatformEntry> readPlatformEntry(const std::string& key, const nlohmann::json& value) {
  if (!value.is_object()) {
    return makeError("the platform entry `" + key + "` is not an object");
  }
  auto url = optionalText(value, "url");
  auto signature = optionalText(value, "signature");
  if (!url) {
    return url.error();
  }
  if (!signature) {
    return signature.error();
  }
  if (!*url) {
    return makeError("the platform entry `" + key + "` has no `url`");
  }
  if (!*signature) {
    return makeError("the platform entry `" + key + "` has no `signature`");
  }
  auto parsed = absoluteUrl(**url, "`url` of the platform entry `" + key + "`");
  if (!parsed) {
    return parsed.error();
  }
  return PlatformEntry{std::move(*parsed), std::move(**signature)};
}

}  // namespace

Result<UpdateManifest> readUpdateManifest(std::string_view body) {
  StrictJsonOptions options;
  options.maxDepth = kMaxManifestDepth;
  auto document = parseStrictJson(body, options);
  if (!document) {
    return document.error();
  }
  if (!document->is_object()) {
    return makeError("the updater response is not a JSON object");
  }
  UpdateManifest manifest;

  auto versionText = optionalText(*document, "version");
  if (!versionText) {
    return versionText.error();
  }
  if (!*versionText) {
    return makeError("the `version` field was not set on the updater response");
  }
  // The prefix has to go before parsing: "v1.4.0" is read as 1.4.0.
  auto version = parseVersion(stripLeadingVs(**versionText));
  if (!version) {
    return makeError("the `version` of the updater response is not a version: " +
                     version.error().message);
  }
  manifest.version = std::move(*version);

  auto notes = optionalText(*document, "notes");
  if (!notes) {
    return notes.error();
  }
  manifest.notes = std::move(*notes);

  auto pubDate = optionalText(*document, "pub_date");
  if (!pubDate) {
    return pubDate.error();
  }
  // A missing date is fine, but one that is present and malformed rejects the whole manifest.
  if (*pubDate) {
    auto parsed = parseRfc3339(**pubDate);
    if (!parsed) {
      return makeError("the `pub_date` of the updater response is not an RFC 3339 date-time: " +
                       parsed.error().message);
    }
    manifest.pubDate = *parsed;
  }

  if (const auto platforms = document->find("platforms"); platforms != document->end()) {
    if (!platforms->is_object()) {
      return makeError("the `platforms` field of the updater response is not an object");
    }
    // Done before the loop so that an empty `platforms` object still counts as present;
    // findDownload then reports the keys it tried instead of looking at the top level.
    manifest.platforms.emplace();
    for (const auto& [key, value] : platforms->items()) {
      // Each entry is checked, not just this platform's, so one bad entry for another system fails
      // the manifest.
      auto entry = readPlatformEntry(key, value);
      if (!entry) {
        return entry.error();
      }
      manifest.platforms->emplace(key, std::move(*entry));
    }
    return manifest;
  }

  // Only a manifest without `platforms` gets here. Both fields are required from now on, because
  // findDownload dereferences them unchecked.
  auto url = optionalText(*document, "url");
  if (!url) {
    return url.error();
  }
  if (!*url) {
    return makeError("the `url` field was not set on the updater response");
  }
  auto signature = optionalText(*document, "signature");
  if (!signature) {
    return signature.error();
  }
  if (!*signature) {
    return makeError("the `signature` field was not set on the updater response");
  }
  auto parsed = absoluteUrl(**url, "`url` of the updater response");
  if (!parsed) {
    return parsed.error();
  }
  manifest.url = std::move(*parsed);
  manifest.signature = std::move(**signature);
  return manifest;
}

Result<Download> findDownload(const UpdateManifest& manifest, std::span<const std::string> keys) {
  if (!manifest.platforms) {
    return Download{*manifest.url, *manifest.signature};
  }
  // The order of `keys` decides, not that of the map: with "linux-x86_64-deb" ahead of
  // "linux-x86_64", the package-specific entry wins when both exist.
  for (const std::string& key : keys) {
    if (const auto found = manifest.platforms->find(key); found != manifest.platforms->end()) {
      return Download{found->second.url, found->second.signature};
    }
  }
  std::string tried;
  for (const std::string& key : keys) {
    tried += (tried.empty() ? "" : ", ") + key;
  }
  return makeError("the updater response has no download for this platform (tried " + tried + ")");
}

}  // namespace corvelle::updater
