#include "plugins/print/print.h"

#include <string>
#include <string_view>
#include <utility>

#include "build_config.h"

namespace lumvane::print {
namespace {

constexpr std::string_view kPluginName = "lumvane-print";
constexpr std::string_view kOnlyWorkspace = "Print is available only in the Lumvane workspace.";
// The bridge's own wording for a caller outside a web-view window.
constexpr std::string_view kNoWindow =
    "invalid args `window` for command `print_current`: the calling web view is not part of a "
    "web-view window";

}  // namespace

webview::Plugin init() {
  webview::Plugin plugin;
  plugin.name = std::string(kPluginName);
  plugin.on_command = dispatch_print_command;
  plugin.setup = [](webview::App&) { return base::ok(); };
  return plugin;
}

bool dispatch_print_command(webview::Invoke& invoke) {
  if (invoke.command != "print_current") return false;
  if (!invoke.webview) {
    invoke.responder.reject(std::string(kNoWindow));
    return true;
  }
  invoke.webview->app().spawn([call = invoke]() mutable { print_current(std::move(call)); });
  return true;
}

void print_current(webview::Invoke invoke) {
  auto fail = [&](std::string text) { invoke.responder.reject(std::move(text)); };
  auto window = invoke.webview ? invoke.webview->window() : nullptr;
  if (!window) return fail(std::string(kNoWindow));
  auto& webview = *invoke.webview;

  auto page = webview.url();
  if (!page) return fail(page.error());
  // Not workspace_page: the host text against the build setting, whatever
  // the web view's label.
  if (!canonical_page(*page)) return fail(std::string(kOnlyWorkspace));

  auto printed = webview.print();
  if (!printed) return fail(printed.error());
  invoke.responder.resolve(nullptr);
}

bool canonical_page(const url::Url& url) {
  if (url.scheme() != "https") return false;
  // The host text as the parser writes it, compared with the build setting
  // byte for byte: a trailing dot or another spelling is another host.
  if (!url.has_host() || url.hostname() != build_config::kAppHost) return false;
  if (url.port() && *url.port() != 443) return false;
  if (!url.username().empty()) return false;
  if (url.has_password()) return false;
  return true;
}

}  // namespace lumvane::print
