#include "platform/webview/plugins.h"
#include "platform/webview/window_state.h"
#include "plugins/print/print.h"
#include "src/exports/exports.h"
#include "src/lifecycle/leave.h"
#include "src/shell/shell.h"

namespace lumvane {

webview::Builder make_builder() {
  webview::Builder builder;  // the standard menu stays on until set-up replaces it

  // A name only, so the navigation handlers have a home in the plugin list.
  webview::Plugin navigation;
  navigation.name = "lumvane-navigation";
  navigation.setup = [](webview::App&) { return base::ok(); };

  webview::WindowStateOptions window_state;
  window_state.size = window_state.position = window_state.maximized = true;
  window_state.visible = window_state.decorations = window_state.fullscreen = true;
  window_state.filename = ".window-state.json";

  builder.plugin(webview::opener_plugin())
      .plugin(webview::fs_plugin())
      .plugin(webview::dialog_plugin())
      .plugin(print::init())
      .plugin(std::move(navigation))
      .manage(std::make_shared<Exports>())
      .manage(std::make_shared<NativeLeave>())
      .invoke_handler(dispatch_command)
      .plugin(webview::window_state_plugin(window_state))
      .on_window_event(handle_window_event)
      .on_menu_event(handle_menu_event)
      .setup(setup_application);
  return builder;
}

}  // namespace lumvane
