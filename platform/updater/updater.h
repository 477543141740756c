// The updater as an update run uses it: check, download with the signature verified, install. A
// fresh updater is built for every run, so that nothing (connections, answers, errors) is carried
// from one run to the next.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/result.h"
#include "platform/updater/check/update_check.h"

namespace corvelle::shell {
class AppHandle;
}

namespace corvelle::updater {

class Updater {
 public:
  virtual ~Updater() = default;
  // No update (nullopt), a newer release, or an error.
  virtual Result<std::optional<PendingUpdate>> checkForUpdate() = 0;
  // The package's bytes, verified against the release signing key; nothing is written to disk.
  virtual Result<std::string> downloadUpdate(const PendingUpdate& update) = 0;
  // Installs the verified package. Where the installer replaces the program from outside, a
  // successful call does not return: the process ends.
  virtual Status installUpdate(const PendingUpdate& update, std::string package) = 0;
};

using UpdaterFactory = std::function<Result<std::unique_ptr<Updater>>(const shell::AppHandle& app)>;

}  // namespace corvelle::updater
