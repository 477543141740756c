#include "platform/window_state/window_capture.h"

namespace corvelle::window_state {

using shell::Window;

Status captureWindow(const Window& window, SavedWindowState& record, TrackedAspects aspects) {
  return captureWindow(window, record, aspects, nullptr);
}

Status captureWindow(const Window& window, SavedWindowState& record, TrackedAspects aspects,
                     const SizeHold* hold) {
  const bool wantsGeometry = aspects.has(Aspect::size) || aspects.has(Aspect::position);
  bool maximized = false;
  bool minimized = false;
  if (wantsGeometry || aspects.has(Aspect::maximized)) {
    auto answer = window.isMaximized();
    if (!answer) {
      return answer.error();
    }
    maximized = *answer;
  }
  if (wantsGeometry) {
    auto answer = window.isMinimized();
    if (!answer) {
      return answer.error();
    }
    minimized = *answer;
  }
  if (aspects.has(Aspect::maximized)) {
    record.maximized = maximized;
  }
  if (aspects.has(Aspect::fullscreen)) {
    auto answer = window.isFullscreen();
    if (!answer) {
      return answer.error();
    }
    record.fullscreen = *answer;
  }
  if (aspects.has(Aspect::decorations)) {
    auto answer = window.isDecorated();
    if (!answer) {
      return answer.error();
    }
    record.decorated = *answer;
  }
  if (aspects.has(Aspect::visible)) {
    auto answer = window.isVisible();
    if (!answer) {
      return answer.error();
    }
    record.visible = *answer;
  }
  // A maximized or minimized window's geometry is not the one to come back to; the last normal
  // size and position stay.
  if (maximized || minimized) {
    return Status::success();
  }
  if (aspects.has(Aspect::size)) {
    auto size = window.innerSize();
    if (!size) {
      return size.error();
    }
    if (size->width > 0 && size->height > 0 && (hold == nullptr || !hold->keeps(*size))) {
      record.width = size->width;
      record.height = size->height;
    }
  }
  if (aspects.has(Aspect::position) && window.positionIsKnown()) {
    auto position = window.outerPosition();
    if (!position) {
      return position.error();
    }
    record.x = position->x;
    record.y = position->y;
  }
  return Status::success();
}

}  // namespace corvelle::window_state
