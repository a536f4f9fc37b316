#include "platform/webview/gtk/gtk_app.h"

#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/base/marks.h"
#include "platform/webview/gpu.h"
#include "platform/webview/gtk/gtk_internal.h"

namespace webview::gtk {

namespace {

std::string describe_missing_display() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland))
    return "no display: neither DISPLAY nor WAYLAND_DISPLAY is set";
  std::string text = "cannot open the display";
  if (wayland && *wayland) text += std::string(" (WAYLAND_DISPLAY=") + wayland + ")";
  if (x11 && *x11) text += std::string(" (DISPLAY=") + x11 + ")";
  return text;
}

size_t worker_count() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 4 : n;
}

class ApplicationImpl final : public Application {
 public:
  explicit ApplicationImpl(std::unique_ptr<AppImpl> app) : app_(std::move(app)) {}
  App& handle() override { return *app_; }
  [[noreturn]] void run(RunEventHandler handler) override { app_->run(handler); }

 private:
  std::unique_ptr<AppImpl> app_;
};

// Variables this process set for its own toolkit and engine; the programs
// it opens links with get the user's environment without them.
std::vector<const char*> g_engine_env;

void set_engine_env(const char* name, const char* value) {
  if (g_getenv(name)) return;  // the user's own setting wins
  g_setenv(name, value, TRUE);
  g_engine_env.push_back(name);
}

// The moments of a view's life that the start-up timeline shows.
void mark_view(WebKitWebView* view) {
  if (!base::marks_routed()) return;
  g_signal_connect(view, "realize", G_CALLBACK(+[](GtkWidget*) { base::mark("view realised"); }),
                   nullptr);
  g_signal_connect(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent load) {
        // The view's address moves on as soon as the next load is asked for:
        // a load is named by the address it started with.
        constexpr const char* kKey = "lumvane-marked-load";
        if (load == WEBKIT_LOAD_STARTED) {
          const char* uri = webkit_web_view_get_uri(view);
          g_object_set_data_full(G_OBJECT(view), kKey, g_strdup(uri ? uri : ""), g_free);
        }
        const char* what = load == WEBKIT_LOAD_STARTED     ? "load started "
                           : load == WEBKIT_LOAD_COMMITTED ? "load committed "
                           : load == WEBKIT_LOAD_FINISHED  ? "load finished "
                                                           : nullptr;
        const char* uri = static_cast<const char*>(g_object_get_data(G_OBJECT(view), kKey));
        if (what && uri) base::mark(std::string(what) + uri);
      }),
      nullptr);
}

// The address to connect to early, when it is one that can be: http or https.
std::optional<url::Url> early_url(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = url::Url::parse(*text);
  if (!parsed || (parsed->scheme() != "https" && parsed->scheme() != "http") ||
      parsed->hostname().empty())
    return std::nullopt;
  return std::move(*parsed);
}

gboolean on_terminate_signal(gpointer self) {
  static_cast<AppImpl*>(self)->terminate();
  return G_SOURCE_CONTINUE;
}

constexpr const char* kMarkDomain = "lumvane";

void mark_to_debug(std::string_view what, base::MarkClock::time_point at) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
  g_log(kMarkDomain, G_LOG_LEVEL_DEBUG, "mark %.*s at %lld", static_cast<int>(what.size()),
        what.data(), static_cast<long long>(us));
}

}  // namespace

void route_marks() {
  if (!g_log_writer_default_would_drop(G_LOG_LEVEL_DEBUG, kMarkDomain))
    base::route_marks(mark_to_debug);
}

