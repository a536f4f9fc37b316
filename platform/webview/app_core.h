// What every backend's application shares: the registry of web-view windows,
// the command bridge with its calls in flight, the plugins' set-up and the
// one flow from a close request to the end of the run. A backend
// derives from AppCore and gives the toolkit's side through three hooks:
// posting to its event loop (App::run_on_main), destroying a window's
// toolkit side (destroy_window) and stopping the loop (quit).
//
// The flow, all on the main thread:
//   close request → plugins, the app's handlers → unless prevented:
//   destroy_window → the backend reports window_destroyed → Destroyed →
//   out of the registry → when it was the last window, an exit request
//   posted to the loop (raised once the destruction has unwound) →
//   plugins, the app's handler → unless prevented: Exit → quit.
// The terminate path goes straight to Exit → quit.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/webview/app.h"
#include "platform/webview/app_parts.h"
#include "platform/webview/bounded_line.h"
#include "platform/webview/bridge.h"
#include "platform/webview/bridge_calls.h"
#include "platform/webview/builder.h"
#include "platform/webview/config.h"
#include "platform/webview/events.h"
#include "platform/webview/hand_off_gate.h"

namespace webview {

class AppCore : public App {
 public:
  static constexpr std::string_view kWindowClosed = "the window is closed";
  static constexpr std::string_view kHandOffDropped =
      "the address was not handed over: no click or key since the last one";

  explicit AppCore(Context context);
  // Takes the builder's plugins, state and handlers.
  AppCore(Builder& builder, Context context);

  // --- App
  const StateRegistry& states() const override { return *parts_.states; }
  const Context& context() const override { return context_; }
  std::vector<std::shared_ptr<Window>> webview_windows() override;
  std::shared_ptr<Window> get_webview_window(std::string_view label) override;
  // Posted, like every exit request: the caller may be inside a handler.
  void request_exit(int code) override;
  // The system opener, bound: without a user action since the last
  // hand-off the address is dropped (HandOffGate) and this fails.
  Result<void> open_url(const std::string& url) final;

  // --- for backends
  void set_run_handler(RunEventHandler handler) { parts_.run_handler = handler; }
  const AppParts& parts() const { return parts_; }
  // The bridge and its calls in flight; the backend feeds them the requests
  // of the bridge's scheme (main thread only).
  bridge::Bridge& bridge() { return *bridge_; }
  bridge::Calls& calls() { return *calls_; }

  // Runs the plugins' set-up steps in the order of their registration and
  // stops at the first that fails ("plugin <name> failed to set up: …");
  // `before` sees each plugin as its turn comes.
  Result<void> set_up_plugins(const std::function<void(const Plugin&)>& before = nullptr);

  // The local page origin, "<scheme>://localhost".
  std::string local_origin() const;
  // Where a window or a navigation goes: an address that parses as it is,
  // anything else a path of the embedded front end on the local page origin.
  std::string absolute_url(std::string_view url) const;

  // A window the backend has built joins the registry; then the plugins
  // see it (window_created).
  void register_window(std::shared_ptr<Window> window);
  void window_created(Window& window) { parts_.window_created(window); }

  // When the event loop is ready: the windows of the templates marked for
  // creation, the set-up step, then Ready. Fails with "Failed to setup
  // app: …"; once is enough, later calls do nothing.
  Result<void> ready();

  // Window::close() of every backend: a close request from the event loop,
  // just as the user's close button raises it. Any thread.
  Result<void> close_window(Window& window);
  // A close request (close button, window menu, close_window): plugins and
  // handlers, then the window goes unless one of them prevented it.
  // Returns whether it went.
  bool close_requested(Window& window);
  // The backend's report that a window's toolkit side is gone.
  void window_destroyed(Window& window);
  // An exit request: plugins and the handler, then the end unless one of
  // them prevented it. Returns whether the application is ending.
  bool raise_exit_request(std::optional<int> code);
  // The terminate path: Exit without an exit request.
  void terminate() { finish(0); }

  void deliver_window_event(Window& window, WindowEvent& event) {
    parts_.window_event(window, event);
  }
  // A menu item chosen is the user's action.
  void deliver_menu_event(const MenuEvent& event) {
    user_acted();
    parts_.menu_event(*this, event);
  }
  // The backend's report of the user's own input: a button or key press in
  // one of the application's windows. Any thread.
  void user_acted() { hand_offs_.user_acted(); }
  uint64_t hand_offs_dropped() const { return hand_offs_.dropped(); }

  bool exiting() const { return exiting_; }
  int exit_code() const { return exit_code_; }

 protected:
  // Destroys the window's toolkit side; the backend then calls
  // window_destroyed, now or later.
  virtual void destroy_window(Window& window) = 0;
  // After the Exit event: the loop stops and nothing posted runs any more.
  virtual void quit(int code) = 0;
  // The desktop's default handler itself, past the bound.
  virtual Result<void> launch_default_handler(const std::string&) { return unsupported(); }
  // Runs fn on the main thread's event loop `delay` from now; nothing once
  // the loop has ended. A backend without a timer runs nothing: the count
  // of a burst's silent tail in a bounded stderr line then waits for the
  // next line.
  virtual void post_later(std::chrono::milliseconds /*delay*/, std::function<void()> /*fn*/) {}
  // For the bounded lines of the backend's own.
  BoundedLine::Later later() {
    return [this](std::chrono::milliseconds delay, std::function<void()> fn) {
      post_later(delay, std::move(fn));
    };
  }

  Context context_;

 private:
  std::shared_ptr<Window> registered(const Window& window);
  void finish(int code);
  void report_later();

  AppParts parts_;
  std::unique_ptr<bridge::Bridge> bridge_;
  std::unique_ptr<bridge::Calls> calls_;
  HandOffGate hand_offs_;

  mutable std::mutex windows_mutex_;
  std::vector<std::shared_ptr<Window>> windows_;

  // Main thread only.
  bool ready_ = false;
  bool exiting_ = false;
  int exit_code_ = 0;
};

}  // namespace webview
