// What the window shell reports to the application's handlers: window,
// run, menu and page-load events, and the new-window request.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/webview/geometry.h"

namespace webview {

struct WindowEvent {
  enum class Kind {
    CloseRequested,
    Destroyed,
    Moved,
    Resized,
    Focused,
    ScaleFactorChanged,
    ThemeChanged,
    DragDrop,
  };
  Kind kind;
  Position position{};   // Moved; DragDrop: where the files were dropped
  Size size{};           // Resized
  bool focused = false;  // Focused
  double scale_factor = 1.0;
  std::vector<std::string> paths{};  // DragDrop: the dropped files

  // Only meaningful for CloseRequested, and only while the handler runs.
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};

struct RunEvent {
  enum class Kind { Ready, ExitRequested, Exit };
  Kind kind;
  std::optional<int> code;  // ExitRequested: the status asked for; Exit: the final status

  // Only meaningful for ExitRequested, and only while the handler runs.
  void prevent_exit() { exit_prevented = true; }
  bool exit_prevented = false;
};

struct MenuEvent {
  std::string id;
};

// A load of the web view's top-level page: Started when the new page commits
// (a load that never commits, such as a 204 answer or a response that becomes
// a download, is none), Finished when that page has loaded.
struct PageLoadEvent {
  enum class Kind { Started, Finished };
  std::string url;
  Kind kind;
};

struct WindowFeatures {
  std::optional<double> x, y, width, height;
};

enum class NewWindowResponse { Allow, Deny };

}  // namespace webview
