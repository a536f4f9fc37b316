// A web-view window of the GTK backend: building it from its template, the
// window's signals and its state. Its web view is in gtk_webview.cpp.
#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/webview/gtk/gtk_internal.h"

namespace webview::gtk {

namespace {

constexpr const char* kWindowClosed = "the window is closed";

// Converts physical pixels to GTK's logical units and rounds half away from zero. For example,
// 1001 at scale 2 is 500.5, which gives 501. A scale of 0 or less counts as 1.
int to_logical(double physical, int scale) {
  return static_cast<int>(std::lround(physical / std::max(scale, 1)));
}

// Browser-like zoom steps for the zoom hot-keys.
constexpr double kZoomSteps[] = {0.3, 0.5,  0.67, 0.8, 0.9, 1.0, 1.1,
                                 1.2, 1.33, 1.5,  1.7, 2.0, 2.4, 3.0};

double next_zoom(double current, bool in) {
  if (in) {
    for (double step : kZoomSteps)
      if (step > current + 1e-3) return step;
    return kZoomSteps[std::size(kZoomSteps) - 1];
  }
  for (auto it = std::rbegin(kZoomSteps); it != std::rend(kZoomSteps); ++it)
    if (*it < current - 1e-3) return *it;
  return kZoomSteps[0];
}

}  // namespace

// ---------------------------------------------------------- build_window
Result<std::shared_ptr<Window>> AppImpl::build_window(WindowBuilder builder) {
  // When called from another thread, the call is re-run on the main thread through the queue,
  // which returns the result. The builder is captured by copy.
  if (!on_main_thread()) {
    return queue_.call<std::shared_ptr<Window>>(
        [this, builder]() -> Result<std::shared_ptr<Window>> { return build_window(builder); });
  }
  if (exiting()) return base::err("the application is exiting");
  const WindowConfig& config = builder.config;
  // Labels must be non-empty and unique among web-view windows.
  if (config.label.empty()) return base::err("a window needs a label");
  if (get_webview_window(config.label))
    return base::err("a window with the label `" + config.label + "` already exists");

  GtkWidget* widget = gtk_application_window_new(application_);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, config.title.c_str());
  // Sizes come in as doubles and are rounded, with a floor of 1. A width of 0.4 becomes 1.
  gtk_window_set_default_size(window, std::max(1, static_cast<int>(std::lround(config.width))),
                              std::max(1, static_cast<int>(std::lround(config.height))));
  // The minimum-size hint is set only when at least one bound is configured; a missing bound
  // counts as 1.
  if (config.min_width || config.min_height) {
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(std::lround(config.min_width.value_or(1)));
    geometry.min_height = static_cast<int>(std::lround(config.min_height.value_or(1)));
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_deletable(window, config.closable);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_keep_below(window, config.always_on_bottom);
  gtk_window_set_focus_on_map(window, config.focus);
  // Centering takes precedence, and an explicit position is used only when both x and y are given.
  if (config.center) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  } else if (config.x && config.y) {
    gtk_window_move(window, static_cast<int>(std::lround(*config.x)),
                    static_cast<int>(std::lround(*config.y)));
  }
  if (config.fullscreen) gtk_window_fullscreen(window);
  if (config.maximized) gtk_window_maximize(window);

