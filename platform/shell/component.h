// A platform component registered on the application builder. Components start in registration
// order when the application is built, hear about every window the shell creates, answer the
// page-bridge operations they offer, and get the exit notice when the event loop ends.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/base/result.h"

namespace corvelle::shell {

class AppHandle;
class Window;

class Component {
 public:
  virtual ~Component() = default;

  // The name under which the component's page-bridge operations are addressed.
  virtual std::string_view name() const = 0;

  // Runs once while the application is built, in registration order, before the event loop.
  // An error stops the build.
  virtual Status start(const AppHandle& app) {
    (void)app;
    return Status::success();
  }

  // A window (with its web view) has just been created.
  virtual void windowCreated(const AppHandle& app, const std::shared_ptr<Window>& window) {
    (void)app;
    (void)window;
  }

  // The event loop has ended and the application exits.
  virtual void exitNotice(const AppHandle& app) { (void)app; }

  // Carries out a page-bridge operation that passed the permission check. nullopt means the
  // component does not offer the operation.
  virtual std::optional<Result<nlohmann::json>> invoke(const AppHandle& app, Window& caller,
                                                       std::string_view operation,
                                                       const nlohmann::json& arguments) {
    (void)app;
    (void)caller;
    (void)operation;
    (void)arguments;
    return std::nullopt;
  }
};

}  // namespace corvelle::shell