// ------------------------------------------------------------------ build
Result<std::unique_ptr<Application>> build_application(Builder builder, Context context) {
  // Decided per machine before anything of the engine loads. Without a GPU,
  // GL compositing runs on llvmpipe, which compiles every shader of the
  // first paint in the sandboxed web process (no shader cache reaches it)
  // and keeps its buffers in ordinary memory: slower and heavier than
  // drawing on the CPU in the first place. Settings the user made in the
  // environment win.
  GpuVerdict gpu = judge_this_machine();
  for (const auto& [name, value] : engine_environment(gpu)) set_engine_env(name, value);
  g_debug("web content graphics: %s; hardware acceleration %s", gpu.reason.c_str(),
          gpu.accelerated ? "left to the engine" : "off");

  const std::string& id = context.config.identifier;
  // Shells match a window to its desktop entry by its X11 class
  // (StartupWMClass) or its Wayland application id: both are the identifier,
  // whatever the executable is called. GTK takes the program name at start-up
  // and then derives a capitalised class from it, so the class is set after.
  if (!id.empty()) g_set_prgname(id.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return base::err(describe_missing_display());
  base::mark("toolkit ready");
  if (!id.empty()) gdk_set_program_class(id.c_str());

  GtkApplication* application = gtk_application_new(
      !id.empty() && g_application_id_is_valid(id.c_str()) ? id.c_str() : nullptr,
      G_APPLICATION_NON_UNIQUE);
  auto app = std::make_unique<AppImpl>(std::move(builder), std::move(context), application,
                                       gpu.accelerated);
  // The engine first: its processes come up while the application registers
  // on the session bus and builds the rest.
  app->start_engine();
  base::mark("engine started");
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
    std::string text = std::string("cannot register the application: ") +
                       (error ? error->message : "unknown error");
    g_clear_error(&error);
    return base::err(std::move(text));
  }
  base::mark("application registered");
  if (auto started = app->start(); !started) return std::move(started).take_error();
  base::mark("application built");
  return std::unique_ptr<Application>(new ApplicationImpl(std::move(app)));
}

BridgeStats bridge_stats(App& app) {
  auto& impl = static_cast<AppImpl&>(app);
  return BridgeStats{impl.bridge().invoke_key(), impl.bridge().dropped_calls(),
                     impl.calls().pending(), impl.calls().bytes_in_flight(),
                     impl.calls().peak_bytes_in_flight()};
}

size_t downloads_under_way(App& app) { return static_cast<AppImpl&>(app).downloads_under_way(); }

// ---------------------------------------------------------------- AppImpl
AppImpl::AppImpl(Builder builder, Context context, GtkApplication* application, bool accelerated)
    : AppCore(builder, std::move(context)),
      default_menu_(builder.default_menu()),
      accelerated_(accelerated),
      early_url_(early_url(builder.early_url())),
      application_(application),
      main_thread_(std::this_thread::get_id()),
      queue_([this] {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer self) -> gboolean {
              static_cast<AppImpl*>(self)->queue_.drain();
              return G_SOURCE_REMOVE;
            },
            this, nullptr);
      }),
      workers_(worker_count()) {}

AppImpl::~AppImpl() = default;

void AppImpl::start_engine() {
  content_.reset(webkit_user_content_manager_new());
  web_context(false);
  // The first window's web process starts now, while the rest of the
  // application and its window come up: that window's view is built related
  // to this one and so takes over its process (see take_spare_view).
  spare_view_.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(new_web_view(WindowConfig{}))));
  if (!early_url_) {
    webkit_web_view_load_uri(spare_view_.get(), "about:blank");
  } else {
    // The spare is asked to load the early address and refuses when
    // its web process asks whether to go: the engine looks the name up and
    // opens and secures a connection to a page's server as soon as it is
    // asked to load the page, and the first remote load then finds it ready.
    // No request is sent.
    g_signal_connect(spare_view_.get(), "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType, gpointer) -> gboolean {
                       base::mark("web process ready");  // the one asking
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }),
                     nullptr);
    webkit_web_view_load_uri(spare_view_.get(), early_url_->href().c_str());
  }

  // The page scripts reach the web process with the first page that needs
  // them; the process need not wait for them to start.
  auto add_script = [&](std::string_view source) {
    if (source.empty()) return;
    page_scripts_.push_back(bridge().render_page_script(source));
    WebKitUserScript* script =
        webkit_user_script_new(page_scripts_.back().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_.get(), script);
    webkit_user_script_unref(script);
  };
  // The global page scripts are the bridge object and what the facilities
  // add to it: without the object they have nothing to do.
  if (context_.config.with_global_bridge)
    for (std::string_view script : context_.page_scripts) add_script(script);
  for (const Plugin& plugin : parts().plugins) add_script(plugin.page_script);
}

