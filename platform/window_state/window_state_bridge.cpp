// The store's page-bridge operations, read strictly: a missing or mistyped argument is an error
// the page sees, never a guess.
#include "platform/base/strict_json.h"
#include "platform/window_state/window_state_store.h"

namespace corvelle::window_state {
namespace {

Result<uint32_t> aspectsArgument(const nlohmann::json& arguments) {
  if (!arguments.is_object() || !arguments.contains("flags")) {
    return makeError("the argument \"flags\" is missing");
  }
  auto flags = readJsonInteger<uint32_t>(arguments.at("flags"));
  if (!flags) {
    return makeError("the argument \"flags\": " + flags.error().message);
  }
  return *flags;
}

}  // namespace

std::optional<Result<nlohmann::json>> WindowStateKeeper::invoke(
    std::string_view operation, const nlohmann::json& arguments,
    const StoreEnvironment& environment) {
  if (operation == "filename") {
    return Result<nlohmann::json>(nlohmann::json(settings_.fileName));
  }
  if (operation == "save_window_state") {
    auto flags = aspectsArgument(arguments);
    if (!flags) {
      return Result<nlohmann::json>(flags.error());
    }
    if (auto status = saveWindowStates(environment, TrackedAspects(*flags)); !status) {
      return Result<nlohmann::json>(status.error());
    }
    return Result<nlohmann::json>(nlohmann::json(nullptr));
  }
  if (operation == "restore_state") {
    if (!arguments.is_object() || !arguments.contains("label")) {
      return Result<nlohmann::json>(makeError("the argument \"label\" is missing"));
    }
    auto label = readJsonString(arguments.at("label"));
    if (!label) {
      return Result<nlohmann::json>(makeError("the argument \"label\": " + label.error().message));
    }
    auto flags = aspectsArgument(arguments);
    if (!flags) {
      return Result<nlohmann::json>(flags.error());
    }
    for (const auto& window : environment.openWindows()) {
      if (window && window->label() == *label) {
        if (auto status = restoreWindow(*window, TrackedAspects(*flags)); !status) {
          return Result<nlohmann::json>(status.error());
        }
        return Result<nlohmann::json>(nlohmann::json(nullptr));
      }
    }
    return Result<nlohmann::json>(makeError("no open window has the label \"" + *label + "\""));
  }
  return std::nullopt;
}

}  // namespace corvelle::window_state
