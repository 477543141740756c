// A top-level window with its one web view. The program and its components see windows only
// through this interface; the GTK and Windows backends implement it, tests use fakes.
//
// Every query and command can fail and says so in its result. Call them on the main thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/shell/geometry.h"

namespace corvelle {
class Url;
}

namespace corvelle::shell {

enum class WindowEventKind { moved, resized, closeRequested, destroyed };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::moved;
  PhysicalPosition position;  // moved: the new outer position
  PhysicalSize size;          // resized: the new inner size
};

using WindowEventListener = std::function<void(const WindowEvent&)>;

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  virtual Result<PhysicalSize> innerSize() const = 0;
  virtual Result<PhysicalSize> outerSize() const = 0;
  virtual Result<PhysicalPosition> outerPosition() const = 0;
  virtual Result<bool> isMaximized() const = 0;
  // Whether the windowing system lets the program know and choose the window's place (Wayland
  // does not); where it does not, outerPosition() means nothing and setOuterPosition() does
  // nothing.
  virtual bool positionIsKnown() const { return true; }
  // Whether setInnerSize() has its effect by the time it returns, so that innerSize() then tells
  // what the window took (Windows), rather than once the windowing system answers (GTK).
  virtual bool takesSizeAtOnce() const { return false; }
  virtual Result<bool> isMinimized() const = 0;
  virtual Result<bool> isVisible() const = 0;
  virtual Result<bool> isDecorated() const = 0;
  virtual Result<bool> isFullscreen() const = 0;
  virtual Result<double> scaleFactor() const = 0;
  virtual Result<std::string> title() const = 0;
  virtual Result<std::vector<Monitor>> availableMonitors() const = 0;

  virtual Status setOuterPosition(PhysicalPosition position) = 0;
  virtual Status setInnerSize(PhysicalSize size) = 0;
  virtual Status setDecorations(bool decorated) = 0;
  virtual Status maximize() = 0;
  virtual Status setFullscreen(bool fullscreen) = 0;
  virtual Status show() = 0;
  virtual Status setFocus() = 0;
  virtual Status unminimize() = 0;

  // The web view: the address of its current page, and loading another one.
  virtual Result<std::string> currentUrl() const = 0;
  virtual Status navigate(const Url& url) = 0;

  // Listeners stay for the window's life and are called on the main thread.
  virtual void addEventListener(WindowEventListener listener) = 0;
};

}  // namespace corvelle::shell
