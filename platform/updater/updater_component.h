// The updater as a platform component: it reads the updater's settings when the program starts
// (a configuration it cannot work with stops the start) and builds a fresh updater for every
// update run from them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/http/http_client.h"
#include "platform/shell/app.h"
#include "platform/updater/check/updater_settings.h"
#include "platform/updater/updater.h"

namespace corvelle::updater {

inline constexpr std::string_view kNoEndpointsError = "Updater does not have any endpoints set.";
inline constexpr std::string_view kNoExtractPathError =
    "Failed to determine updater package extract path.";

// What an installation knows besides the release and its bytes.
struct InstallContext {
  std::filesystem::path program;           // the running program's own file
  std::string productName;                 // "Corvelle"
  std::optional<std::string> packageKind;  // how this copy was packaged ("executable", "nsis")
  WindowsInstallerSettings windows;
  std::vector<std::string> forwardedArguments;  // the program's arguments, its path excepted
  std::function<void()> exitCleanup;            // runs right before an installer takes over
};

// Installs a verified package on this system: see install.cpp in the system's folder.
using InstallPackage =
    std::function<Status(const InstallContext& context, const PendingUpdate& update,
                         std::span<const std::uint8_t> package)>;

// The parts of the system the updater works through; the program gives the real ones.
struct UpdaterSystem {
  http::ClientFactory makeClient;
  std::string extraCaPem;  // a test build's CA, trusted besides the system's roots
  std::function<Result<std::filesystem::path>()> programPath;
  InstallPackage install;
  // Whether this copy can install an update at all (a system-wide or package-managed copy
  // cannot). Asked before every run's first request, so that such a copy fetches nothing.
  // Empty: it can.
  std::function<Status(const InstallContext&)> installable = {};
  // Removes what an installation killed part-way left beside the program's file; run once per
  // process, on the updater's first run. Empty: nothing to remove.
  std::function<void(const std::filesystem::path& program)> removeLeftovers = {};
};

// The system's own way of installing a package (replacing the program's file on Linux).
Status installPackage(const InstallContext& context, const PendingUpdate& update,
                      std::span<const std::uint8_t> package);
// Linux: whether installPackage could put a release in place of this copy, decided from the
// copy's kind and its file alone.
Status checkInstallable(const InstallContext& context);
// Linux: removes the hidden temporary files that a replacement of `program` killed part-way left
// beside it (up to a whole package each).
void removeInstallLeftovers(const std::filesystem::path& program);

class UpdaterComponent final : public shell::Component {
 public:
  explicit UpdaterComponent(UpdaterSystem system);

  std::string_view name() const override { return "updater"; }
  // Reads the settings; a configuration the updater refuses is a start-up failure.
  Status start(const shell::AppHandle& app) override;

  // Any thread, after start. Fails without endpoints, or when the program's own file cannot be
  // found or has no folder.
  Result<std::unique_ptr<Updater>> makeUpdater(const shell::AppHandle& app) const;

 private:
  UpdaterSystem system_;
  std::optional<UpdaterSettings> settings_;
  mutable std::once_flag leftoversRemoved_;
};

}  // namespace corvelle::updater
