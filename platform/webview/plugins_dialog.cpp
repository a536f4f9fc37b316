// Native dialogs for pages. The page's own alert and confirm stay the
// engine's: they show their texts and wait for the user as they should.
#include "platform/webview/config.h"
#include "platform/webview/plugins.h"
#include "platform/webview/plugins_args.h"

namespace webview {

namespace {

bool on_command(Invoke& invoke) {
  App& app = invoke.webview->app();
  if (invoke.command == "message") {
    auto message = plugin_args::string_arg(invoke, "message");
    if (!message) {
      invoke.responder.reject(message.error());
      return true;
    }
    auto title = plugin_args::optional_string_arg(invoke, "title");
    if (!title) {
      invoke.responder.reject(title.error());
      return true;
    }
    app.message_box(title->empty() ? app.context().config.product_name : *title, *message);
    invoke.responder.resolve(nullptr);
    return true;
  }
  if (invoke.command == "save") {
    auto name = plugin_args::optional_string_arg(invoke, "defaultPath");
    if (!name) {
      invoke.responder.reject(name.error());
      return true;
    }
    // The dialog waits for the user: a blocking job, never the main thread.
    app.spawn_blocking([&app, responder = invoke.responder, name = *name] {
      auto chosen = app.save_dialog(name);
      if (!chosen) {
        responder.reject(chosen.error());
      } else if (*chosen) {
        responder.resolve(**chosen);
      } else {
        responder.resolve(nullptr);
      }
    });
    return true;
  }
  return false;
}

}  // namespace

Plugin dialog_plugin() {
  Plugin plugin;
  plugin.name = "dialog";
  plugin.on_command = on_command;
  return plugin;
}

}  // namespace webview
