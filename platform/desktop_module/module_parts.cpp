#include "platform/desktop_module/desktop_module.h"

#include <utility>

namespace corvelle::desktop_module {
namespace {

// The real part, made from the module on first need. A part that cannot be made stays unmade
// and every later use reports the same error.
template <typename Part>
class ModulePart {
 public:
  using Factory = std::unique_ptr<Part> (*DesktopModule::*)();

  explicit ModulePart(Factory factory) : factory_(factory) {}

  Result<Part*> get() {
    if (part_) {
      return part_.get();
    }
    auto module = loadDesktopModule();
    if (!module) {
      return module.error();
    }
    part_ = ((*module)->*factory_)();
    if (!part_) {
      return makeError("the desktop module could not make a part of the program");
    }
    return part_.get();
  }
  Part* made() const { return part_.get(); }

 private:
  Factory factory_;
  std::unique_ptr<Part> part_;
};

class ModuleBackend final : public shell::Backend {
 public:
  explicit ModuleBackend(std::string assetOrigin)
      : assetOrigin_(std::move(assetOrigin)), real_(&DesktopModule::makeBackend) {}

  Status initialize(shell::AppCore& core) override {
    auto real = real_.get();
    if (!real) {
      return real.error();
    }
    // Tasks posted before the toolkit existed run in its loop, in order.
    for (auto& task : early_) {
      (*real)->post(std::move(task));
    }
    early_.clear();
    return (*real)->initialize(core);
  }
  Result<std::shared_ptr<shell::Window>> createWindow(
      shell::AppCore& core, const shell::WindowAttributes& attributes) override {
    if (auto* real = real_.made()) {
      return real->createWindow(core, attributes);
    }
    return makeError("the window shell has not started");
  }
  void windowReady(const std::shared_ptr<shell::Window>& window) override {
    if (auto* real = real_.made()) {
      real->windowReady(window);
    }
  }
  // Any thread. Before the module is loaded, only the main thread posts (a component starting).
  void post(std::function<void()> task) override {
    if (auto* real = real_.made()) {
      real->post(std::move(task));
    } else {
      early_.push_back(std::move(task));
    }
  }
  int run(std::function<void()> ready) override {
    auto real = real_.get();
    return real ? (*real)->run(std::move(ready)) : 1;
  }
  void quit(int status) override {
    if (auto* real = real_.made()) {
      real->quit(status);
    }
  }
  void endRun(int status, bool askPages, std::function<void()> approved) override {
    if (auto* real = real_.made()) {
      real->endRun(status, askPages, std::move(approved));
    } else {
      Backend::endRun(status, askPages, std::move(approved));
    }
  }
  std::string assetOrigin() const override { return assetOrigin_; }
  void restartProcess(const std::filesystem::path& program,
                      const std::vector<std::string>& arguments) override {
    if (auto* real = real_.made()) {
      real->restartProcess(program, arguments);
    }
  }
  void cleanup() override {
    // A second start ends before the toolkit was ever loaded: nothing to release then.
    if (auto* real = real_.made()) {
      real->cleanup();
    }
  }

 private:
  std::string assetOrigin_;
  ModulePart<shell::Backend> real_;
  std::vector<std::function<void()>> early_;
};

// The component calls every stand-in forwards, loading the module when the component starts.
template <typename Interface>
class ModuleComponent : public Interface {
 public:
  explicit ModuleComponent(typename ModulePart<Interface>::Factory factory) : real_(factory) {}

  Status start(const shell::AppHandle& app) override {
    auto real = real_.get();
    if (!real) {
      return real.error();
    }
    return (*real)->start(app);
  }
  void windowCreated(const shell::AppHandle& app,
                     const std::shared_ptr<shell::Window>& window) override {
    if (auto* real = real_.made()) {
      real->windowCreated(app, window);
    }
  }
  void exitNotice(const shell::AppHandle& app) override {
    if (auto* real = real_.made()) {
      real->exitNotice(app);
    }
  }
  std::optional<Result<nlohmann::json>> invoke(const shell::AppHandle& app, shell::Window& caller,
                                               std::string_view operation,
                                               const nlohmann::json& arguments) override {
    if (auto* real = real_.made()) {
      return real->invoke(app, caller, operation, arguments);
    }
    // The optional is empty rather than holding an error: before the real component is made,
    // nothing here can answer an operation.
    return std::nullopt;
  }

 protected:
  ModulePart<Interface> real_;
};

class ModuleBrowserLauncher final : public ModuleComponent<BrowserLauncher> {
 public:
  ModuleBrowserLauncher() : ModuleComponent(&DesktopModule::makeBrowserLauncher) {}

  // Makes the real launcher on demand, so the call reaches it even if start has not run.
  Status openUrl(const std::string& url) override {
    auto real = real_.get();
    return real ? (*real)->openUrl(url) : Status(real.error());
  }
};

class ModuleMessageDialog final : public ModuleComponent<MessageDialog> {
 public:
  ModuleMessageDialog() : ModuleComponent(&DesktopModule::makeMessageDialog) {}

  Status show(const MessageDialogAttributes& attributes, std::shared_ptr<shell::Window> parent,
              DialogAnswer answer) override {
    auto real = real_.get();
    return real ? (*real)->show(attributes, std::move(parent), std::move(answer))
                : Status(real.error());
  }
};

}  // namespace

std::unique_ptr<shell::Backend> makeModuleBackend(std::string assetOrigin) {
  return std::make_unique<ModuleBackend>(std::move(assetOrigin));
}

std::unique_ptr<BrowserLauncher> makeModuleBrowserLauncher() {
  return std::make_unique<ModuleBrowserLauncher>();
}

std::unique_ptr<MessageDialog> makeModuleMessageDialog() {
  return std::make_unique<ModuleMessageDialog>();
}

http::ClientFactory makeModuleHttpClientFactory() {
  // Captures nothing and keeps no part: each call makes a new client that the caller owns, and
  // creating the factory itself loads nothing. The load sits behind std::call_once, so concurrent
  // first calls wait for a single load.
  return [](const http::ClientSettings& settings) -> Result<std::unique_ptr<http::HttpClient>> {
    auto module = loadDesktopModule();
    if (!module) {
      return module.error();
    }
    return (*module)->makeHttpClient(settings);
  };
}

}  // namespace corvelle::desktop_module
