// Window-state persistence: each window's size, position and state, kept in
// one JSON file in the application's configuration folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/webview/app.h"
#include "platform/webview/builder.h"

namespace webview {

struct WindowStateOptions {
  bool size = true, position = true, maximized = true, visible = true, decorations = true,
       fullscreen = true;
  std::string filename = ".window-state.json";
};

// The saved state of one window, in physical pixels. The default value means
// "nothing saved".
struct WindowRecord {
  uint32_t width = 0, height = 0;
  int32_t x = 0, y = 0;
  int32_t prev_x = 0, prev_y = 0;  // x and y before the latest recorded move
  bool maximized = false, visible = true, decorated = true, fullscreen = false;
  friend bool operator==(const WindowRecord&, const WindowRecord&) = default;
};

// Keyed by window label.
using WindowStateMap = std::map<std::string, WindowRecord>;

// Real files are a few hundred bytes and two levels deep; anything past these
// limits is taken for unreadable.
inline constexpr size_t kMaxWindowStateBytes = size_t{1} << 20;
inline constexpr size_t kMaxWindowStateNesting = 64;

// The file's content as records; nullopt when any part of it is not a record
// map (a file we cannot read entirely is not read at all), or when it nests
// deeper than kMaxWindowStateNesting.
std::optional<WindowStateMap> parse_window_state(std::string_view text);
// The file's content for a map, byte for byte as it is written.
std::string format_window_state(const WindowStateMap& records);

Plugin window_state_plugin(WindowStateOptions options);

}  // namespace webview
