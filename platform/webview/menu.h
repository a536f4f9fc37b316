// Application menus: text items, separators and the shell's predefined
// items, in submenus of a menu bar.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.h"

namespace webview {

using base::Result;

enum class Predefined {
  About,
  Hide,
  HideOthers,
  ShowAll,
  Quit,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  Minimize,
  Maximize,
  CloseWindow,
};

struct MenuItem {
  enum class Kind { Text, Separator, Predefined };
  Kind kind = Kind::Text;
  std::string id;
  std::string text;
  std::optional<std::string> accelerator;  // "CmdOrCtrl+R"
  bool enabled = true;
  webview::Predefined predefined = webview::Predefined::About;

  static MenuItem text_item(std::string id, std::string text,
                            std::optional<std::string> accelerator = std::nullopt) {
    MenuItem m;
    m.kind = Kind::Text;
    m.id = std::move(id);
    m.text = std::move(text);
    m.accelerator = std::move(accelerator);
    return m;
  }
  static MenuItem separator() {
    MenuItem m;
    m.kind = Kind::Separator;
    return m;
  }
  static MenuItem standard(webview::Predefined which) {
    MenuItem m;
    m.kind = Kind::Predefined;
    m.predefined = which;
    return m;
  }
};

struct Submenu {
  std::string text;
  std::vector<MenuItem> items;
};

struct MenuBar {
  std::vector<Submenu> menus;
};

// Checks an accelerator text such as "CmdOrCtrl+Shift+R"; the shell's own
// error text when it is not one.
Result<void> validate_accelerator(std::string_view accelerator);

// The shell's standard menu bar, which an application has until it sets its
// own: the application menu (About, Hide, Quit …), Edit and Window.
MenuBar default_menu_bar(std::string_view product_name);

}  // namespace webview
