// Desktop notices through the freedesktop notification service on the session bus
// (org.freedesktop.Notifications), with GIO's D-Bus client. Without a session bus or a
// notification service nothing is shown and nothing else changes.
#pragma once

#include <memory>
#include <string>

namespace corvelle::shell {

class DesktopNotifier {
 public:
  // `appName`: how the notice names its sender.
  explicit DesktopNotifier(std::string appName);
  ~DesktopNotifier();
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // "Download complete", naming the file and its folder, with a "Show in folder" action that
  // opens `folder` (a path in the file system's encoding) with the system's file manager.
  // Main thread; returns at once, the bus is spoken to from the event loop.
  void downloadComplete(const std::string& fileName, const std::string& folder);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace corvelle::shell
