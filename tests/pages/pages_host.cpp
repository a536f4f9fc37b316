// A plain web view for tests of pages on the workspace's own origin: none of
// our page scripts, so a test page brings its own bridge object. Pages that
// the view opens with window.open get a window of their own.
//
//   PAGES_URL=<address> pages_host   shows the address until it is ended
//   pages_host --asset <key>         writes an embedded launcher file, as the
//                                    build substituted it, to standard output
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "src/context/context.h"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int write_asset(const char* key) {
  auto bytes = lumvane::embedded_assets()->get(key);
  if (!bytes) {
    std::fprintf(stderr, "no embedded asset %s\n", key);
    return 1;
  }
  return std::fwrite(bytes->data(), 1, bytes->size(), stdout) == bytes->size() ? 0 : 1;
}

void on_ready_to_show(WebKitWebView* view, gpointer) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer);

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  // Nobody is there to answer: note it and let the page go on.
  say(std::string("dialog: ") + webkit_script_dialog_get_message(dialog));
  return TRUE;
}

void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  say("the web process ended (reason " + std::to_string(static_cast<int>(reason)) + ")");
  std::exit(1);
}

gboolean on_tls_error(WebKitWebView*, char* uri, GTlsCertificate*, GTlsCertificateFlags flags,
                      gpointer) {
  say(std::string("certificate refused for ") + uri + " (flags " + std::to_string(flags) + ")");
  return FALSE;
}

void watch(WebKitWebView* view) {
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), nullptr);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_error), nullptr);
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  say(std::string("window opened: ") + (request ? webkit_uri_request_get_uri(request) : ""));
  GtkWidget* popup = webkit_web_view_new_with_related_view(view);
  watch(WEBKIT_WEB_VIEW(popup));
  g_signal_connect(popup, "ready-to-show", G_CALLBACK(on_ready_to_show), nullptr);
  return popup;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--asset") == 0) return write_asset(argv[2]);
  const char* address = std::getenv("PAGES_URL");
  if (argc != 1 || !address) {
    std::fprintf(stderr, "usage: PAGES_URL=<address> pages_host | pages_host --asset <key>\n");
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "pages host could not start: no display\n");
    return 101;
  }
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  WebKitSettings* settings = webkit_settings_new();
  // window.open with a window name must open a window, so that a test can
  // tell the page's own window.open from the script's answer.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);
  watch(WEBKIT_WEB_VIEW(view));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "pages host");
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  say(std::string("loading ") + address);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address);
  gtk_main();
  return 0;
}
