// The system opener: hands addresses to the desktop's default handlers.
#include "platform/webview/plugins.h"
#include "platform/webview/plugins_args.h"
#include "webview_scripts.h"

namespace webview {

namespace {

// Only what a browser would hand to another program from a link.
bool openable(const url::Url& url) {
  std::string_view scheme = url.scheme();
  if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel") return false;
  return url.username().empty() && !url.has_password();
}

bool on_command(Invoke& invoke) {
  if (invoke.command != "open_url") return false;
  auto text = plugin_args::string_arg(invoke, "url");
  if (!text) {
    invoke.responder.reject(text.error());
    return true;
  }
  auto parsed = url::Url::parse(*text);
  if (!parsed || !openable(*parsed)) {
    invoke.responder.reject("This address cannot be opened.");
    return true;
  }
  if (auto opened = invoke.webview->app().open_url(parsed->href()); !opened) {
    invoke.responder.reject(opened.error());
    return true;
  }
  invoke.responder.resolve(nullptr);
  return true;
}

}  // namespace

Plugin opener_plugin() {
  Plugin plugin;
  plugin.name = "opener";
  plugin.on_command = on_command;
  plugin.page_script = scripts::kScript_opener_links;
  return plugin;
}

}  // namespace webview
