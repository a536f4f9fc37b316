/*
 * Passes an application's events to what AppParts took from the builder: the plugins' hooks first,
 * in registration order, then the app's own handlers, skipping absent hooks.
 */
#include "platform/webview/app_parts.h"

#include <utility>

namespace webview {

AppParts::AppParts(Builder& builder)
    : states(builder.states()),
      plugins(std::move(builder.plugins())),
      invoke_handler(builder.invoke_handler()),
      window_handlers(builder.window_handlers()),
      menu_handlers(builder.menu_handlers()),
      setup(builder.setup_handler()) {}

void AppParts::window_created(Window& window) const {
  for (const Plugin& plugin : plugins)
    if (plugin.on_window_created) plugin.on_window_created(window);
}

// The event is a non-const reference shared along the chain, so window handlers see whatever the
// plugins' hooks left in it.
void AppParts::window_event(Window& window, WindowEvent& event) const {
  for (const Plugin& plugin : plugins)
    if (plugin.on_window_event) plugin.on_window_event(window, event);
  for (WindowEventHandler handler : window_handlers) handler(window, event);
}

// Menu events reach the app's handlers only; plugins have no menu hook.
void AppParts::menu_event(App& app, const MenuEvent& event) const {
  for (MenuEventHandler handler : menu_handlers) handler(app, event);
}

void AppParts::run_event(App& app, RunEvent& event) const {
  for (const Plugin& plugin : plugins)
    if (plugin.on_run_event) plugin.on_run_event(app, event);
  if (run_handler) run_handler(app, event);
}

}  // namespace webview
