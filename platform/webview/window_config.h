// The template a window and its web view are made from.
#pragma once

#include <optional>
#include <string>

namespace webview {

// Whatever has no setting here is as the toolkit has it: a window can always
// be maximised and minimised, its shadow is the window manager's, and a web
// view has no browser extensions.
struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";  // a path of the embedded front end, or an absolute URL
  std::string title;
  double width = 800, height = 600;  // logical pixels
  std::optional<double> min_width, min_height;
  std::optional<double> x, y;
  bool create = true;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool resizable = true, closable = true;
  bool visible = true, focus = true, decorations = true;
  bool fullscreen = false, maximized = false, transparent = false, center = false;
  bool always_on_top = false, always_on_bottom = false;
  bool incognito = false, javascript_disabled = false;
};

}  // namespace webview
