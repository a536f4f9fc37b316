// What an application takes over from its builder, and the order in which
// every backend hands events to it: the plugins first, then the app's own
// handlers.
#pragma once

#include <memory>
#include <vector>

#include "platform/webview/app.h"
#include "platform/webview/builder.h"
#include "platform/webview/events.h"

namespace webview {

struct AppParts {
  AppParts() = default;
  // Takes the builder's plugins; the rest is copied.
  explicit AppParts(Builder& builder);

  std::shared_ptr<StateRegistry> states = std::make_shared<StateRegistry>();
  std::vector<Plugin> plugins;
  CommandHandler invoke_handler = nullptr;
  std::vector<WindowEventHandler> window_handlers;
  std::vector<MenuEventHandler> menu_handlers;
  SetupHandler setup = nullptr;
  RunEventHandler run_handler = nullptr;  // given to run(), not to the builder

  void window_created(Window& window) const;
  void window_event(Window& window, WindowEvent& event) const;
  void menu_event(App& app, const MenuEvent& event) const;
  void run_event(App& app, RunEvent& event) const;
};

}  // namespace webview
