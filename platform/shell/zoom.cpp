#include "platform/shell/zoom.h"

#include <algorithm>
#include <cmath>

namespace corvelle::shell {
namespace {

// Levels closer than this count as the same: a level read back from the engine may not be
// bit-for-bit the one that was set.
constexpr double kSameLevel = 0.005;

}  // namespace

double zoomLevelAfter(double current, ZoomCommand command) {
  if (!std::isfinite(current) || current <= 0) {
    current = 1.0;
  }
  switch (command) {
    case ZoomCommand::reset:
      return 1.0;
    case ZoomCommand::in:
      for (double level : kZoomLevels) {
        if (level > current + kSameLevel) {
          return level;
        }
      }
      return current > kZoomLevels.back() ? current : kZoomLevels.back();
    case ZoomCommand::out:
      for (auto level = kZoomLevels.rbegin(); level != kZoomLevels.rend(); ++level) {
        if (*level < current - kSameLevel) {
          return *level;
        }
      }
      return current < kZoomLevels.front() ? current : kZoomLevels.front();
  }
  return current;
}

int WheelZoom::steps(double delta) {
  if (!std::isfinite(delta)) {
    return 0;
  }
  // A turn of direction starts afresh: what was left over belonged to the other way.
  if ((delta > 0 && pending_ < 0) || (delta < 0 && pending_ > 0)) {
    pending_ = 0;
  }
  pending_ += delta;
  const double whole = std::trunc(pending_);
  pending_ -= whole;
  // One event never zooms further than the whole range; a runaway delta cannot spin it.
  return static_cast<int>(std::clamp(whole, -static_cast<double>(kZoomLevels.size()),
                                     static_cast<double>(kZoomLevels.size())));
}

}  // namespace corvelle::shell
