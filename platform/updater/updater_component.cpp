#include "platform/updater/updater_component.h"

#include <utility>

#include "platform/updater/check/package_kind.h"
#include "platform/updater/check/update_check.h"
#include "platform/updater/check/update_request.h"
#include "platform/updater/download.h"

namespace corvelle::updater {
namespace {

// Views the string's own storage without copying, so the span is valid only while the string lives
// unchanged.
std::span<const std::uint8_t> bytesOf(const std::string& package) {
  return {reinterpret_cast<const std::uint8_t*>(package.data()), package.size()};
}

class SystemUpdater final : public Updater {
 public:
  SystemUpdater(UpdaterSettings settings, CheckFacts facts, http::ClientFactory makeClient,
                InstallPackage install, std::function<Status(const InstallContext&)> installable,
                InstallContext context)
      : settings_(std::move(settings)),
        facts_(std::move(facts)),
        makeClient_(std::move(makeClient)),
        install_(std::move(install)),
        installable_(std::move(installable)),
        context_(std::move(context)) {}

  // A copy that could not install what it finds asks for nothing.
  Result<std::optional<PendingUpdate>> checkForUpdate() override {
    if (Status can = installable(); !can) {
      return can.error();
    }
    return updater::checkForUpdate(settings_, facts_, makeClient_);
  }

  Result<std::string> downloadUpdate(const PendingUpdate& update) override {
    if (Status can = installable(); !can) {
      return can.error();
    }
    return updater::downloadUpdate(update, downloadSettings(settings_, facts_), makeClient_);
  }

  Status installUpdate(const PendingUpdate& update, std::string package) override {
    // Calling an empty std::function would throw, so its absence becomes an ordinary error.
    if (!install_) {
      return makeError("this system has no way to install updates");
    }
    // The package belongs to this call, so the span must not be used after install_ returns.
    return install_(context_, update, bytesOf(package));
  }

 private:
  Status installable() const { return installable_ ? installable_(context_) : Status::success(); }

  UpdaterSettings settings_;
  CheckFacts facts_;
  http::ClientFactory makeClient_;
  InstallPackage install_;
  std::function<Status(const InstallContext&)> installable_;
  InstallContext context_;
};

}  // namespace

UpdaterComponent::UpdaterComponent(UpdaterSystem system) : system_(std::move(system)) {}

Status UpdaterComponent::start(const shell::AppHandle& app) {
  const auto& components = app.config().components;
  auto section = components.find(std::string(name()));
  if (section == components.end()) {
    return makeError("the updater has no settings");
  }
  auto settings = readUpdaterSettings(section->second);
  if (!settings) {
    return settings.error();
  }
  // Stored only once reading has succeeded; after a failed first start the optional stays empty
  // and makeUpdater refuses.
  settings_ = std::move(*settings);
  return Status::success();
}

Result<std::unique_ptr<Updater>> UpdaterComponent::makeUpdater(const shell::AppHandle& app) const {
  if (!settings_) {
    return makeError("the updater has not started");
  }
  if (settings_->endpoints.empty()) {
    return makeError(std::string(kNoEndpointsError));
  }
  if (!system_.programPath) {
    return makeError("cannot find the program's own file");
  }
  auto program = system_.programPath();
  if (!program) {
    return program.error();
  }
  if (!program->has_parent_path()) {
    return makeError(std::string(kNoExtractPathError));
  }
  if (system_.removeLeftovers) {
    std::call_once(leftoversRemoved_, [&] { system_.removeLeftovers(*program); });
  }

  const AppConfig& config = app.config();
  CheckFacts facts{
      .running = config.package.version,
      .target = std::string(buildTarget()),
      .arch = std::string(buildArch()),
      .packageKind = packageKindFromMarker(packageKindMarker()),
      .userAgent = updaterUserAgent(config.package.versionText),
      .extraCaPem = system_.extraCaPem,
  };
  InstallContext context{
      .program = *program,
      .productName = config.package.productName,
      .packageKind = facts.packageKind,
      .windows = settings_->windows.value_or(WindowsInstallerSettings{}),
      .forwardedArguments = {},
      .exitCleanup = [app] { app.exitCleanup(); },
  };
  const auto& arguments = app.arguments();
  if (!arguments.empty()) {
    context.forwardedArguments.assign(arguments.begin() + 1, arguments.end());
  }
  return std::unique_ptr<Updater>(
      std::make_unique<SystemUpdater>(*settings_, std::move(facts), system_.makeClient,
                                      system_.install, system_.installable, std::move(context)));
}

}  // namespace corvelle::updater
