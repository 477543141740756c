// The window shell: an application built from ordered components and one set-up step, an event
// loop on the main thread, and windows with web views. A desktop backend (GTK here, the Windows
// API elsewhere) supplies the OS side through `Backend`; everything else is shared.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "platform/base/result.h"
#include "platform/shell/component.h"
#include "platform/shell/geometry.h"
#include "platform/shell/window.h"

namespace corvelle::shell {

class AppCore;

// The program's navigation hook: true lets a navigation of the window's main frame go ahead,
// false cancels it. It may hand a refused address to the system.
using NavigationCheck = std::function<bool(const Url& target)>;
// Whether the window may show an address; pure, asks nobody. Decides where checkNavigation is not
// asked:
// what the main frame may stay on, which hosts may prompt for credentials or start downloads.
using AllowListCheck = std::function<bool(const Url& target)>;
// The page asked for a new window (a "_blank" link, window.open). The shell never opens one.
using NewWindowHook = std::function<void(const Url& target)>;
// The main frame finished loading a page the window allows (its address given).
using PageLoadedHook = std::function<void(const Url& page)>;

struct WindowAttributes {
  std::string label;
  std::string url;  // absolute address of the first page
  // Where the first page is expected to move on to (empty: nowhere known). The shell may connect
  // to that server while the first page loads, so that the move does not wait for a connection.
  std::string preconnectUrl;
  std::string title;
  LogicalSize innerSize{800, 600};
  LogicalSize minInnerSize{0, 0};
  std::string documentStartScript;  // main frame only, before the page's own scripts
  NavigationCheck checkNavigation;
  AllowListCheck isAllowedUrl;  // unset: every address is allowed
  NewWindowHook newWindowHook;
  PageLoadedHook pageLoadedHook;  // unset: nobody is told
};

// A web engine that the system installs on its own (WebView2's runtime) and that it lacks.
struct MissingWebEngine {
  std::string name;          // as the user knows it
  std::string downloadPage;  // where the user gets it
};

// A shared, copyable reference to the running application, valid for the life of the process.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  // Any thread.
  const AppConfig& config() const;
  const std::vector<std::string>& arguments() const;
  void postToMainThread(std::function<void()> task) const;
  void exit(int status) const;
  // Asks the pages as a close of the window does, and restarts only when they let it.
  void restart() const;
  // The clean-up that must run before the process ends without passing through the loop's exit.
  void exitCleanup() const;
  // Where the built-in files are served, e.g. "corvelle-shell://corvelle.localhost".
  std::string assetOrigin() const;
  // After a window could not be made: the web engine the system lacks, if that was the reason.
  std::optional<MissingWebEngine> missingWebEngine() const;

  // Main thread only.
  Result<std::shared_ptr<Window>> createWindow(WindowAttributes attributes) const;
  std::shared_ptr<Window> findWindow(std::string_view label) const;
  std::vector<std::shared_ptr<Window>> windows() const;
  Component* findComponent(std::string_view name) const;
  template <typename C>
  C* component(std::string_view name) const {
    return dynamic_cast<C*>(findComponent(name));
  }

  AppCore& core() const { return *core_; }

 private:
  std::shared_ptr<AppCore> core_;
};

// What a desktop backend supplies.
class Backend {
 public:
  virtual ~Backend() = default;

  // Prepares the toolkit and the web engine (profile folder, built-in file serving, bridge).
  // Runs after every component has started; until then only `post` is used.
  virtual Status initialize(AppCore& core) = 0;
  // Builds a window without showing it or loading its page; `windowReady` follows once every
  // component has seen the window, and shows it and loads the first page.
  virtual Result<std::shared_ptr<Window>> createWindow(AppCore& core,
                                                       const WindowAttributes& attributes) = 0;
  virtual void windowReady(const std::shared_ptr<Window>& window) = 0;
  // Thread-safe: runs the task on the main thread, in the event loop.
  virtual void post(std::function<void()> task) = 0;
  // Runs the event loop; `ready` is called once, from inside the loop, when it is running.
  virtual int run(std::function<void()> ready) = 0;
  virtual void quit(int status) = 0;
  // Ends the run the orderly way, on the main thread: with `askPages` every window's page is asked
  // first (its beforeunload, and the program's own question when the page wants to stay); a page
  // that keeps its window keeps everything as it was, and nothing more happens. Otherwise
  // `approved` runs, every page gets its unload (pagehide, visibilitychange, and the requests they
  // send reach the network, within a bound), and the loop ends with `status`. The default, for a
  // backend without pages to ask, ends the loop at once.
  virtual void endRun(int status, bool /*askPages*/, std::function<void()> approved) {
    if (approved) {
      approved();
    }
    quit(status);
  }
  virtual std::string assetOrigin() const = 0;
  // Starts a fresh copy of the program from `program` with `arguments` (the first is the name the
  // program was started by) and returns; the caller then ends the process.
  virtual void restartProcess(const std::filesystem::path& program,
                              const std::vector<std::string>& arguments) = 0;
  // Releases what the toolkit holds before the process ends outside the event loop.
  virtual void cleanup() {}
  // Once `createWindow` has failed because the system lacks the engine: which one, and where the
  // user gets it. Engines that come with the program are never missing.
  virtual std::optional<MissingWebEngine> missingWebEngine() const { return std::nullopt; }
};

using SetupStep = std::function<Status(const AppHandle& app)>;

class App {
 public:
  explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
  AppHandle handle() const { return AppHandle(core_); }
  // Runs the event loop until the application exits and returns the exit status. The set-up
  // step runs when the loop is ready; its error is returned as the error of `run`.
  Result<int> run();

 private:
  std::shared_ptr<AppCore> core_;
};

class AppBuilder {
 public:
  explicit AppBuilder(std::unique_ptr<Backend> backend);
  // An empty component is skipped.
  AppBuilder& addComponent(std::unique_ptr<Component> component);
  AppBuilder& setup(SetupStep step);
  // Adds the shell's core components behind the registered ones, starts every component in
  // registration order, then starts the toolkit and the web engine.
  Result<App> build(std::shared_ptr<const AppConfig> config, std::vector<std::string> arguments);

 private:
  std::unique_ptr<Backend> backend_;
  std::vector<std::unique_ptr<Component>> components_;
  SetupStep setup_;
};

}  // namespace corvelle::shell
