// The application menu: the main window has no browser controls of its own,
// so back, forward, reload, print, open in browser and full screen live here.
#include <array>

#include "src/app_url/url_tests.h"
#include "src/lifecycle/leave.h"
#include "src/shell/shell.h"

namespace lumvane {
namespace {

using webview::MenuItem;
using webview::Predefined;

constexpr const char* kBackScript = "window.history.back()";
constexpr const char* kForwardScript = "window.history.forward()";
constexpr const char* kRedoScript = "document.execCommand('redo')";
constexpr const char* kUndoScript = "document.execCommand('undo')";

// The focused web-view window, else "main"; null drops the event.
std::shared_ptr<webview::Window> menu_target(webview::App& app) {
  for (auto& window : app.webview_windows()) {
    auto focused = window->is_focused();
    if (focused && *focused) return window;
  }
  return app.get_webview_window(kMainLabel);
}

// Any page of the application origin, whatever its scheme or label.
void open_in_browser(webview::App& app, webview::WebView& webview) {
  auto page = webview.url();
  if (!page || !same_app_origin(*page)) return;
  (void)app.open_url(page->href());
}

void toggle_fullscreen(webview::Window& window) {
  auto fullscreen = window.is_fullscreen();
  if (!fullscreen) return;
  (void)window.set_fullscreen(!*fullscreen);
}

}  // namespace

base::Result<webview::MenuBar> build_menu(webview::App&) {
  std::array<MenuItem, 4> keyed = {
      MenuItem::text_item("back", "Back", "CmdOrCtrl+["),
      MenuItem::text_item("forward", "Forward", "CmdOrCtrl+]"),
      MenuItem::text_item("reload", "Reload workspace", "CmdOrCtrl+R"),
      MenuItem::text_item("print", "Print", "CmdOrCtrl+P"),
  };
  for (const auto& item : keyed) {
    auto valid = webview::validate_accelerator(*item.accelerator);
    if (!valid) return std::move(valid).take_error();
  }

  webview::MenuBar bar;
  bar.menus.push_back(
      {"Lumvane",
       {MenuItem::standard(Predefined::About), MenuItem::separator(),
        MenuItem::standard(Predefined::Hide), MenuItem::standard(Predefined::HideOthers),
        MenuItem::standard(Predefined::ShowAll), MenuItem::separator(),
        MenuItem::standard(Predefined::Quit)}});
  bar.menus.push_back({"Edit",
                       {MenuItem::standard(Predefined::Undo), MenuItem::standard(Predefined::Redo),
                        MenuItem::separator(), MenuItem::standard(Predefined::Cut),
                        MenuItem::standard(Predefined::Copy), MenuItem::standard(Predefined::Paste),
                        MenuItem::standard(Predefined::SelectAll)}});
  bar.menus.push_back(
      {"Workspace",
       {std::move(keyed[0]), std::move(keyed[1]), std::move(keyed[2]), MenuItem::separator(),
        std::move(keyed[3]), MenuItem::text_item("browser", "Open in browser")}});
  bar.menus.push_back(
      {"Window",
       {MenuItem::standard(Predefined::Minimize), MenuItem::standard(Predefined::Maximize),
        MenuItem::text_item("fullscreen", "Toggle fullscreen"),
        MenuItem::standard(Predefined::CloseWindow)}});
  return bar;
}

webview::ContextChoice context_menu_item(webview::ContextItem item) {
  using webview::ContextChoice;
  using webview::ContextItem;
  auto menu = [](const char* id) { return ContextChoice{ContextChoice::Kind::MenuEvent, id}; };
  // The web view's own Back, Forward and Reload are the menu's: its Reload
  // would otherwise reload the workspace without asking the page whether its
  // work is saved. Stop only ends a load under way and stays the engine's.
  switch (item) {
    case ContextItem::Back:
      return menu("back");
    case ContextItem::Forward:
      return menu("forward");
    case ContextItem::Reload:
      return menu("reload");
    case ContextItem::Stop:
      break;
  }
  return ContextChoice{};
}

void handle_menu_event(webview::App& app, const webview::MenuEvent& event) {
  auto target = menu_target(app);
  if (!target) return;
  auto view = target->webview();
  if (!view) return;

  // Every failure of the shell or the opener is dropped: the item just does
  // nothing.
  const std::string& id = event.id;
  if (id == "back") {
    (void)view->eval(kBackScript);
  } else if (id == "forward") {
    (void)view->eval(kForwardScript);
  } else if (id == "reload") {
    // Held while the workspace page is asked whether its work is saved.
    if (!request(*target, LeaveAction::Reload)) (void)view->eval(kReloadScript);
  } else if (id == "print") {
    (void)view->print();
  } else if (id == "browser") {
    open_in_browser(app, *view);
  } else if (id == "fullscreen") {
    toggle_fullscreen(*target);
  } else if (id == "redo-typing") {
    (void)view->eval(kRedoScript);
  } else if (id == "undo-typing") {
    (void)view->eval(kUndoScript);
  }
}

}  // namespace lumvane