  WebKitWebView* view = new_web_view(config);
  if (config.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  auto webview = std::make_shared<WebViewImpl>(*this, config.label, view);
  auto impl = std::make_shared<WindowImpl>(*this, config.label, window, webview);
  // The page hooks are in place before anything loads: the first
  // navigation is decided like every other.
  webview->attach(impl, builder);
  // Signals are connected before the view is added and the window is registered, so no window
  // event is missed.
  impl->connect_signals(config.zoom_hotkeys_enabled, config.drag_drop_enabled);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  // The window is registered and announced before it is shown and before any page loads.
  register_window(impl);
  window_created(*impl);
  // The window is shown only if it still exists after the creation hooks. With focus it is
  // presented; otherwise it is only shown.
  if (impl->gtk_window() && config.visible) {
    if (config.focus) {
      gtk_window_present(window);
    } else {
      gtk_widget_show(widget);
    }
  }
  // The first load comes last, and only while the web view is still attached, since detach clears
  // its view.
  if (auto* current = webview->view())
    webkit_web_view_load_uri(current, absolute_url(config.url).c_str());
  return std::shared_ptr<Window>(impl);
}

// ------------------------------------------------------------ WindowImpl
WindowImpl::WindowImpl(AppImpl& app, std::string label, GtkWindow* window,
                       std::shared_ptr<WebViewImpl> webview)
    : app_(app), label_(std::move(label)), window_(window), webview_(std::move(webview)) {
  // Seeded so that on_scale reports only real changes of the scale factor.
  last_scale_ = gtk_widget_get_scale_factor(GTK_WIDGET(window));
}

App& WindowImpl::app() { return app_; }

void WindowImpl::connect_signals(bool zoom_hotkeys, bool take_file_drops) {
  GtkWidget* widget = GTK_WIDGET(window_);
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(widget, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(widget, "notify::scale-factor", G_CALLBACK(on_scale), this);
  // The zoom hot-keys need the key handler; without it, keys go to the page untouched.
  if (zoom_hotkeys) g_signal_connect(widget, "key-press-event", G_CALLBACK(on_key), this);
  // The shell takes files dropped on the window; otherwise the page gets
  // the engine's ordinary drag-and-drop events for them.
  if (take_file_drops) {
    // The drag handlers sit on the web view widget, ahead of the engine's own.
    GtkWidget* view = GTK_WIDGET(webview_->view());
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), this);
  }
}

namespace {

// True when any offered target is a URI list.
bool carries_files(GdkDragContext* context) {
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  return false;
}

}  // namespace

gboolean WindowImpl::on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time,
                                    gpointer) {
  // Drags without files return FALSE and are left to the engine. File drags are accepted as
  // copies.
  if (!carries_files(context)) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean WindowImpl::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                  guint time, gpointer data) {
  if (!carries_files(context)) return FALSE;
  // Marks that the next data arriving was requested by this drop, so on_drag_data ignores data the
  // engine asked for itself.
  static_cast<WindowImpl*>(data)->dropping_ = true;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void WindowImpl::on_drag_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                              GtkSelectionData* selection, guint, guint time, gpointer data) {
  auto* self = static_cast<WindowImpl*>(data);
  if (!self->dropping_) return;
  self->dropping_ = false;
  // Stops the engine's handler from also receiving the dropped data.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  WindowEvent event{WindowEvent::Kind::DragDrop};
  int scale = gtk_widget_get_scale_factor(widget);
  // Drop coordinates are logical, so they are scaled to physical pixels like every other position
  // reported here.
  event.position = Position{x * scale, y * scale};
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** uri = uris; *uri; ++uri) {
      // URIs that are not local files give no path and are skipped.
      if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        event.paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  gtk_drag_finish(context, TRUE, FALSE, time);
  // The drag is always finished, but the event is emitted only while the window exists.
  if (self->window_) self->emit(std::move(event));
}

void WindowImpl::theme_changed() {
  if (window_) emit(WindowEvent{WindowEvent::Kind::ThemeChanged});
}

void WindowImpl::emit(WindowEvent event) { app_.deliver_window_event(*this, event); }

gboolean WindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<WindowImpl*>(data);
  self->app_.close_requested(*self);
  // Returning TRUE stops GTK's default destroy; the core decides whether to close the window.
  return TRUE;  // destroyed through the core when nobody prevented it
}

void WindowImpl::on_destroy(GtkWidget*, gpointer data) {
  auto* raw = static_cast<WindowImpl*>(data);
  // The strong reference keeps this object alive while window_destroyed runs, even if that drops
  // the other owners.
  auto self = raw->shared_from_this();
  if (!self->window_) return;
  // Cleared first, so a repeated destroy returns early and later queries report the window as
  // closed.
  self->window_ = nullptr;
  self->webview_->detach();
  self->app_.window_destroyed(*self);
}

