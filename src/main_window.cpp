#include "src/main_window.h"

#include "config/app_config.h"
#include "src/desktop_marker.h"
#include "src/navigation_gate.h"
#include "src/sign_in.h"
#include "src/startup.h"
#include "src/update_poller.h"

namespace corvelle {
namespace {

BrowserLauncher* launcherOf(const shell::AppHandle& app) {
  return app.component<BrowserLauncher>("opener");
}

}  // namespace

shell::WindowSpec mainWindowSpec(const shell::AppHandle& app) {
  const std::string& versionText = app.config().package.versionText;
  shell::WindowSpec attributes;
  attributes.label = std::string(kMainWindowLabel);
  attributes.url = app.assetOrigin() + "/index.html";
  // The start page moves on to the app page at once when online.
  attributes.preconnectUrl = appUrl();
  attributes.title = windowTitle(versionText);
  attributes.innerSize = {1280, 840};
  attributes.minInnerSize = {720, 520};
  attributes.documentStartScript = markerScript(markerPlatform(), versionText, appUrl());
  // The hooks hold their own copy of the application handle.
  attributes.navigationHook = [app](const Url& target) {
    return checkNavigation(target, launcherOf(app));
  };
  attributes.admits = isAllowedUrl;
  attributes.newWindowHook = [app](const Url& target) {
    auto main = app.findWindow(kMainWindowLabel);
    handleNewWindowRequest(target, main.get(), launcherOf(app));
  };
  return attributes;
}

Status setupApp(const shell::AppHandle& app) {
  auto gate = std::make_shared<FirstRunGate>();
  shell::WindowSpec spec = mainWindowSpec(app);
  // The first page from the web is the app page (the start page is built in).
  spec.pageLoadedHook = [gate](const Url& page) {
    if (page.scheme() == "https" || page.scheme() == "http") {
      gate->open();
    }
  };
  auto window = app.createWindow(std::move(spec));
  if (!window) {
    return window.error();
  }
  wireSignIn(app);
  if (!startUpdatePoller(app, programUpdateRunParts(app), gate)) {
    fatalStop("failed to spawn thread");
  }
  return Status::success();
}

}  // namespace corvelle
