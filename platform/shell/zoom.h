// Page zoom as browsers step it: fixed levels from 30 % to 300 %, reached by keyboard or wheel.
#pragma once

#include <array>

namespace corvelle::shell {

inline constexpr std::array<double, 14> kZoomLevels = {0.3, 0.5,  0.67, 0.8, 0.9, 1.0, 1.1,
                                                       1.2, 1.33, 1.5,  1.7, 2.0, 2.4, 3.0};

enum class ZoomCommand { in, out, reset };

// The zoom level after `command` from `current`: the next level up or down (a level set some
// other way steps to the nearest one in that direction), unchanged at either end, 1 on reset.
// A current level that is not a positive finite number counts as 1.
double zoomLevelAfter(double current, ZoomCommand command);

// Turns Ctrl + wheel movement into zoom steps. A notched wheel moves one unit per notch; touchpads
// and smooth wheels move by fractions, which add up until they make a whole step, so that a
// swipe zooms as far as the same distance of a notched wheel would.
class WheelZoom {
 public:
  // `delta` is in wheel notches, positive away from the user (up). Returns the steps to zoom:
  // positive zooms in, negative out, 0 while a fraction is still adding up.
  int steps(double delta);

 private:
  double pending_ = 0;
};

}  // namespace corvelle::shell