// Turns position and size into physical pixels and emits Moved, then Resized, each only when its
// value changed. A logical 400x300 at scale 2 is reported as 800x600. The window is checked again
// before Resized in case a Moved handler closed it. Returning FALSE lets GTK go on handling the
// event.
gboolean WindowImpl::on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* self = static_cast<WindowImpl*>(data);
  if (!self->window_) return FALSE;
  int scale = gtk_widget_get_scale_factor(widget);
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(self->window_, &x, &y);
  gtk_window_get_size(self->window_, &width, &height);
  Position position{x * scale, y * scale};
  Size size{static_cast<uint32_t>(std::max(width, 0) * scale),
            static_cast<uint32_t>(std::max(height, 0) * scale)};
  if (self->last_position_ != position) {
    self->last_position_ = position;
    WindowEvent event{WindowEvent::Kind::Moved};
    event.position = position;
    self->emit(event);
  }
  if (self->window_ && self->last_size_ != size) {
    self->last_size_ = size;
    WindowEvent event{WindowEvent::Kind::Resized};
    event.size = size;
    self->emit(event);
  }
  return FALSE;
}

gboolean WindowImpl::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  // Cached for is_fullscreen, is_maximized and is_minimized, which read the last state reported
  // here.
  static_cast<WindowImpl*>(data)->state_ = event->new_window_state;
  return FALSE;
}

gboolean WindowImpl::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  WindowEvent event{WindowEvent::Kind::Focused};
  event.focused = true;
  static_cast<WindowImpl*>(data)->emit(event);
  return FALSE;
}

gboolean WindowImpl::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  WindowEvent event{WindowEvent::Kind::Focused};
  event.focused = false;
  static_cast<WindowImpl*>(data)->emit(event);
  return FALSE;
}

void WindowImpl::on_scale(GObject* object, GParamSpec*, gpointer data) {
  auto* self = static_cast<WindowImpl*>(data);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(object));
  // Emits only on a real change, and only while the window exists.
  if (scale == self->last_scale_ || !self->window_) return;
  self->last_scale_ = scale;
  WindowEvent event{WindowEvent::Kind::ScaleFactorChanged};
  event.scale_factor = scale;
  self->emit(event);
}

gboolean WindowImpl::on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<WindowImpl*>(data);
  // Masking with the default modifier mask ignores lock keys such as Num Lock. Control must be
  // held and Shift may be, so a plus typed with Shift still counts; Alt or Super alongside makes
  // the key go to the page.
  GdkModifierType mods = GdkModifierType(event->state & gtk_accelerator_get_default_mod_mask());
  if ((mods & ~GDK_SHIFT_MASK) != GDK_CONTROL_MASK) return FALSE;
  WebKitWebView* view = self->webview_->view();
  if (!view) return FALSE;
  double zoom = webkit_web_view_get_zoom_level(view);
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      webkit_web_view_set_zoom_level(view, next_zoom(zoom, true));
      return TRUE;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract:
      webkit_web_view_set_zoom_level(view, next_zoom(zoom, false));
      return TRUE;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      webkit_web_view_set_zoom_level(view, 1.0);
      return TRUE;
    default:
      return FALSE;
  }
}

// Runs `fn` on the main thread with a strong reference to this window. A closed window gives an
// error instead of calling `fn`.
template <class T>
Result<T> WindowImpl::query(std::function<Result<T>(GtkWindow*)> fn) {
  auto self = shared_from_this();
  return app_.on_main<T>([self, fn = std::move(fn)]() -> Result<T> {
    if (!self->window_) return base::err(kWindowClosed);
    return fn(self->window_);
  });
}

