#include "platform/webview/config.h"
#include "src/exports/exports.h"
#include "src/shell/shell.h"

namespace lumvane {

base::Result<void> setup_application(webview::App& app) {
  // Stale export files go first, before any page could start a transfer;
  // whatever the sweep cannot remove stays, and start-up goes on.
  cleanup(app);

  auto menu = build_menu(app);
  if (!menu) return std::move(menu).take_error();
  if (auto installed = app.set_menu(std::move(*menu)); !installed) return installed;

  const auto& templates = app.context().config.windows;
  if (templates.empty()) base::fatal("the configuration holds no window template");

  webview::WindowBuilder builder;
  builder.config = templates.front();
  builder.on_page_load = handle_page_load;
  builder.on_navigation = [&app](const url::Url& url) { return check_navigation(app, url); };
  builder.on_new_window = [&app](const url::Url& url, const webview::WindowFeatures& features) {
    return handle_new_window(app, url, features);
  };
  builder.on_opened_navigation = [&app](const url::Url& url) {
    return check_opened_navigation(app, url);
  };
  builder.on_context_menu = context_menu_item;
  // The one setting of the main window made in code rather than taken from
  // the template.
  builder.config.zoom_hotkeys_enabled = true;

  auto window = app.build_window(std::move(builder));
  if (!window) return std::move(window).take_error();
  return base::ok();
}

}  // namespace lumvane