Result<void> AppImpl::start() {
  const Icon& icon = context_.default_window_icon;
  if (icon.width > 0 && icon.height > 0 &&
      icon.rgba.size() == size_t{icon.width} * icon.height * 4) {
    // The icon's bytes are static: the pixbuf borrows them.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }
  if (!context_.config.product_name.empty())
    g_set_application_name(context_.config.product_name.c_str());

  if (GtkSettings* settings = gtk_settings_get_default()) {
    for (const char* property :
         {"notify::gtk-theme-name", "notify::gtk-application-prefer-dark-theme"})
      g_signal_connect_swapped(settings, property, G_CALLBACK(+[](AppImpl* self) {
                                 for (auto& window : self->webview_windows())
                                   static_cast<WindowImpl&>(*window).theme_changed();
                               }),
                               this);
  }
  watch_user_input();
  install_predefined_actions();
  if (default_menu_) install_default_menu();
  if (context_.assets) context_.assets->setup();

  return set_up_plugins();
}

WebKitWebContext* AppImpl::web_context(bool ephemeral) {
  GRef<WebKitWebContext>& slot = ephemeral ? context_ephemeral_ : context_default_;
  if (slot.get()) return slot.get();

  WebKitWebsiteDataManager* data = nullptr;
  const std::string& id = context_.config.identifier;
  if (ephemeral) {
    data = webkit_website_data_manager_new_ephemeral();
  } else if (!id.empty()) {
    std::string data_dir = (std::filesystem::path(g_get_user_data_dir()) / id).string();
    std::string cache_dir = (std::filesystem::path(g_get_user_cache_dir()) / id).string();
    data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                           "base-cache-directory", cache_dir.c_str(), nullptr);
    // Sign-ins of the pages survive a restart, as in any browser.
    if (g_mkdir_with_parents(data_dir.c_str(), 0700) == 0) {
      std::string cookies = data_dir + "/cookies.sqlite";
      webkit_cookie_manager_set_persistent_storage(
          webkit_website_data_manager_get_cookie_manager(data), cookies.c_str(),
          WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
  }
  WebKitWebContext* context =
      data ? webkit_web_context_new_with_website_data_manager(data) : webkit_web_context_new();
  if (data) g_object_unref(data);
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  register_schemes(context);
  watch_downloads(context);
  slot.reset(context);
  return context;
}

WebKitWebView* AppImpl::new_web_view(const WindowConfig& config) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
  // Every script's request for a new window reaches "create", where the
  // new-window handler decides (no handler: denied), so nothing opens without
  // it. Left off, a window.open without a click reached no handler at all.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  if (!accelerated_)
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view;
  if (WebKitWebView* spare = take_spare_view(config)) {
    view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", spare, "user-content-manager",
                                content_.get(), "settings", settings, nullptr));
  } else {
    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                   web_context(config.incognito), "user-content-manager",
                                   content_.get(), "settings", settings, nullptr));
  }
  g_object_unref(settings);
  // The first window's view: the one the start-up timeline follows.
  if (spare_view_.get()) mark_view(WEBKIT_WEB_VIEW(view));
  return WEBKIT_WEB_VIEW(view);
}

WebKitWebView* AppImpl::take_spare_view(const WindowConfig& config) {
  if (!spare_view_.get() || spare_taken_) return nullptr;
  if (config.incognito) {
    // Its process belongs to the persistent context: of no use to this one.
    drop_spare_view();
    return nullptr;
  }
  spare_taken_ = true;
  return spare_view_.get();
}

