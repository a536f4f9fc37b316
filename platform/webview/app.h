// The window shell's interfaces: the application, its web-view windows and
// their web views, and the managed state. A backend implements them (gtk/,
// fake/), mostly through AppCore; what it has nothing to offer for fails
// with kUnsupported.
//
// Threading: every handler runs on the main thread. Window and WebView methods
// may be called from any thread: from a worker, a query waits for the main
// thread's answer (and fails once the event loop has ended), an action is
// posted to the event loop and succeeds when the loop accepted it.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "platform/base/result.h"
#include "platform/url/url.h"
#include "platform/webview/geometry.h"
#include "platform/webview/menu.h"

namespace webview {

using base::Result;

struct Context;
struct WindowBuilder;
class App;
class Window;

// What a backend has nothing to say about fails with this one text, so a
// new backend overrides only what it offers.
inline constexpr std::string_view kUnsupported = "this window shell cannot do that";

class WebView {
 public:
  virtual ~WebView() = default;
  virtual const std::string& label() const = 0;
  // The web-view window that holds this web view; null for a web view the
  // engine opened in a plain window of its own.
  virtual std::shared_ptr<Window> window() = 0;
  virtual App& app() = 0;
  // The address the web view shows now, parsed. Fails when the web view
  // cannot be asked or its address does not parse.
  Result<url::Url> url() {
    auto text = url_text();
    if (!text) return std::move(text).take_error();
    return url::Url::parse(*text);
  }
  // Hands a script to the page; does not wait for it to run.
  virtual Result<void> eval(std::string) { return unsupported(); }
  virtual Result<void> navigate(std::string) { return unsupported(); }
  // The system print dialog for the page.
  virtual Result<void> print() { return unsupported(); }

 protected:
  // The backend's side of url(): the address's full text.
  virtual Result<std::string> url_text() = 0;
  static base::Error unsupported() { return base::err(std::string(kUnsupported)); }
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual App& app() = 0;
  virtual std::shared_ptr<WebView> webview() = 0;

  virtual Result<bool> is_focused() { return unsupported(); }
  virtual Result<bool> is_fullscreen() { return unsupported(); }
  virtual Result<bool> is_maximized() { return unsupported(); }
  virtual Result<bool> is_minimized() { return unsupported(); }
  virtual Result<bool> is_visible() { return unsupported(); }
  virtual Result<bool> is_decorated() { return unsupported(); }
  virtual Result<bool> is_resizable() { return unsupported(); }
  virtual Result<double> scale_factor() { return unsupported(); }
  virtual Result<Size> inner_size() { return unsupported(); }
  virtual Result<Position> outer_position() { return unsupported(); }

  virtual Result<void> set_fullscreen(bool) { return unsupported(); }
  virtual Result<void> set_decorations(bool) { return unsupported(); }
  virtual Result<void> set_inner_size(Size) { return unsupported(); }
  virtual Result<void> set_outer_position(Position) { return unsupported(); }
  virtual Result<void> maximize() { return unsupported(); }
  virtual Result<void> minimize() { return unsupported(); }
  virtual Result<void> show() { return unsupported(); }
  virtual Result<void> set_focus() { return unsupported(); }
  // Raises a close request just as the user's close button does. A backend
  // hands it to AppCore::close_window.
  virtual Result<void> close() = 0;

 protected:
  static base::Error unsupported() { return base::err(std::string(kUnsupported)); }
};

// Managed state: one value per type, registered once, looked up by type.
class StateRegistry {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = states_.emplace(std::type_index(typeid(T)), std::move(value));
    if (!inserted) base::fatal(std::string("state already managed: ") + typeid(T).name());
  }
  template <class T>
  T* try_get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }
  template <class T>
  T& get() const {
    if (T* found = try_get<T>()) return *found;
    base::fatal(std::string("state not managed for field; call .manage() before using it: ") +
                typeid(T).name());
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

class App {
 public:
  virtual ~App() = default;

  template <class T>
  T& state() const {
    return states().template get<T>();
  }
  virtual const StateRegistry& states() const = 0;

  virtual const Context& context() const = 0;

  // Web-view windows of the shell, in registry order (no defined order).
  virtual std::vector<std::shared_ptr<Window>> webview_windows() = 0;
  virtual std::shared_ptr<Window> get_webview_window(std::string_view label) = 0;
  virtual Result<std::shared_ptr<Window>> build_window(WindowBuilder builder) = 0;

  virtual Result<void> set_menu(MenuBar) { return unsupported(); }
  virtual Result<std::vector<Monitor>> monitors() { return unsupported(); }

  // Raises an exit request carrying the status; from any thread.
  virtual void request_exit(int code) = 0;

  // The per-user folders named after the identifier.
  virtual Result<std::filesystem::path> app_cache_dir() { return unsupported(); }
  virtual Result<std::filesystem::path> app_config_dir() { return unsupported(); }

  // System opener: hands a URL text to the desktop's default handler.
  virtual Result<void> open_url(const std::string&) { return unsupported(); }

  // Native dialogs. save_dialog blocks a worker until the user answers
  // (nullopt: cancelled); it must not be called on the main thread.
  virtual Result<std::optional<std::string>> save_dialog(const std::string&) {
    return unsupported();
  }
  virtual void message_box(const std::string& title, const std::string& text) = 0;

  // Asynchronous run time: tasks, and a pool for blocking work. A job that
  // never runs (shutdown) is destroyed, so its captures' destructors run.
  virtual void spawn(std::function<void()> task) = 0;
  virtual void spawn_blocking(std::function<void()> job) = 0;
  // Runs fn on the main thread's event loop; fails when the loop has ended.
  virtual Result<void> run_on_main(std::function<void()> fn) = 0;

 protected:
  static base::Error unsupported() { return base::err(std::string(kUnsupported)); }
};

}  // namespace webview
