// A web view of the GTK backend: the page hooks (navigation, new windows,
// page loads, its context menu) and the page-side operations (address,
// scripts, navigation, printing).
#include <gtk/gtkunixprint.h>

#include <memory>
#include <utility>

#include "platform/webview/gtk/gtk_app.h"
#include "platform/webview/gtk/gtk_internal.h"

namespace webview::gtk {

namespace {

constexpr const char* kWebViewClosed = "the web view is closed";

}  // namespace

WebViewImpl::WebViewImpl(AppImpl& app, std::string label, WebKitWebView* view)
    : app_(app), label_(std::move(label)), view_(view) {}

std::shared_ptr<Window> WebViewImpl::window() { return window_.lock(); }

App& WebViewImpl::app() { return app_; }

void WebViewImpl::attach(std::weak_ptr<WindowImpl> window, WindowBuilder hooks) {
  window_ = std::move(window);
  hooks_ = std::move(hooks);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "print", G_CALLBACK(on_print), this);
  if (hooks_.on_context_menu)
    g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
}

void WebViewImpl::detach() {
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  view_ = nullptr;
}

gboolean WebViewImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<WebViewImpl*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      if (!self->hooks_.on_navigation) return FALSE;
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      auto parsed = url::Url::parse(uri ? uri : "");
      // What the parser cannot read goes on without asking.
      if (!parsed || self->hooks_.on_navigation(*parsed)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // Let it through to "create", where every request for a new window,
      // link or script, is decided in one place.
      webkit_policy_decision_use(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

GtkWidget* WebViewImpl::on_create(WebKitWebView* view, WebKitNavigationAction* action,
                                  gpointer data) {
  auto* self = static_cast<WebViewImpl*>(data);
  if (!self->hooks_.on_new_window) return nullptr;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string address = uri && *uri ? uri : "about:blank";
  auto parsed = url::Url::parse(address);
  if (!parsed) return nullptr;
  if (self->hooks_.on_new_window(*parsed, WindowFeatures{}) != NewWindowResponse::Allow)
    return nullptr;

  AppImpl& app = self->app_;
  WebKitWebView* popup = app.new_related_view(view);
  auto impl = std::make_shared<WebViewImpl>(app, std::string(), popup);
  // Before the engine loads anything in it: its first load, a redirect, or
  // an address its opener sends it later are all decided as the opener's.
  impl->attach({}, self->hooks_.opened());
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(popup));
  app.add_popup(impl, window);
  g_signal_connect(popup, "ready-to-show", G_CALLBACK(+[](WebKitWebView* popup, gpointer) {
                     GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(popup));
                     if (!GTK_IS_WINDOW(window)) return;
                     GdkRectangle geometry{};
                     webkit_window_properties_get_geometry(
                         webkit_web_view_get_window_properties(popup), &geometry);
                     if (geometry.width > 0 && geometry.height > 0)
                       gtk_window_set_default_size(GTK_WINDOW(window), geometry.width,
                                                   geometry.height);
                     else
                       gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
                     if (geometry.x != 0 || geometry.y != 0)
                       gtk_window_move(GTK_WINDOW(window), geometry.x, geometry.y);
                     gtk_widget_show_all(window);
                   }),
                   nullptr);
  // Closed as a browser closes a tab: the page's beforeunload may ask the
  // user first (the engine's own dialog), and the window goes when the page
  // lets it, through the web view's "close" below.
  g_signal_connect(window, "delete-event",
                   G_CALLBACK(+[](GtkWidget* window, GdkEvent*, gpointer) -> gboolean {
                     GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
                     if (!WEBKIT_IS_WEB_VIEW(child)) return FALSE;
                     webkit_web_view_try_close(WEBKIT_WEB_VIEW(child));
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(popup, "close", G_CALLBACK(+[](WebKitWebView* popup, gpointer) {
                     GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(popup));
                     if (GTK_IS_WINDOW(window)) gtk_widget_destroy(window);
                   }),
                   nullptr);
  return GTK_WIDGET(popup);
}

void WebViewImpl::on_load_changed(WebKitWebView* view, WebKitLoadEvent load, gpointer data) {
  auto* self = static_cast<WebViewImpl*>(data);
  // A page load starts when the new page commits. A load that never commits
  // (a 204, a response that becomes a download, one that fails before its
  // first byte) leaves the page as it was and is no page load.
  PageLoadEvent::Kind kind;
  switch (load) {
    case WEBKIT_LOAD_STARTED:
      self->committed_ = false;
      return;
    case WEBKIT_LOAD_COMMITTED:
      self->committed_ = true;
      self->app_.page_committed();
      kind = PageLoadEvent::Kind::Started;
      break;
    case WEBKIT_LOAD_FINISHED:
      if (!std::exchange(self->committed_, false)) return;
      kind = PageLoadEvent::Kind::Finished;
      break;
    default:
      return;
  }
  if (!self->hooks_.on_page_load) return;
  auto keep = self->shared_from_this();
  const char* uri = webkit_web_view_get_uri(view);
  PageLoadEvent event{uri ? uri : "", kind};
  self->hooks_.on_page_load(*self, event);
}

namespace {

// The engine's items the hook decides, with the engine's own labels for the
// ones put in their place.
struct ContextEntry {
  WebKitContextMenuAction action;
  ContextItem item;
  const char* label;
  const char* action_name;
};

constexpr ContextEntry kContextEntries[] = {
    {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, ContextItem::Back, "_Back", "shell-back"},
    {WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, ContextItem::Forward, "_Forward", "shell-forward"},
    {WEBKIT_CONTEXT_MENU_ACTION_STOP, ContextItem::Stop, "_Stop", "shell-stop"},
    {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, ContextItem::Reload, "_Reload", "shell-reload"},
};

struct MenuRoute {
  AppImpl* app;
  std::string id;
};

// An item that raises the application menu's event `id`, enabled as the
// engine's item it stands in for.
WebKitContextMenuItem* menu_event_item(AppImpl& app, const ContextEntry& entry,
                                       const std::string& id, bool enabled) {
  GSimpleAction* action = g_simple_action_new(entry.action_name, nullptr);
  g_simple_action_set_enabled(action, enabled);
  g_signal_connect_data(
      action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
        auto* route = static_cast<MenuRoute*>(data);
        route->app->deliver_menu_event(MenuEvent{route->id});
      }),
      new MenuRoute{&app, id},
      +[](gpointer data, GClosure*) { delete static_cast<MenuRoute*>(data); }, GConnectFlags(0));
  WebKitContextMenuItem* item =
      webkit_context_menu_item_new_from_gaction(G_ACTION(action), entry.label, nullptr);
  g_object_unref(action);
  return item;
}

}  // namespace

