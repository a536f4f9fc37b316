// Sizes and positions that cross the window shell's API are physical
// (device) pixels.
#pragma once

#include <cstdint>

namespace webview {

struct Size {
  uint32_t width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};
struct Position {
  int32_t x = 0, y = 0;
  friend bool operator==(const Position&, const Position&) = default;
};
struct Monitor {
  Position position;
  Size size;
  double scale_factor = 1.0;
};

}  // namespace webview
