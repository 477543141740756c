#include "platform/shell/geometry_reports.h"

namespace corvelle::shell {

std::optional<WindowEvent> GeometryReports::moveTo(PhysicalPosition position) {
  if (position_ == position) {
    return std::nullopt;
  }
  position_ = position;
  return WindowEvent{WindowEventKind::moved, position, {}};
}

std::optional<WindowEvent> GeometryReports::resizeTo(PhysicalSize size) {
  if (size_ == size) {
    return std::nullopt;
  }
  size_ = size;
  return WindowEvent{WindowEventKind::resized, {}, size};
}

}  // namespace corvelle::shell
