// Desktop notices through the freedesktop notification service on the session bus
// (org.freedesktop.Notifications), with GIO's D-Bus client. Without a session bus or a
// notification service nothing is shown and nothing else changes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace corvelle::shell {

class DesktopNotifier {
 public:
  // `appName`: how the notice names its sender; `iconName`: the program's icon in the icon theme
  // and the name of its desktop entry (empty: none).
  explicit DesktopNotifier(std::string appName, std::string iconName = {});
  ~DesktopNotifier();
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // "Download complete", naming the file and its folder, with a "Show in folder" action that
  // opens `folder` (a path in the file system's encoding) with the system's file manager.
  // Main thread; returns at once, the bus is spoken to from the event loop.
  void downloadComplete(const std::string& fileName, const std::string& folder);

  // A page's notice, its words shown as plain text, with the program's icon. `clicked` runs when
  // the user clicks the notice, with the desktop's token for taking the focus (may be empty);
  // `closed` when the desktop has closed it. Both on the main thread, never after this object has
  // gone. Returns the number that closePageNotice takes.
  std::uint64_t pageNotice(const std::string& title, const std::string& body,
                           std::function<void(const std::string& token)> clicked,
                           std::function<void()> closed);
  // Takes the notice off the desktop (the page closed it); `closed` is not called.
  void closePageNotice(std::uint64_t notice);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace corvelle::shell