gboolean WebViewImpl::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                      WebKitHitTestResult*, gpointer data) {
  auto* self = static_cast<WebViewImpl*>(data);
  // A stock item does its engine action whatever else is connected to it:
  // one the hook takes over is replaced, not watched.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    WebKitContextMenuAction stock = webkit_context_menu_item_get_stock_action(item);
    const ContextEntry* entry = nullptr;
    for (const auto& candidate : kContextEntries)
      if (candidate.action == stock) entry = &candidate;
    if (!entry) continue;
    ContextChoice choice = self->hooks_.on_context_menu(entry->item);
    if (choice.kind == ContextChoice::Kind::Keep) continue;
    if (choice.kind == ContextChoice::Kind::MenuEvent) {
      GAction* engine = webkit_context_menu_item_get_gaction(item);
      bool enabled = !engine || g_action_get_enabled(engine);
      gint position = g_list_index(webkit_context_menu_get_items(menu), item);
      webkit_context_menu_insert(menu, menu_event_item(self->app_, *entry, choice.menu_id, enabled),
                                 position);
    }
    webkit_context_menu_remove(menu, item);
  }
  g_list_free(items);
  return FALSE;
}

gboolean WebViewImpl::on_print(WebKitWebView*, WebKitPrintOperation*, gpointer) {
  // The page's own window.print() reaches no native function; printing is
  // the shell's to start (WebView::print).
  return TRUE;
}

Result<std::string> WebViewImpl::url_text() {
  auto self = shared_from_this();
  return app_.on_main<std::string>([self]() -> Result<std::string> {
    if (!self->view_) return base::err(kWebViewClosed);
    const char* uri = webkit_web_view_get_uri(self->view_);
    if (!uri) return base::err("the web view shows no page");
    return std::string(uri);
  });
}

