// The window-state store as a component of the window shell: it reads the file when the
// application starts, restores and follows every window the shell creates, and writes the file
// when the application exits. The work itself is WindowStateKeeper's; this only connects it to
// the running application.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/shell/component.h"
#include "platform/window_state/window_state_store.h"

namespace corvelle::window_state {

class WindowStateStore : public shell::Component {
 public:
  explicit WindowStateStore(WindowStateSettings settings = {});

  std::string_view name() const override { return "window-state"; }
  Status start(const shell::AppHandle& app) override;
  void windowCreated(const shell::AppHandle& app,
                     const std::shared_ptr<shell::Window>& window) override;
  void exitNotice(const shell::AppHandle& app) override;
  std::optional<Result<nlohmann::json>> invoke(const shell::AppHandle& app, shell::Window& caller,
                                               std::string_view operation,
                                               const nlohmann::json& arguments) override;

  const WindowStateKeeper& keeper() const { return keeper_; }

 private:
  WindowStateKeeper keeper_;
};

}  // namespace corvelle::window_state
