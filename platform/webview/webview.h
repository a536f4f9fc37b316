// The window shell: one application with web-view windows, plugins, managed
// state, a page-to-native command bridge, menus, dialogs, the system opener,
// per-user folders and an asynchronous run time. Toolkit-free: the real
// backend lives in gtk/, an in-memory one for tests in fake/.
//
// Threading: every handler runs on the main thread. Window and WebView methods
// may be called from any thread: from a worker, a query waits for the main
// thread's answer (and fails once the event loop has ended), an action is
// posted to the event loop and succeeds when the loop accepted it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/result.h"
#include "platform/url/url.h"

namespace webview {

using base::Result;
using Json = nlohmann::json;

// ---------------------------------------------------------------- geometry
// Sizes and positions that cross this API are physical (device) pixels.
struct Size {
  uint32_t width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};
struct Position {
  int32_t x = 0, y = 0;
  friend bool operator==(const Position&, const Position&) = default;
};
struct Monitor {
  Position position;
  Size size;
  double scale_factor = 1.0;
};

// ----------------------------------------------------------- configuration
struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";  // a path of the embedded front end, or an absolute URL
  std::string title;
  double width = 800, height = 600;          // logical pixels
  std::optional<double> min_width, min_height;
  std::optional<double> x, y;
  bool create = true;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool visible = true, focus = true, decorations = true, shadow = true;
  bool fullscreen = false, maximized = false, transparent = false, center = false;
  bool always_on_top = false, always_on_bottom = false;
  bool incognito = false, browser_extensions_enabled = false, javascript_disabled = false;
};

struct SecurityConfig {
  std::optional<std::string> csp;           // "directive sources; directive sources"
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  bool dangerous_disable_asset_csp_modification = false;  // false: the shell may extend it
  std::vector<std::string> capabilities;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the per-user folders
  // The custom scheme of the local page origin: "<scheme>://localhost/…";
  // its http form is "http://<scheme>.localhost/…".
  std::string local_scheme;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  // Off: pages get none of the context's global page scripts, so no bridge
  // object, and reach no command.
  bool with_global_bridge = true;
  bool tray_icon = false;
  std::string frontend_dist;         // build input, recorded only
  std::vector<std::string> bundle_icons;
  std::map<std::string, Json> plugins;
};

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // "" when none
  std::string build;  // "" when none
  static Result<SemVer> parse(std::string_view text);
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

struct Icon {
  std::span<const uint8_t> rgba;  // static data, not owned
  uint32_t width = 0, height = 0;
};

struct CspHash {
  enum class Kind : uint8_t { Script = 0, Style = 1 };
  Kind kind;
  std::string_view source;  // "'sha256-…'"
};

// The embedded front end: a read-only table of assets.
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  virtual void setup() = 0;
  virtual std::optional<std::vector<uint8_t>> get(std::string_view key) const = 0;
  virtual std::vector<std::pair<std::string_view, std::span<const uint8_t>>> iter() const = 0;
  virtual std::vector<CspHash> csp_hashes(std::string_view html_key) const = 0;
};

namespace acl {
class Authority;
}

// Everything about the application that is fixed at build time.
struct Context {
  Config config;
  PackageInfo package;
  std::optional<Icon> app_icon;
  Icon default_window_icon;
  std::shared_ptr<acl::Authority> authority;
  std::unique_ptr<AssetProvider> assets;
  std::span<const std::string_view> page_scripts;  // the global page scripts, in order

  Context();
  Context(Context&&) noexcept;
  Context& operator=(Context&&) noexcept;
  ~Context();
};

// ------------------------------------------------------------------ events
struct WindowEvent {
  enum class Kind {
    CloseRequested,
    Destroyed,
    Moved,
    Resized,
    Focused,
    ScaleFactorChanged,
    ThemeChanged,
    DragDrop,
  };
  Kind kind;
  Position position{};  // Moved; DragDrop: where the files were dropped
  Size size{};          // Resized
  bool focused = false; // Focused
  double scale_factor = 1.0;
  std::vector<std::string> paths{};  // DragDrop: the dropped files

  // Only meaningful for CloseRequested, and only while the handler runs.
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};

struct RunEvent {
  enum class Kind { Ready, ExitRequested, Exit };
  Kind kind;
  std::optional<int> code;  // ExitRequested: the status asked for; Exit: the final status