// On the main thread, `fn` runs at once and a closed window is reported as an error. From another
// thread, it is posted and the result of posting is returned; if the window has closed by the time
// it runs, `fn` is silently skipped.
Result<void> WindowImpl::act(std::function<void(GtkWindow*)> fn) {
  if (app_.on_main_thread()) {
    if (!window_) return base::err(kWindowClosed);
    fn(window_);
    return {};
  }
  auto self = shared_from_this();
  return app_.post_main([self, fn = std::move(fn)] {
    if (self->window_) fn(self->window_);
  });
}

Result<bool> WindowImpl::is_focused() {
  return query<bool>([](GtkWindow* w) -> Result<bool> { return bool(gtk_window_is_active(w)); });
}
Result<bool> WindowImpl::is_fullscreen() {
  // Reads state_, so it reports false until the first window-state event has arrived.
  return query<bool>(
      [this](GtkWindow*) -> Result<bool> { return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0; });
}
Result<bool> WindowImpl::is_maximized() {
  return query<bool>(
      [this](GtkWindow*) -> Result<bool> { return (state_ & GDK_WINDOW_STATE_MAXIMIZED) != 0; });
}
Result<bool> WindowImpl::is_minimized() {
  return query<bool>(
      [this](GtkWindow*) -> Result<bool> { return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0; });
}
Result<bool> WindowImpl::is_visible() {
  return query<bool>(
      [](GtkWindow* w) -> Result<bool> { return bool(gtk_widget_get_visible(GTK_WIDGET(w))); });
}
Result<bool> WindowImpl::is_decorated() {
  return query<bool>(
      [](GtkWindow* w) -> Result<bool> { return bool(gtk_window_get_decorated(w)); });
}
Result<bool> WindowImpl::is_resizable() {
  return query<bool>(
      [](GtkWindow* w) -> Result<bool> { return bool(gtk_window_get_resizable(w)); });
}
Result<double> WindowImpl::scale_factor() {
  return query<double>([](GtkWindow* w) -> Result<double> {
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w)));
  });
}
// Reports the size in physical pixels, using the same scaling as Resized events.
Result<Size> WindowImpl::inner_size() {
  return query<Size>([](GtkWindow* w) -> Result<Size> {
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    return Size{static_cast<uint32_t>(std::max(width, 0) * scale),
                static_cast<uint32_t>(std::max(height, 0) * scale)};
  });
}
Result<Position> WindowImpl::outer_position() {
  return query<Position>([](GtkWindow* w) -> Result<Position> {
    int x = 0, y = 0;
    gtk_window_get_position(w, &x, &y);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    return Position{x * scale, y * scale};
  });
}

Result<void> WindowImpl::set_fullscreen(bool on) {
  return act([on](GtkWindow* w) { on ? gtk_window_fullscreen(w) : gtk_window_unfullscreen(w); });
}
Result<void> WindowImpl::set_decorations(bool on) {
  return act([on](GtkWindow* w) { gtk_window_set_decorated(w, on); });
}
// Takes physical pixels and converts them to logical ones, with a floor of 1. A size of 1600x1200
// at scale 2 resizes the window to 800x600.
Result<void> WindowImpl::set_inner_size(Size size) {
  return act([size](GtkWindow* w) {
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    gtk_window_resize(w, std::max(1, to_logical(size.width, scale)),
                      std::max(1, to_logical(size.height, scale)));
  });
}
// Unlike the size, the position has no floor, so negative coordinates pass through.
Result<void> WindowImpl::set_outer_position(Position position) {
  return act([position](GtkWindow* w) {
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    gtk_window_move(w, to_logical(position.x, scale), to_logical(position.y, scale));
  });
}
Result<void> WindowImpl::maximize() {
  return act([](GtkWindow* w) { gtk_window_maximize(w); });
}
Result<void> WindowImpl::minimize() {
  return act([](GtkWindow* w) { gtk_window_iconify(w); });
}
Result<void> WindowImpl::show() {
  return act([](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
}
Result<void> WindowImpl::set_focus() {
  return act([](GtkWindow* w) { gtk_window_present(w); });
}

Result<void> WindowImpl::close() { return app_.close_window(*this); }

}  // namespace webview::gtk
