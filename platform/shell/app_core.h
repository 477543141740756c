// The shared heart of the window shell: components, windows, the exit path and the page-bridge
// dispatch. Backends call into it; the program reaches it through AppHandle.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell/app.h"
#include "platform/shell/bridge_request.h"
#include "platform/shell/page_access.h"

namespace corvelle::shell {

class AppCore : public std::enable_shared_from_this<AppCore> {
 public:
  AppCore(std::unique_ptr<Backend> backend, std::vector<std::unique_ptr<Component>> components,
          SetupStep setup, std::shared_ptr<const AppConfig> config,
          std::vector<std::string> arguments);

  const AppConfig& config() const { return *config_; }
  const std::vector<std::string>& arguments() const { return arguments_; }
  Backend& backend() { return *backend_; }
  AppHandle handle() { return AppHandle(shared_from_this()); }

  Status startComponents();
  Result<int> run();

  // Windows, on the main thread.
  Result<std::shared_ptr<Window>> createWindow(const WindowAttributes& attributes);
  void windowDestroyed(const Window& window);
  std::shared_ptr<Window> findWindow(std::string_view label) const;
  std::vector<std::shared_ptr<Window>> windows() const { return windows_; }
  Component* findComponent(std::string_view name) const;

  // A request from a page: the permission check on its wire name first, then the component that
  // offers it, which reads the arguments in place. Errors carry the text the page's call fails
  // with.
  Result<nlohmann::json> handleBridgeRequest(Window& window, std::string_view webviewLabel,
                                             std::string_view pageUrl,
                                             const BridgeRequest& request);

  // A page's bridge message as the engine delivers it: read, checked, carried out. Returns the
  // reply's JSON text (encodeBridgeReply), a refusal of a malformed message included.
  std::string answerBridgeMessage(Window& window, std::string_view webviewLabel,
                                  std::string_view pageUrl, std::string_view message);

  // The desktop's token for a window to take the focus with, offered while a start forwarded by
  // another copy of the program is handled; the next window that takes the focus uses it.
  // Main thread.
  void offerActivationToken(std::string token) { activationToken_ = std::move(token); }
  std::optional<std::string> takeActivationToken() { return std::exchange(activationToken_, {}); }

  // The desktop session is ending and the system may end the process as soon as the current
  // message has been handled, before the event loop comes round again: every component gets its
  // exit notice now (the window state is written), and the loop's own exit gives none again.
  // Main thread.
  void endSession();

  void requestExit(int status);  // any thread
  // Asks the pages first (Backend::endRun); a page that keeps its window cancels the restart.
  void requestRestart();  // any thread
  // Ends the run after the pages' unload, without asking them (the end of the desktop session,
  // an update that takes the program's place). Any thread.
  void requestOrderlyExit(int status);
  void exitCleanup();

 private:
  void giveExitNotices();

  std::unique_ptr<Backend> backend_;
  std::vector<std::unique_ptr<Component>> components_;
  SetupStep setup_;
  std::shared_ptr<const AppConfig> config_;
  std::vector<std::string> arguments_;
  std::unique_ptr<PageAccess> pageAccess_;
  std::vector<std::shared_ptr<Window>> windows_;
  std::atomic<bool> restartRequested_ = false;
  std::once_flag cleanupOnce_;
  std::optional<std::string> activationToken_;
  bool exitNoticesGiven_ = false;  // main thread
};

}  // namespace corvelle::shell
