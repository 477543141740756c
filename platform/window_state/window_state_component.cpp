#include "platform/window_state/window_state_component.h"

#include <utility>

#include "platform/shell/app.h"

namespace corvelle::window_state {
namespace {

// Built per call rather than kept: the keeper must not hold the application alive.
StoreEnvironment environmentOf(const shell::AppHandle& app) {
  return StoreEnvironment{
      .configDir = [&app] { return app.config().configDir(); },
      .openWindows = [&app] { return app.windows(); },
  };
}

}  // namespace

WindowStateStore::WindowStateStore(WindowStateSettings settings) : keeper_(std::move(settings)) {}

Status WindowStateStore::start(const shell::AppHandle& app) {
  // A missing or damaged file is no reason to stop the program: the table just starts empty.
  keeper_.loadWindowStates(environmentOf(app));
  return Status::success();
}

void WindowStateStore::windowCreated(const shell::AppHandle& app,
                                     const std::shared_ptr<shell::Window>& window) {
  (void)app;
  keeper_.attachWindow(window);
}

void WindowStateStore::exitNotice(const shell::AppHandle& app) {
  keeper_.applicationExited(environmentOf(app));
}

std::optional<Result<nlohmann::json>> WindowStateStore::invoke(const shell::AppHandle& app,
                                                               shell::Window& caller,
                                                               std::string_view operation,
                                                               const nlohmann::json& arguments) {
  (void)caller;
  return keeper_.invoke(operation, arguments, environmentOf(app));
}

}  // namespace corvelle::window_state
