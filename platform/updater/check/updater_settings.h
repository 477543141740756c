// The updater's settings, read from the updater section of the configuration when the program
// starts. Every key may also be written in its hyphenated lower-case form ("allow-downgrades" for
// "allowDowngrades"); a key given in both forms is refused rather than guessed at.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/result.h"
#include "platform/base/url.h"
#include "platform/updater/install_mode.h"

namespace corvelle::updater {

struct WindowsInstallerSettings {
  InstallMode installMode = InstallMode::passive;
  std::vector<std::string> installerArgs;
};

struct UpdaterSettings {
  std::vector<Url> endpoints;  // tried in order
  std::string pubkey;          // the release signing key as the configuration carries it
  std::optional<WindowsInstallerSettings> windows;
  bool dangerousInsecureTransportProtocol = false;
  bool dangerousAcceptInvalidCerts = false;
  bool dangerousAcceptInvalidHostnames = false;
  bool requireSignedVersion = false;
  bool allowDowngrades = false;

  // The installer's mode: passive unless the Windows record names another.
  InstallMode installMode() const { return windows ? windows->installMode : InstallMode::passive; }
};

// The refusal of endpoints that are not https, a start-up failure.
inline constexpr std::string_view kInsecureEndpointError =
    "The configured updater endpoint must use a secure protocol like `https`.";

// Reads the section. Refused: a section that is not an object, a missing `pubkey`, a value of the
// wrong type, an endpoint that is not an absolute URL, an unknown install mode, a key given twice,
// and (unless insecure transport is allowed) an endpoint that is not https. Unknown keys are
// ignored.
Result<UpdaterSettings> readUpdaterSettings(const nlohmann::json& section);

// "allowDowngrades" -> "allow-downgrades".
std::string hyphenatedKey(std::string_view camelCase);

}  // namespace corvelle::updater
