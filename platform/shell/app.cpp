#include "platform/shell/app.h"

#include <algorithm>

#include "platform/base/url.h"
#include "platform/process/program_path.h"
#include "platform/shell/app_core.h"
#include "platform/shell/core_component.h"

namespace corvelle::shell {

// ---- AppHandle ----

const AppConfig& AppHandle::config() const {
  return core_->config();
}
const std::vector<std::string>& AppHandle::arguments() const {
  return core_->arguments();
}
void AppHandle::postToMainThread(std::function<void()> task) const {
  core_->backend().post(std::move(task));
}
void AppHandle::exit(int status) const {
  core_->requestExit(status);
}
void AppHandle::restart() const {
  core_->requestRestart();
}
void AppHandle::exitCleanup() const {
  core_->exitCleanup();
}
std::string AppHandle::assetOrigin() const {
  return core_->backend().assetOrigin();
}
std::optional<MissingWebEngine> AppHandle::missingWebEngine() const {
  return core_->backend().missingWebEngine();
}
Result<std::shared_ptr<Window>> AppHandle::createWindow(WindowAttributes attributes) const {
  return core_->createWindow(attributes);
}
std::shared_ptr<Window> AppHandle::findWindow(std::string_view label) const {
  return core_->findWindow(label);
}
std::vector<std::shared_ptr<Window>> AppHandle::windows() const {
  return core_->windows();
}
Component* AppHandle::findComponent(std::string_view name) const {
  return core_->findComponent(name);
}

// ---- AppCore ----

AppCore::AppCore(std::unique_ptr<Backend> backend,
                 std::vector<std::unique_ptr<Component>> components, SetupStep setup,
                 std::shared_ptr<const AppConfig> config, std::vector<std::string> arguments)
    : backend_(std::move(backend)),
      components_(std::move(components)),
      setup_(std::move(setup)),
      config_(std::move(config)),
      arguments_(std::move(arguments)) {
  // The grants are resolved before the first window exists.
  const std::string origin = backend_->assetOrigin();
  // PageAccess gets the scheme and host the backend really serves the built-in files from; the
  // constants apply only when that origin does not parse.
  auto parsed = parseUrl(origin);
  std::string scheme(parsed ? parsed->scheme() : kAssetScheme);
  std::string host = parsed ? parsed->hostname() : std::string(kAssetHost);
  pageAccess_ = std::make_unique<PageAccess>(config_->permissions, scheme, host);
}

Status AppCore::startComponents() {
  // The components start before the toolkit and the web engine do: the first of them, the
  // single-instance guard, may end a second start of the program, which must not open a display
  // connection, start the engine or touch the engine's profile first.
  AppHandle app = handle();
  for (auto& component : components_) {
    // The first failure ends the start: later components are not started and the backend is not
    // initialized.
    if (Status status = component->start(app); !status) {
      return status;
    }
  }
  return backend_->initialize(*this);
}

Result<int> AppCore::run() {
  std::optional<Error> setupError;
  int status = backend_->run([&] {
    if (!setup_) {
      return;
    }
    if (Status result = setup_(handle()); !result) {
      setupError = result.error();
      backend_->quit(1);
    }
  });
  if (setupError) {
    // A failed set-up ends the process without the exit notice.
    return *setupError;
  }
  giveExitNotices();
  if (restartRequested_) {
    exitCleanup();
    // The exit notices are done: the single-instance lock is free for the new copy. The program
    // starts from the path it was started from, which an update may have given a new file.
    if (auto program = programPath()) {
      backend_->restartProcess(*program, arguments_);
    }
  }
  return status;
}

Result<std::shared_ptr<Window>> AppCore::createWindow(const WindowAttributes& attributes) {
  if (findWindow(attributes.label)) {
    return makeError("a window labelled \"" + attributes.label + "\" already exists");
  }
  auto window = backend_->createWindow(*this, attributes);
  if (!window) {
    return window.error();
  }
  windows_.push_back(*window);
  AppHandle app = handle();
  for (auto& component : components_) {
    component->windowCreated(app, *window);
  }
  backend_->windowReady(*window);
  return window;
}

void AppCore::windowDestroyed(const Window& window) {
  // Matched by address, not by label. Erasing may drop the last owner, so `window` must not be
  // used after this line.
  std::erase_if(windows_, [&](const auto& open) { return open.get() == &window; });
  if (windows_.empty()) {
    backend_->quit(0);
  }
}

std::shared_ptr<Window> AppCore::findWindow(std::string_view label) const {
  auto found = std::find_if(windows_.begin(), windows_.end(),
                            [&](const auto& window) { return window->label() == label; });
  return found == windows_.end() ? nullptr : *found;
}

// The pointer is borrowed: the core keeps ownership of the component. Null means that no component
// has that name.
Component* AppCore::findComponent(std::string_view name) const {
  auto found = std::find_if(components_.begin(), components_.end(),
                            [&](const auto& component) { return component->name() == name; });
  return found == components_.end() ? nullptr : found->get();
}

Result<nlohmann::json> AppCore::handleBridgeRequest(Window& window, std::string_view webviewLabel,
                                                    std::string_view pageUrl,
                                                    const BridgeRequest& request) {
  const std::string_view wireName = request.wireName;
  auto page = parseUrl(pageUrl);
  // Access is decided before the lookup, so a page without a grant gets the refusal text whether
  // or not the component exists. A page address that does not parse is refused as well.
  if (!page || !pageAccess_->checkPageAccess(wireName, window.label(), webviewLabel, *page)) {
    return makeError(refusalText(wireName));
  }
  // The name is split at its first bar: "clock|now" has bar = 5, giving component "clock" and
  // command "now". Without a bar the component stays null and the request ends below, so bar + 1
  // is computed only from a real position.
  const size_t bar = wireName.find('|');
  Component* component =
      bar == std::string_view::npos ? nullptr : findComponent(wireName.substr(0, bar));
  if (component == nullptr) {
    return makeError(notFoundText(wireName));
  }
  auto answer = component->invoke(handle(), window, wireName.substr(bar + 1), request.arguments);
  // An empty answer gets the same text as an unknown component.
  if (!answer) {
    return makeError(notFoundText(wireName));
  }
  return std::move(*answer);
}

// Failures do not leave this method as errors: an unreadable message, a refusal and a component's
// result are all encoded as a reply for the page.
std::string AppCore::answerBridgeMessage(Window& window, std::string_view webviewLabel,
                                         std::string_view pageUrl, std::string_view message) {
  auto request = readBridgeRequest(message);
  if (!request) {
    return encodeBridgeReply(request.error());
  }
  return encodeBridgeReply(handleBridgeRequest(window, webviewLabel, pageUrl, *request));
}

void AppCore::giveExitNotices() {
  if (exitNoticesGiven_) {
    return;
  }
  exitNoticesGiven_ = true;
  AppHandle app = handle();
  for (auto& component : components_) {
    component->exitNotice(app);
  }
}

void AppCore::endSession() {
  giveExitNotices();
}

void AppCore::requestExit(int status) {
  // Posted rather than called directly, because an exit may be requested from any thread while
  // quit belongs on the main one.
  backend_->post([this, status] { backend_->quit(status); });
}

void AppCore::requestRestart() {
  backend_->post(
      [this] { backend_->endRun(0, /*askPages=*/true, [this] { restartRequested_ = true; }); });
}

void AppCore::requestOrderlyExit(int status) {
  backend_->post([this, status] { backend_->endRun(status, /*askPages=*/false, nullptr); });
}

void AppCore::exitCleanup() {
  // Both run, before a restart, and any holder of an AppHandle may ask for the clean-up; the once
  // flag lets the backend's part run a single time.
  std::call_once(cleanupOnce_, [this] { backend_->cleanup(); });
}

// ---- App and AppBuilder ----

Result<int> App::run() {
  return core_->run();
}

AppBuilder::AppBuilder(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}

AppBuilder& AppBuilder::addComponent(std::unique_ptr<Component> component) {
  // A platform that has no form of a component yet leaves its slot empty; the rest keep their
  // order.
  if (component) {
    components_.push_back(std::move(component));
  }
  return *this;
}

AppBuilder& AppBuilder::setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}

Result<App> AppBuilder::build(std::shared_ptr<const AppConfig> config,
                              std::vector<std::string> arguments) {
  // build moves the backend out, so a null one marks a used builder. That holds after a failed
  // build too: trying again needs a new builder.
  if (!backend_) {
    return makeError("the application was already built");
  }
  // The shell's own core components come behind the registered ones.
  for (auto& core : makeCoreComponents()) {
    components_.push_back(std::move(core));
  }
  auto core = std::make_shared<AppCore>(std::move(backend_), std::move(components_),
                                        std::move(setup_), std::move(config), std::move(arguments));
  // A failed start returns before an App exists, so the loop cannot be run on a half-started core.
  if (Status status = core->startComponents(); !status) {
    return status.error();
  }
  return App(std::move(core));
}

}  // namespace corvelle::shell
