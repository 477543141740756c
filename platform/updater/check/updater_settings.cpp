/*
 * Turns the updater's JSON section into an UpdaterSettings, stopping at the first setting it
 * refuses and returning that error. Values are fetched through lookUp(), which accepts both
 * spellings of a key and tells "absent" from "refused"; the small readers then check the type and
 * convert. An absent optional key leaves the default of the struct in place. The endpoints are
 * parsed early but their scheme is judged last, because that rule depends on a flag read in
 * between.
 */
#include "platform/updater/check/updater_settings.h"

#include <cctype>

namespace corvelle::updater {
namespace {

// The value under `key` or its hyphenated form: none when neither is there, an error when both are.
Result<const nlohmann::json*> lookUp(const nlohmann::json& object, std::string_view key) {
  const std::string camel(key);
  const std::string hyphenated = hyphenatedKey(key);
  const auto first = object.find(camel);
  // A key without capitals has one spelling: "pubkey" hyphenates to itself. Searching for it again
  // would find the same entry and report it as given twice.
  const auto second = hyphenated == camel ? object.end() : object.find(hyphenated);
  if (first != object.end() && second != object.end()) {
    return makeError("the updater setting `" + camel + "` is given twice, also as `" + hyphenated +
                     "`");
  }
  if (first != object.end()) {
    // The pointer leads into the caller's JSON object, so it holds only while that object lives
    // unchanged.
    return &*first;
  }
  if (second != object.end()) {
    return &*second;
  }
  // Absence is a success holding a null pointer. A key written with a JSON null is different: it
  // yields a real pointer and then fails the type check of its reader.
  return static_cast<const nlohmann::json*>(nullptr);
}

Error wrongType(std::string_view key, std::string_view expected) {
  return makeError("the updater setting `" + std::string(key) + "` must be " +
                   std::string(expected));
}

// An absent key leaves `flag` untouched, so the caller must pass one that already holds its
// default.
Status readFlag(const nlohmann::json& object, std::string_view key, bool& flag) {
  auto value = lookUp(object, key);
  if (!value) {
    return value.error();
  }
  if (*value == nullptr) {
    return Status::success();
  }
  if (!(*value)->is_boolean()) {
    return wrongType(key, "true or false");
  }
  flag = (*value)->get<bool>();
  return Status::success();
}

// One item that is not a string refuses the whole list; an empty list is accepted.
Result<std::vector<std::string>> readTexts(const nlohmann::json& value, std::string_view key) {
  if (!value.is_array()) {
    return wrongType(key, "a list of texts");
  }
  std::vector<std::string> texts;
  for (const auto& item : value) {
    if (!item.is_string()) {
      return wrongType(key, "a list of texts");
    }
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

// The spelling must match exactly, capitals included. A value that is not a string and an unknown
// word both fall through to the same error.
Result<InstallMode> readInstallMode(const nlohmann::json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text == "basicUi") {
      return InstallMode::basicUi;
    }
    if (text == "quiet") {
      return InstallMode::quiet;
    }
    if (text == "passive") {
      return InstallMode::passive;
    }
  }
  return wrongType("installMode", "one of \"basicUi\", \"quiet\" and \"passive\"");
}

// Both keys are optional: an empty record yields passive mode and no extra arguments.
Result<WindowsInstallerSettings> readWindows(const nlohmann::json& value) {
  if (!value.is_object()) {
    return wrongType("windows", "a record");
  }
  WindowsInstallerSettings windows;
  auto mode = lookUp(value, "installMode");
  if (!mode) {
    return mode.error();
  }
  if (*mode != nullptr) {
    auto read = readInstallMode(**mode);
    if (!read) {
      return read.error();
    }
    windows.installMode = *read;
  }
  auto arguments = lookUp(value, "installerArgs");
  if (!arguments) {
    return arguments.error();
  }
  if (*arguments != nullptr) {
    auto read = readTexts(**arguments, "installerArgs");
    if (!read) {
      return read.error();
    }
    windows.installerArgs = std::move(*read);
  }
  return windows;
}

}  // namespace

std::string hyphenatedKey(std::string_view camelCase) {
  std::string result;
  for (const char c : camelCase) {
    // The cast is needed because std::isupper is undefined for negative values, which a plain char
    // can hold for bytes above 0x7F.
    if (std::isupper(static_cast<unsigned char>(c))) {
      result.push_back('-');
      result.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    } else {
      result.push_back(c);
    }
  }
  return result;
}

Result<UpdaterSettings> readUpdaterSettings(const nlohmann::json& section) {
  if (!section.is_object()) {
    return makeError("the updater settings must be a record");
  }
  UpdaterSettings settings;

  auto pubkey = lookUp(section, "pubkey");
  if (!pubkey) {
    return pubkey.error();
  }
  // This is the only key that must be present; the others fall back to defaults or to an empty
  // list.
  if (*pubkey == nullptr) {
    return makeError("the updater setting `pubkey` is missing");
  }
  if (!(*pubkey)->is_string()) {
    return wrongType("pubkey", "a text");
  }
  settings.pubkey = (*pubkey)->get<std::string>();

  auto endpoints = lookUp(section, "endpoints");
  if (!endpoints) {
    return endpoints.error();
  }
  // Without this key the endpoint list stays empty, which is not an error here.
  if (*endpoints != nullptr) {
    auto texts = readTexts(**endpoints, "endpoints");
    if (!texts) {
      return texts.error();
    }
    for (const auto& text : *texts) {
      auto url = parseUrl(text);
      if (!url) {
        return makeError("the updater endpoint \"" + text + "\" is not an absolute URL");
      }
      settings.endpoints.push_back(std::move(*url));
    }
  }

  auto windows = lookUp(section, "windows");
  if (!windows) {
    return windows.error();
  }
  if (*windows != nullptr) {
    auto read = readWindows(**windows);
    if (!read) {
      return read.error();
    }
    settings.windows = std::move(*read);
  }

  // Pairs each key with the member it fills, so one loop reads them all. A new flag needs a row
  // here as well as its field, or its key is ignored like an unknown one.
  const struct {
    std::string_view key;
    bool UpdaterSettings::*flag;
  } flags[] = {
      {"dangerousInsecureTransportProtocol", &UpdaterSettings::dangerousInsecureTransportProtocol},
      {"dangerousAcceptInvalidCerts", &UpdaterSettings::dangerousAcceptInvalidCerts},
      {"dangerousAcceptInvalidHostnames", &UpdaterSettings::dangerousAcceptInvalidHostnames},
      {"requireSignedVersion", &UpdaterSettings::requireSignedVersion},
      {"allowDowngrades", &UpdaterSettings::allowDowngrades},
  };
  for (const auto& [key, flag] : flags) {
    if (Status status = readFlag(section, key, settings.*flag); !status) {
      return status.error();
    }
  }

  // Must come after the flag loop: before it the flag still holds its default of false, and a
  // configuration that allows other schemes would be refused.
  if (!settings.dangerousInsecureTransportProtocol) {
    for (const Url& endpoint : settings.endpoints) {
      if (endpoint.scheme() != "https") {
        return makeError(std::string(kInsecureEndpointError));
      }
    }
  }
  return settings;
}

}  // namespace corvelle::updater