namespace {

void run_script(WebKitWebView* view, const std::string& text) {
  webkit_web_view_evaluate_javascript(view, text.c_str(), static_cast<gssize>(text.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

Result<void> WebViewImpl::eval(std::string script) {
  if (app_.on_main_thread()) {
    if (!view_) return base::err(kWebViewClosed);
    run_script(view_, script);
    return {};
  }
  // From a worker the script waits behind everything the event loop has
  // ready, answers to page calls included: a reload that a command asks for
  // would otherwise cancel that command's answer on its way to the page.
  struct Deferred {
    std::shared_ptr<WebViewImpl> self;
    std::string script;
  };
  auto deferred = std::make_shared<Deferred>(Deferred{shared_from_this(), std::move(script)});
  return app_.post_main([deferred] {
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer data) -> gboolean {
          auto* d = static_cast<std::shared_ptr<Deferred>*>(data);
          if ((*d)->self->view_) run_script((*d)->self->view_, (*d)->script);
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Deferred>(deferred),
        [](gpointer data) { delete static_cast<std::shared_ptr<Deferred>*>(data); });
  });
}

Result<void> WebViewImpl::navigate(std::string url) {
  std::string target = app_.absolute_url(url);
  if (app_.on_main_thread()) {
    if (!view_) return base::err(kWebViewClosed);
    webkit_web_view_load_uri(view_, target.c_str());
    return {};
  }
  auto self = shared_from_this();
  return app_.post_main([self, target] {
    if (self->view_) webkit_web_view_load_uri(self->view_, target.c_str());
  });
}

namespace {

struct PrintJob {
  std::weak_ptr<WebViewImpl> webview;
};

void on_print_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PrintJob> job(static_cast<PrintJob*>(data));
  auto webview = job->webview.lock();
  if (response == GTK_RESPONSE_OK && webview && webview->view()) {
    GtkPrintUnixDialog* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
    GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(unix_dialog);
    if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(unix_dialog))
      gtk_print_settings_set_printer(settings, gtk_printer_get_name(printer));
    WebKitPrintOperation* operation = webkit_print_operation_new(webview->view());
    webkit_print_operation_set_print_settings(operation, settings);
    webkit_print_operation_set_page_setup(operation,
                                          gtk_print_unix_dialog_get_page_setup(unix_dialog));
    // The operation lives until the engine reports the end of the job.
    g_signal_connect(operation, "finished", G_CALLBACK(g_object_unref), nullptr);
    webkit_print_operation_print(operation);
    g_object_unref(settings);
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

Result<void> WebViewImpl::print() {
  auto self = shared_from_this();
  return app_.on_main<void>([self]() -> Result<void> {
    if (!self->view_) return base::err(kWebViewClosed);
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(self->view_));
    GtkWidget* dialog = gtk_print_unix_dialog_new(
        nullptr, GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr);
    gtk_print_unix_dialog_set_manual_capabilities(
        GTK_PRINT_UNIX_DIALOG(dialog),
        GtkPrintCapabilities(GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_COPIES |
                             GTK_PRINT_CAPABILITY_COLLATE | GTK_PRINT_CAPABILITY_REVERSE |
                             GTK_PRINT_CAPABILITY_SCALE | GTK_PRINT_CAPABILITY_GENERATE_PDF |
                             GTK_PRINT_CAPABILITY_GENERATE_PS | GTK_PRINT_CAPABILITY_NUMBER_UP |
                             GTK_PRINT_CAPABILITY_NUMBER_UP_LAYOUT));
    gtk_print_unix_dialog_set_embed_page_setup(GTK_PRINT_UNIX_DIALOG(dialog), TRUE);
    // Not modal and not run: the event loop keeps going while it is up.
    g_signal_connect(dialog, "response", G_CALLBACK(on_print_response), new PrintJob{self});
    gtk_widget_show(dialog);
    return {};
  });
}

void WebViewImpl::evaluate(std::string script, std::function<void(Result<std::string>)> done) {
  if (!view_) {
    done(base::err(kWebViewClosed));
    return;
  }
  auto* callback = new std::function<void(Result<std::string>)>(std::move(done));
  webkit_web_view_evaluate_javascript(
      view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(Result<std::string>)>> done(
            static_cast<std::function<void(Result<std::string>)>*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          std::string text = error ? error->message : "the script failed";
          g_clear_error(&error);
          (*done)(base::err(std::move(text)));
          return;
        }
        char* json = jsc_value_to_json(value, 0);
        std::string out = json ? json : "null";
        g_free(json);
        g_object_unref(value);
        (*done)(std::move(out));
      },
      callback);
}

void evaluate(WebView& webview, std::string script,
              std::function<void(base::Result<std::string>)> done) {
  static_cast<WebViewImpl&>(webview).evaluate(std::move(script), std::move(done));
}

}  // namespace webview::gtk
