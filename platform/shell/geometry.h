// Sizes and positions the window shell speaks in. Built-in sizes are logical pixels; everything a
// window reports or is told at run time is physical pixels (logical x scale factor).
#pragma once

#include <cstdint>
#include <string>

namespace corvelle::shell {

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  double scaleFactor = 1.0;
  bool operator==(const Monitor&) const = default;
};

}  // namespace corvelle::shell
