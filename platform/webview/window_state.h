// Window-state persistence: each window's size, position and state, kept in
// one JSON file in the application's configuration folder.
#pragma once

#include <string>

#include "platform/webview/webview.h"

namespace webview {

struct WindowStateOptions {
  bool size = true, position = true, maximized = true, visible = true, decorations = true,
       fullscreen = true;
  std::string filename = ".window-state.json";
};

Plugin window_state_plugin(WindowStateOptions options);

}  // namespace webview