void AppImpl::page_committed() {
  // The view that took the spare's process now holds it on its own.
  if (spare_taken_) drop_spare_view();
}

void AppImpl::drop_spare_view() {
  if (!spare_view_.get()) return;
  gtk_widget_destroy(GTK_WIDGET(spare_view_.get()));
  spare_view_.reset();
}

WebKitWebView* AppImpl::new_related_view(WebKitWebView* related) {
  return WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(related));
}

// Every event of the process passes here on its way to GTK: a button or key
// press in any of the application's windows (the main window, the windows
// its pages open, a menu, an accelerator) is the user acting, which frees the
// next hand-off to the desktop's default handler (HandOffGate). Presses reach
// GTK, and through it the page, only after they were counted.
void AppImpl::watch_user_input() {
  gdk_event_handler_set(
      +[](GdkEvent* event, gpointer data) {
        switch (event->type) {
          case GDK_BUTTON_PRESS:
          case GDK_KEY_PRESS:
          case GDK_TOUCH_BEGIN:
            static_cast<AppImpl*>(data)->user_acted();
            break;
          default:
            break;
        }
        gtk_main_do_event(event);
      },
      this, nullptr);
}

// ------------------------------------------------------------------- run
void AppImpl::run(RunEventHandler handler) {
  set_run_handler(handler);
  g_signal_connect(application_, "activate", G_CALLBACK(on_activate), this);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_terminate_signal, this);
  // The application lives until an exit passes, with or without windows.
  g_application_hold(G_APPLICATION(application_));
  g_application_run(G_APPLICATION(application_), 0, nullptr);
  // The loop can also end under us (the session ending): that is the
  // terminate path too.
  if (!exiting()) terminate();
  std::fflush(stdout);
  std::fflush(stderr);
  // Worker threads may still be inside jobs; static destructors must not run
  // under them.
  std::_Exit(exit_code());
}

void AppImpl::on_activate(GApplication*, gpointer self) {
  base::mark("event loop ready");
  if (auto done = static_cast<AppImpl*>(self)->ready(); !done) base::fatal(done.error());
}

void AppImpl::destroy_window(Window& window) {
  // The widget's "destroy" reports it back (WindowImpl::on_destroy).
  if (GtkWindow* widget = static_cast<WindowImpl&>(window).gtk_window())
    gtk_widget_destroy(GTK_WIDGET(widget));
}

void AppImpl::quit(int) {
  discard_downloads();
  // Nothing posted from now on runs; workers waiting on the main thread are
  // told so instead of waiting forever.
  queue_.close();
  workers_.shutdown();
  blocking_.shutdown();
  g_application_quit(G_APPLICATION(application_));
}

// ------------------------------------------------------------- registry
void AppImpl::add_popup(std::shared_ptr<WebViewImpl> popup, GtkWidget* window) {
  popups_[window] = std::move(popup);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
                     auto* app = static_cast<AppImpl*>(self);
                     auto it = app->popups_.find(widget);
                     if (it == app->popups_.end()) return;
                     it->second->detach();
                     app->popups_.erase(it);
                   }),
                   this);
}

std::shared_ptr<WebViewImpl> AppImpl::find_web_view(WebKitWebView* view) {
  for (auto& window : webview_windows()) {
    auto impl = std::static_pointer_cast<WebViewImpl>(window->webview());
    if (impl && impl->view() == view) return impl;
  }
  for (auto& [widget, popup] : popups_)
    if (popup->view() == view) return popup;
  return nullptr;
}

// -------------------------------------------------------- thread hand-off
Result<void> AppImpl::post_main(std::function<void()> fn) {
  if (on_main_thread()) {
    if (queue_.closed()) return base::err(runtime::MainQueue::kLoopEnded);
    fn();
    return {};
  }
  if (!queue_.post(std::move(fn))) return base::err(runtime::MainQueue::kLoopEnded);
  return {};
}

