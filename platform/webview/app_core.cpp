/*
 * Holds the backend logic that all backends share: the context, the bridge and its call
 * dispatcher, the list of registered windows and the application's life cycle. Windows are added,
 * found and removed under windows_mutex_. registered() turns a Window& back into the list's
 * shared_ptr, which keeps the window alive while handlers run. Start-up goes through ready(). A
 * close goes close_window, then close_requested, then destroy_window, and window_destroyed reports
 * the result. Exit goes request_exit, then raise_exit_request, then finish, and once exiting_ is
 * set, close requests and destruction events are no longer delivered.
 */
#include "platform/webview/app_core.h"

#include <algorithm>
#include <utility>

namespace webview {

namespace {

// The bridge gets the authority that decides page commands.
std::unique_ptr<bridge::Bridge> make_bridge(const Context& context) {
  bridge::Bridge::Options options;
  options.authority = context.authority;
  // The local scheme's pages are local by their host; the application
  // registers no other scheme of its own.
  options.local_scheme = context.config.local_scheme;
  return std::make_unique<bridge::Bridge>(std::move(options));
}

}  // namespace

// make_bridge reads context_, the member already moved in, not the parameter. Calls keeps
// references to the bridge, to this app and to parts_.
AppCore::AppCore(Context context)
    : context_(std::move(context)),
      bridge_(make_bridge(context_)),
      calls_(std::make_unique<bridge::Calls>(*bridge_, *this, parts_)) {
  report_later();
}

AppCore::AppCore(Builder& builder, Context context)
    : context_(std::move(context)),
      parts_(builder),
      bridge_(make_bridge(context_)),
      calls_(std::make_unique<bridge::Calls>(*bridge_, *this, parts_)) {
  report_later();
}

void AppCore::report_later() {
  // post_later is the backend's: called only when a line is due, long
  // after construction.
  bridge_->report_later(later());
  hand_offs_.report_later(later());
}

// before runs for every plugin, even one without setup. The first setup that fails stops the loop,
// so later plugins are never set up, and the error names the plugin.
Result<void> AppCore::set_up_plugins(const std::function<void(const Plugin&)>& before) {
  for (const Plugin& plugin : parts_.plugins) {
    if (before) before(plugin);
    if (!plugin.setup) continue;
    if (auto done = plugin.setup(*this); !done)
      return base::err("plugin " + plugin.name + " failed to set up: " + done.error());
  }
  return {};
}

std::string AppCore::local_origin() const {
  return context_.config.local_scheme + "://" + std::string(bridge::kLocalHost);
}

std::string AppCore::absolute_url(std::string_view url) const {
  // A text that parses as a URL is kept as it is. Anything else becomes a path on the local
  // origin: "/index.html" and "index.html" both give local_origin() + "/index.html".
  if (url::Url::parse(url)) return std::string(url);
  while (!url.empty() && url.front() == '/') url.remove_prefix(1);
  return local_origin() + "/" + std::string(url);
}

std::vector<std::shared_ptr<Window>> AppCore::webview_windows() {
  std::lock_guard lock(windows_mutex_);
  // Returns a copy, so the caller can iterate without holding the lock.
  return windows_;
}

std::shared_ptr<Window> AppCore::get_webview_window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  for (auto& window : windows_)
    if (window->label() == label) return window;
  return nullptr;
}

// Matches by address and returns the list's own shared_ptr, or null once the window has been
// removed.
std::shared_ptr<Window> AppCore::registered(const Window& window) {
  std::lock_guard lock(windows_mutex_);
  for (auto& candidate : windows_)
    if (candidate.get() == &window) return candidate;
  return nullptr;
}

void AppCore::register_window(std::shared_ptr<Window> window) {
  std::lock_guard lock(windows_mutex_);
  windows_.push_back(std::move(window));
}

Result<void> AppCore::ready() {
  // Runs only once: later calls succeed and do nothing, even after a first call that failed.
  if (std::exchange(ready_, true)) return {};
  for (const WindowConfig& config : context_.config.windows) {
    if (!config.create) continue;
    WindowBuilder builder;
    builder.config = config;
    // The first window that fails to build stops start-up before the app's setup and the Ready
    // event.
    if (auto built = build_window(std::move(builder)); !built)
      return base::err("Failed to setup app: " + built.error());
  }
  if (parts_.setup) {
    if (auto done = parts_.setup(*this); !done)
      return base::err("Failed to setup app: " + done.error());
  }
  RunEvent event{RunEvent::Kind::Ready, std::nullopt};
  parts_.run_event(*this, event);
  return {};
}

Result<void> AppCore::close_window(Window& window) {
  auto keep = registered(window);
  if (!keep) return base::err(std::string(kWindowClosed));
  // Always through the event loop, as the user's close button: the caller
  // may be inside a handler of this very window.
  return run_on_main([this, keep] { close_requested(*keep); });
}

bool AppCore::close_requested(Window& window) {
  if (exiting_) return false;
  // keep holds the window alive while handlers run, even if one of them destroys it.
  auto keep = registered(window);
  if (!keep) return false;
  WindowEvent event{WindowEvent::Kind::CloseRequested};
  deliver_window_event(window, event);
  // Checked again because a handler may already have removed the window.
  if (event.close_prevented || !registered(window)) return false;
  destroy_window(window);
  return true;
}

void AppCore::window_destroyed(Window& window) {
  auto keep = registered(window);
  if (!keep) return;
  if (!exiting_) {
    // Reported while the window can still be looked up; gone right after.
    WindowEvent event{WindowEvent::Kind::Destroyed};
    deliver_window_event(window, event);
  }
  bool last;
  {
    std::lock_guard lock(windows_mutex_);
    std::erase(windows_, keep);
    // Read under the same lock as the erase, so only the call that removes the final window sees
    // an empty list.
    last = windows_.empty();
  }
  // Raised from the loop once the destruction has been reported and unwound,
  // not from inside it.
  if (last && !exiting_) (void)run_on_main([this] { raise_exit_request(std::nullopt); });
}

bool AppCore::raise_exit_request(std::optional<int> code) {
  if (exiting_) return true;
  RunEvent event{RunEvent::Kind::ExitRequested, code};
  parts_.run_event(*this, event);
  // A handler that prevents the exit keeps the app running, and the call returns false.
  if (event.exit_prevented) return false;
  // An exit raised with no code, as after the last window, finishes with 0.
  finish(code.value_or(0));
  return true;
}

Result<void> AppCore::open_url(const std::string& url) {
  // When hand_offs_ refuses, nothing is launched and kHandOffDropped is returned.
  if (!hand_offs_.admit()) return base::err(std::string(kHandOffDropped));
  return launch_default_handler(url);
}

// The result of run_on_main is discarded, so after the loop has ended the request is silently
// lost.
void AppCore::request_exit(int code) {
  (void)run_on_main([this, code] { raise_exit_request(code); });
}

void AppCore::finish(int code) {
  // exiting_ is set before the Exit event, so a finish or exit request made from inside its
  // handlers returns at once.
  if (exiting_) return;
  exiting_ = true;
  exit_code_ = code;
  RunEvent event{RunEvent::Kind::Exit, code};
  parts_.run_event(*this, event);
  quit(code);
}

}  // namespace webview
