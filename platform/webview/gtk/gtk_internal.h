// Private to the GTK + WebKitGTK backend.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/url/url.h"
#include "platform/webview/app.h"
#include "platform/webview/app_core.h"
#include "platform/webview/bridge.h"
#include "platform/webview/builder.h"
#include "platform/webview/config.h"
#include "platform/webview/invoke.h"
#include "platform/webview/menu.h"
#include "platform/webview/runtime.h"

namespace webview::gtk {

class AppImpl;
class WindowImpl;
struct Download;
struct DownloadsState;

// Owns one GObject reference.
template <class T>
class GRef {
 public:
  GRef() = default;
  explicit GRef(T* object) : object_(object) {}  // takes the reference
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  GRef(GRef&& other) noexcept : object_(other.release()) {}
  GRef& operator=(GRef&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~GRef() { reset(); }
  T* get() const { return object_; }
  T* release() {
    T* out = object_;
    object_ = nullptr;
    return out;
  }
  void reset(T* object = nullptr) {
    if (object_) g_object_unref(object_);
    object_ = object;
  }

 private:
  T* object_ = nullptr;
};

class WebViewImpl final : public WebView, public std::enable_shared_from_this<WebViewImpl> {
 public:
  WebViewImpl(AppImpl& app, std::string label, WebKitWebView* view);

  const std::string& label() const override { return label_; }
  std::shared_ptr<Window> window() override;
  App& app() override;
  Result<void> eval(std::string script) override;
  Result<void> navigate(std::string url) override;
  Result<void> print() override;

  // Main thread only.
  WebKitWebView* view() const { return view_; }
  void attach(std::weak_ptr<WindowImpl> window, WindowBuilder hooks);
  void detach();  // the widget is gone
  void evaluate(std::string script, std::function<void(Result<std::string>)> done);

  const WindowBuilder& hooks() const { return hooks_; }

 protected:
  Result<std::string> url_text() override;

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer self);

  AppImpl& app_;
  std::string label_;
  WebKitWebView* view_;  // null once destroyed
  std::weak_ptr<WindowImpl> window_;
  WindowBuilder hooks_;
  bool committed_ = false;  // the load under way has committed
};

class WindowImpl final : public Window, public std::enable_shared_from_this<WindowImpl> {
 public:
  WindowImpl(AppImpl& app, std::string label, GtkWindow* window,
             std::shared_ptr<WebViewImpl> webview);

  const std::string& label() const override { return label_; }
  App& app() override;
  std::shared_ptr<WebView> webview() override { return webview_; }

  Result<bool> is_focused() override;
  Result<bool> is_fullscreen() override;
  Result<bool> is_maximized() override;
  Result<bool> is_minimized() override;
  Result<bool> is_visible() override;
  Result<bool> is_decorated() override;
  Result<bool> is_resizable() override;
  Result<double> scale_factor() override;
  Result<Size> inner_size() override;
  Result<Position> outer_position() override;

  Result<void> set_fullscreen(bool on) override;
  Result<void> set_decorations(bool on) override;
  Result<void> set_inner_size(Size size) override;
  Result<void> set_outer_position(Position position) override;
  Result<void> maximize() override;
  Result<void> minimize() override;
  Result<void> show() override;
  Result<void> set_focus() override;
  Result<void> close() override;

  // Main thread only.
  GtkWindow* gtk_window() const { return window_; }
  void connect_signals(bool zoom_hotkeys, bool take_file_drops);
  void theme_changed();

 private:
  template <class T>
  Result<T> query(std::function<Result<T>(GtkWindow*)> fn);
  Result<void> act(std::function<void(GtkWindow*)> fn);

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static void on_scale(GObject*, GParamSpec*, gpointer self);
  static gboolean on_key(GtkWidget*, GdkEventKey*, gpointer self);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);
  static void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint,
                           gpointer self);

  void emit(WindowEvent event);

  AppImpl& app_;
  std::string label_;
  GtkWindow* window_;  // null once destroyed
  std::shared_ptr<WebViewImpl> webview_;
  GdkWindowState state_ = GdkWindowState(0);
  std::optional<Position> last_position_;
  std::optional<Size> last_size_;
  int last_scale_ = 1;
  bool dropping_ = false;  // a file drop of ours is being read
};