void AppImpl::spawn(std::function<void()> task) { workers_.post(std::move(task)); }

void AppImpl::spawn_blocking(std::function<void()> job) { blocking_.post(std::move(job)); }

void AppImpl::post_later(std::chrono::milliseconds delay, std::function<void()> fn) {
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

Result<void> AppImpl::run_on_main(std::function<void()> fn) {
  if (!queue_.post(std::move(fn))) return base::err(runtime::MainQueue::kLoopEnded);
  return {};
}

// --------------------------------------------------------------- folders
Result<std::filesystem::path> AppImpl::app_cache_dir() {
  if (context_.config.identifier.empty()) return base::err("the application has no identifier");
  const char* base = g_get_user_cache_dir();
  if (!base || !*base) return base::err("no cache folder for this user");
  return std::filesystem::path(base) / context_.config.identifier;
}

Result<std::filesystem::path> AppImpl::app_config_dir() {
  if (context_.config.identifier.empty()) return base::err("the application has no identifier");
  const char* base = g_get_user_config_dir();
  if (!base || !*base) return base::err("no configuration folder for this user");
  return std::filesystem::path(base) / context_.config.identifier;
}

// --------------------------------------------------------------- monitors
Result<std::vector<Monitor>> AppImpl::monitors() {
  return on_main<std::vector<Monitor>>([]() -> Result<std::vector<Monitor>> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return base::err("no display");
    std::vector<Monitor> out;
    int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      GdkRectangle area;
      gdk_monitor_get_geometry(monitor, &area);
      int scale = gdk_monitor_get_scale_factor(monitor);
      out.push_back(Monitor{
          {area.x * scale, area.y * scale},
          {static_cast<uint32_t>(area.width * scale), static_cast<uint32_t>(area.height * scale)},
          static_cast<double>(scale)});
    }
    return out;
  });
}

// ----------------------------------------------------------------- opener
Result<void> AppImpl::launch_default_handler(const std::string& url) {
  return on_main<void>([url]() -> Result<void> {
    GdkAppLaunchContext* launch = gdk_display_get_app_launch_context(gdk_display_get_default());
    for (const char* name : g_engine_env)
      g_app_launch_context_unsetenv(G_APP_LAUNCH_CONTEXT(launch), name);
    GError* error = nullptr;
    gboolean ok =
        g_app_info_launch_default_for_uri(url.c_str(), G_APP_LAUNCH_CONTEXT(launch), &error);
    g_object_unref(launch);
    if (ok) return {};
    std::string text = error ? error->message : "the address could not be opened";
    g_clear_error(&error);
    return base::err(std::move(text));
  });
}

// ---------------------------------------------------------------- dialogs
GtkFileChooserNative* new_save_chooser(const std::string& suggested_name) {
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  if (!suggested_name.empty())
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), suggested_name.c_str());
  return chooser;
}

Result<std::optional<std::string>> AppImpl::save_dialog(const std::string& suggested_name) {
  using Answer = std::optional<std::string>;
  if (on_main_thread())
    return base::err("the save dialog waits for the user and cannot run on the main thread");
  return queue_.wait<Answer>([suggested_name](runtime::MainQueue::Completion<Answer> done) {
    GtkFileChooserNative* chooser = new_save_chooser(suggested_name);
    auto* pending = new runtime::MainQueue::Completion<Answer>(std::move(done));
    g_signal_connect(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
          auto* completion = static_cast<runtime::MainQueue::Completion<Answer>*>(data);
          Answer answer;
          if (response == GTK_RESPONSE_ACCEPT) {
            if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
              answer = std::string(name);
              g_free(name);
            }
          }
          completion->complete(std::move(answer));
          delete completion;
          g_object_unref(dialog);
        }),
        pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

void AppImpl::message_box(const std::string& title, const std::string& text) {
  (void)post_main([title, text] {
    GtkWidget* box = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_INFO,
                                            GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), title.c_str());
    g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(box);
  });
}

}  // namespace webview::gtk
