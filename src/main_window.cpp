#include "src/main_window.h"

#include "config/app_config.h"
#include "platform/base/platform.h"
#include "src/desktop_marker.h"
#include "src/navigation_gate.h"
#include "src/sign_in.h"
#include "src/startup.h"
#include "src/update_poller.h"

namespace corvelle {
namespace {

BrowserLauncher* launcherOf(const shell::AppHandle& app) {
  return app.component<BrowserLauncher>("browser-launcher");
}

// Shows the box and ends once it is answered; "open" hands the download page to the system's
// browser first. No window exists, so nothing else waits meanwhile.
void tellWebEngineMissing(const shell::AppHandle& app, const shell::MissingWebEngine& engine) {
  auto answered = [app, page = engine.downloadPage](bool accepted) {
    if (BrowserLauncher* launcher = launcherOf(app); accepted && launcher != nullptr) {
      (void)launcher->openUrl(page);
    }
    app.exit(kExitWebEngineMissing);
  };
  auto* dialog = app.component<MessageDialog>("dialog");
  if (dialog == nullptr || !dialog->show(missingWebEngineNotice(engine), nullptr, answered)) {
    app.exit(kExitWebEngineMissing);
  }
}

}  // namespace

MessageDialogAttributes missingWebEngineNotice(const shell::MissingWebEngine& engine) {
  const std::string product(kProductName);
  MessageDialogAttributes notice;
  notice.title = product;
  notice.message = product + " needs the " + engine.name +
                   ", which is not installed on this computer. Install it from its download "
                   "page, then start " +
                   product + " again.";
  notice.kind = MessageKind::error;
  notice.okLabel = "Open the download page";
  notice.cancelLabel = "Close";
  return notice;
}

shell::WindowAttributes mainWindowAttributes(const shell::AppHandle& app) {
  const std::string& versionText = app.config().package.versionText;
  shell::WindowAttributes attributes;
  attributes.label = std::string(kMainWindowLabel);
  attributes.url = app.assetOrigin() + "/index.html";
  // The start page moves on to the app page at once when online.
  attributes.preconnectUrl = appUrl();
  attributes.title = windowTitle(versionText);
  attributes.innerSize = {1280, 840};
  attributes.minInnerSize = {720, 520};
  attributes.documentStartScript = markerScript(markerPlatform(kPlatform), versionText, appUrl());
  // The hooks hold their own copy of the application handle.
  const AssetHostOverWeb assetHost = assetHostOverWebFor(app.assetOrigin());
  attributes.checkNavigation = [app, assetHost](const Url& target) {
    return checkNavigation(target, launcherOf(app), assetHost);
  };
  attributes.isAllowedUrl = [assetHost](const Url& target) {
    return isAllowedUrl(target, assetHost);
  };
  attributes.newWindowHook = [app](const Url& target) {
    handleNewWindowRequest(target, launcherOf(app));
  };
  return attributes;
}

Status setupApp(const shell::AppHandle& app) {
  auto gate = std::make_shared<FirstRunGate>();
  shell::WindowAttributes attributes = mainWindowAttributes(app);
  // The first page from the web is the app page (the start page is built in).
  attributes.pageLoadedHook = [gate](const Url& page) {
    if (page.scheme() == "https" || page.scheme() == "http") {
      gate->open();
    }
  };
  auto window = app.createWindow(std::move(attributes));
  if (!window) {
    if (auto missing = app.missingWebEngine()) {
      tellWebEngineMissing(app, *missing);
      return Status::success();
    }
    return window.error();
  }
  wireSignIn(app);
  if (!startUpdatePoller(app, programUpdateRunParts(app), gate)) {
    fatalStop("failed to spawn thread");
  }
  return Status::success();
}

}  // namespace corvelle