class AppImpl final : public AppCore {
 public:
  AppImpl(Builder builder, Context context, GtkApplication* application, bool accelerated);
  ~AppImpl() override;

  // --- App
  Result<std::shared_ptr<Window>> build_window(WindowBuilder builder) override;
  Result<void> set_menu(MenuBar menu) override;
  Result<std::vector<Monitor>> monitors() override;
  Result<std::filesystem::path> app_cache_dir() override;
  Result<std::filesystem::path> app_config_dir() override;
  Result<std::optional<std::string>> save_dialog(const std::string& suggested_name) override;
  void message_box(const std::string& title, const std::string& text) override;
  void spawn(std::function<void()> task) override;
  void spawn_blocking(std::function<void()> job) override;
  Result<void> run_on_main(std::function<void()> fn) override;
  void post_later(std::chrono::milliseconds delay, std::function<void()> fn) override;

  // --- backend
  void start_engine();   // the web context and the first web process
  Result<void> start();  // display-independent set-up, plugins' set-up steps
  [[noreturn]] void run(RunEventHandler handler);

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // Runs fn on the main thread and waits for it (directly when already there).
  template <class T>
  Result<T> on_main(std::function<Result<T>()> fn) {
    if (on_main_thread()) return fn();
    return queue_.call<T>(std::move(fn));
  }
  // Runs fn on the main thread; from another thread it is only posted.
  Result<void> post_main(std::function<void()> fn);

  // Web views.
  WebKitWebView* new_web_view(const WindowConfig& config);
  WebKitWebView* new_related_view(WebKitWebView* related);
  void page_committed();  // a page of some view has committed
  void add_popup(std::shared_ptr<WebViewImpl> popup, GtkWidget* window);
  std::shared_ptr<WebViewImpl> find_web_view(WebKitWebView* view);

  // Menus (gtk_menu.cpp).
  void install_predefined_actions();
  Result<void> install_menu(const MenuBar& menu);
  void install_default_menu();
  std::shared_ptr<WindowImpl> focused_window();
  void show_about();

  // The local pages and the bridge's requests (gtk_schemes.cpp).
  void register_schemes(WebKitWebContext* context);

  // Downloads (gtk_downloads.cpp).
  void watch_downloads(WebKitWebContext* context);
  void download_started(WebKitDownload* download);
  void download_ended(Download* download);
  // The partial files of downloads under way go with the application.
  void discard_downloads();
  size_t downloads_under_way() const;
  DownloadsState& downloads_state() { return *downloads_; }

 protected:
  void destroy_window(Window& window) override;
  void quit(int code) override;
  Result<void> launch_default_handler(const std::string& url) override;

 private:
  static void on_activate(GApplication*, gpointer self);
  void watch_user_input();
  WebKitWebContext* web_context(bool ephemeral);
  // The view whose process the first window's view takes over, or null.
  WebKitWebView* take_spare_view(const WindowConfig& config);
  void drop_spare_view();

  friend struct SchemeHandlers;

  bool default_menu_ = true;
  bool accelerated_;  // web content may be composited on the GPU
  std::optional<url::Url> early_url_;

  GtkApplication* application_;
  std::thread::id main_thread_;
  runtime::MainQueue queue_;
  runtime::WorkerPool workers_;
  runtime::BlockingPool blocking_;

  GRef<WebKitWebContext> context_default_;
  GRef<WebKitWebContext> context_ephemeral_;
  GRef<WebKitUserContentManager> content_;
  // Holds the first web process from start-up until the first window's view,
  // built related to it, has committed a page of its own.
  GRef<WebKitWebView> spare_view_;
  bool spare_taken_ = false;
  std::vector<std::string> page_scripts_;  // rendered, in injection order

  std::map<GtkWidget*, std::shared_ptr<WebViewImpl>> popups_;

  std::shared_ptr<DownloadsState> downloads_;  // main thread only

  // Menus.
  std::vector<std::string> menu_actions_;
};

// The save dialog, offering `suggested_name` when it is not empty.
GtkFileChooserNative* new_save_chooser(const std::string& suggested_name);

// Converts an accelerator text ("CmdOrCtrl+Shift+R") to GTK's notation.
Result<std::string> gtk_accelerator(std::string_view accelerator);

}  // namespace webview::gtk