  // Only meaningful for ExitRequested, and only while the handler runs.
  void prevent_exit() { exit_prevented = true; }
  bool exit_prevented = false;
};

struct MenuEvent {
  std::string id;
};

// A load of the web view's top-level page: Started when the new page commits
// (a load that never commits, such as a 204 answer or a response that becomes
// a download, is none), Finished when that page has loaded.
struct PageLoadEvent {
  enum class Kind { Started, Finished };
  std::string url;
  Kind kind;
};

struct WindowFeatures {
  std::optional<double> x, y, width, height;
};

enum class NewWindowResponse { Allow, Deny };

// -------------------------------------------------------------------- menu
enum class Predefined {
  About, Hide, HideOthers, ShowAll, Quit,
  Undo, Redo, Cut, Copy, Paste, SelectAll,
  Minimize, Maximize, CloseWindow,
};

struct MenuItem {
  enum class Kind { Text, Separator, Predefined };
  Kind kind = Kind::Text;
  std::string id;
  std::string text;
  std::optional<std::string> accelerator;  // "CmdOrCtrl+R"
  bool enabled = true;
  webview::Predefined predefined = webview::Predefined::About;

  static MenuItem text_item(std::string id, std::string text,
                            std::optional<std::string> accelerator = std::nullopt) {
    MenuItem m;
    m.kind = Kind::Text;
    m.id = std::move(id);
    m.text = std::move(text);
    m.accelerator = std::move(accelerator);
    return m;
  }
  static MenuItem separator() {
    MenuItem m;
    m.kind = Kind::Separator;
    return m;
  }
  static MenuItem standard(webview::Predefined which) {
    MenuItem m;
    m.kind = Kind::Predefined;
    m.predefined = which;
    return m;
  }
};

struct Submenu {
  std::string text;
  std::vector<MenuItem> items;
};

struct MenuBar {
  std::vector<Submenu> menus;
};

// Checks an accelerator text such as "CmdOrCtrl+Shift+R"; the shell's own
// error text when it is not one.
Result<void> validate_accelerator(std::string_view accelerator);

// ---------------------------------------------------------------- commands
class WebView;
class Window;
class App;

// The page's arguments: a JSON value, or raw bytes.
struct Payload {
  bool is_bytes = false;
  Json json;                   // when !is_bytes (null when the page sent nothing)
  std::vector<uint8_t> bytes;  // when is_bytes
};

// Answers one page call exactly once; later answers are ignored. Thread-safe
// and cheap to copy. An answer for a page that has gone is dropped.
class Responder {
 public:
  using Sink = std::function<void(bool ok, Json value)>;
  Responder() = default;
  explicit Responder(Sink sink);
  void resolve(Json value) const;
  void reject(Json value) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// One page call as a command handler receives it.
struct Invoke {
  std::string command;  // the application command's full name, or a plugin command's part
  Payload payload;
  std::shared_ptr<WebView> webview;  // the calling web view
  Responder responder;
};

// ------------------------------------------------------------- interfaces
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

using PageLoadHandler = std::function<void(WebView&, const PageLoadEvent&)>;
using NavigationHandler = std::function<bool(const url::Url&)>;
using NewWindowHandler =
    std::function<NewWindowResponse(const url::Url&, const WindowFeatures&)>;

// A window with its web view, made from a template.
struct WindowBuilder {
  WindowConfig config;
  PageLoadHandler on_page_load;
  NavigationHandler on_navigation;
  NewWindowHandler on_new_window;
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
  T& state() const { return states().template get<T>(); }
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

  const std::vector<Plugin>& plugins() const { return plugins_; }
  std::vector<Plugin>& plugins() { return plugins_; }
  const std::shared_ptr<StateRegistry>& states() const { return states_; }
  CommandHandler invoke_handler() const { return invoke_handler_; }
  const std::vector<WindowEventHandler>& window_handlers() const { return window_handlers_; }
  const std::vector<MenuEventHandler>& menu_handlers() const { return menu_handlers_; }
  SetupHandler setup_handler() const { return setup_; }
  bool default_menu() const { return default_menu_; }

 private:
  std::vector<Plugin> plugins_;
  std::shared_ptr<StateRegistry> states_ = std::make_shared<StateRegistry>();
  CommandHandler invoke_handler_ = nullptr;
  std::vector<WindowEventHandler> window_handlers_;
  std::vector<MenuEventHandler> menu_handlers_;
  SetupHandler setup_ = nullptr;
  bool default_menu_ = true;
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
