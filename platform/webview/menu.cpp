/*
 * Builds the shell's default menu bar of three submenus, each a fixed list of predefined items
 * grouped by separators.
 */
#include "platform/webview/menu.h"

namespace webview {

MenuBar default_menu_bar(std::string_view product_name) {
  using P = Predefined;
  // Wraps MenuItem::standard so each list below names only the predefined kind.
  auto pd = [](P kind) { return MenuItem::standard(kind); };
  MenuBar bar;
  // First comes the application menu, titled with the given product name.
  bar.menus.push_back(Submenu{std::string(product_name),
                              {pd(P::About), MenuItem::separator(), pd(P::Hide), pd(P::HideOthers),
                               pd(P::ShowAll), MenuItem::separator(), pd(P::Quit)}});
  bar.menus.push_back(Submenu{"Edit",
                              {pd(P::Undo), pd(P::Redo), MenuItem::separator(), pd(P::Cut),
                               pd(P::Copy), pd(P::Paste), pd(P::SelectAll)}});
  bar.menus.push_back(Submenu{
      "Window", {pd(P::Minimize), pd(P::Maximize), MenuItem::separator(), pd(P::CloseWindow)}});
  return bar;
}

}  // namespace webview
