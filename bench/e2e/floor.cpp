// The floor of the start-up benchmark: the least a WebKitGTK program does to
// show the workspace, with the engine set up as the client sets it up on
// this machine (sandbox on, the same graphics decisions, persistent website
// data in per-user folders). Whatever the client takes beyond this program
// is the client's own.
//
//   startup_floor <url>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/webview/gpu.h"

namespace {

// The client's folders are named after its identifier; the floor's after
// its own, laid out the same way.
constexpr const char* kFolder = "app.lumvane.floor";

WebKitWebContext* new_context() {
  std::string data_dir = (std::filesystem::path(g_get_user_data_dir()) / kFolder).string();
  std::string cache_dir = (std::filesystem::path(g_get_user_cache_dir()) / kFolder).string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  if (g_mkdir_with_parents(data_dir.c_str(), 0700) == 0) {
    std::string cookies = data_dir + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(data), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  return context;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: startup_floor <url>\n");
    return 2;
  }
  webview::GpuVerdict gpu = webview::judge_this_machine();
  for (const auto& [name, value] : webview::engine_environment(gpu)) g_setenv(name, value, FALSE);
  gtk_init(nullptr, nullptr);

  WebKitWebContext* context = new_context();
  WebKitSettings* settings = webkit_settings_new();
  if (!gpu.accelerated)
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1380, 900);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(context);
  return 0;
}
