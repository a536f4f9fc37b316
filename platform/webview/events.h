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

// The items of the web view's own context menu that move its page: through
// the history, reloading it, stopping its load. Its other items (links, new
// windows, downloads, editing) lead into the same hooks as the page's own
// requests and stay the engine's.
enum class ContextItem { Back, Forward, Stop, Reload };

// What becomes of one: kept as the engine has it, left out, or raising the
// application menu's event `menu_id` in its place (enabled as the engine's
// item was).
struct ContextChoice {
  enum class Kind { Keep, Remove, MenuEvent };
  Kind kind = Kind::Keep;
  std::string menu_id;
};

}  // namespace webview
