// What an application is built from: plugins, managed state, the handlers
// and the set-up step; and the window builder that makes a window from its
// template.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/url/url.h"
#include "platform/webview/app.h"
#include "platform/webview/events.h"
#include "platform/webview/window_config.h"

namespace webview {

using base::Result;

struct Invoke;

using PageLoadHandler = std::function<void(WebView&, const PageLoadEvent&)>;
using NavigationHandler = std::function<bool(const url::Url&)>;
using NewWindowHandler = std::function<NewWindowResponse(const url::Url&, const WindowFeatures&)>;
using ContextMenuHandler = std::function<ContextChoice(ContextItem)>;

// A window with its web view, made from a template.
struct WindowBuilder {
  WindowConfig config;
  PageLoadHandler on_page_load;
  // Every navigation of the web view, embedded frames included.
  NavigationHandler on_navigation;
  NewWindowHandler on_new_window;
  // Every navigation of the windows its pages open, theirs and their
  // frames'; without one they have on_navigation.
  NavigationHandler on_opened_navigation;
  // Asked for each item of ContextItem in the web view's context menu as it
  // opens; without one the menu is the engine's.
  ContextMenuHandler on_context_menu;

  // The hooks of a window that a page of this web view opened (its
  // new-window handler allowed it). A navigation decision always, since what
  // such a window shows gets the bridge and the run's key like any page of
  // ours; nothing else: no page loads, no new windows of its own, the
  // engine's own context menu.
  WindowBuilder opened() const {
    WindowBuilder hooks;
    hooks.on_navigation = on_opened_navigation ? on_opened_navigation : on_navigation;
    return hooks;
  }
};

using CommandHandler = bool (*)(Invoke&);
using WindowEventHandler = void (*)(Window&, WindowEvent&);
using MenuEventHandler = void (*)(App&, const MenuEvent&);
using RunEventHandler = void (*)(App&, RunEvent&);
using SetupHandler = Result<void> (*)(App&);

struct Plugin {
  std::string name;
  // Takes a call of "plugin:<name>|<command>" with the command part; false
  // declines it ("Command {} not found").
  std::function<bool(Invoke&)> on_command;
  std::function<Result<void>(App&)> setup;
  std::string_view page_script;  // added to every page when not empty
  // Hooks for shell facilities (window-state persistence).
  std::function<void(Window&)> on_window_created;
  std::function<void(Window&, WindowEvent&)> on_window_event;  // before the app's handlers
  std::function<void(App&, RunEvent&)> on_run_event;           // before the app's handler
};

class Builder {
 public:
  Builder& plugin(Plugin plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
  }
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    states_->manage<T>(std::move(value));
    return *this;
  }
  Builder& invoke_handler(CommandHandler handler) {
    invoke_handler_ = handler;
    return *this;
  }
  Builder& on_window_event(WindowEventHandler handler) {
    window_handlers_.push_back(handler);
    return *this;
  }
  Builder& on_menu_event(MenuEventHandler handler) {
    menu_handlers_.push_back(handler);
    return *this;
  }
  Builder& setup(SetupHandler handler) {
    setup_ = handler;
    return *this;
  }
  // The standard application menu that the build installs (on by default).
  Builder& enable_default_menu(bool on) {
    default_menu_ = on;
    return *this;
  }
  // An address (http or https) whose server the first remote page will
  // come from: while the application starts, its name is looked up and a
  // connection to its origin is opened and secured, so that the page's load
  // does not wait for either. No request is sent.
  Builder& connect_early(std::string url) {
    early_url_ = std::move(url);
    return *this;
  }

  const std::vector<Plugin>& plugins() const { return plugins_; }
  std::vector<Plugin>& plugins() { return plugins_; }
  const std::shared_ptr<StateRegistry>& states() const { return states_; }
  CommandHandler invoke_handler() const { return invoke_handler_; }
  const std::vector<WindowEventHandler>& window_handlers() const { return window_handlers_; }
  const std::vector<MenuEventHandler>& menu_handlers() const { return menu_handlers_; }
  SetupHandler setup_handler() const { return setup_; }
  bool default_menu() const { return default_menu_; }
  const std::optional<std::string>& early_url() const { return early_url_; }

 private:
  std::vector<Plugin> plugins_;
  std::shared_ptr<StateRegistry> states_ = std::make_shared<StateRegistry>();
  CommandHandler invoke_handler_ = nullptr;
  std::vector<WindowEventHandler> window_handlers_;
  std::vector<MenuEventHandler> menu_handlers_;
  SetupHandler setup_ = nullptr;
  bool default_menu_ = true;
  std::optional<std::string> early_url_;
};

// The built application: run() hands the main thread to the event loop and
// ends the process with the exit status.
class Application {
 public:
  virtual ~Application() = default;
  virtual App& handle() = 0;
  [[noreturn]] virtual void run(RunEventHandler handler) = 0;
};

}  // namespace webview
