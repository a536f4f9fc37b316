#include "src/app_url/url_tests.h"
#include "src/shell/shell.h"

namespace lumvane {

base::Result<void> open_external(webview::WebView& webview, const std::string& url) {
  // Judged by the page that asks, never by the link it sends.
  auto page = workspace_caller(webview, "The workspace is unavailable.",
                               "Open references from your Lumvane workspace.");
  if (!page) return std::move(page).take_error();

  auto link = url::Url::parse(url);
  if (!link) return base::err("This link is invalid.");
  if (!external_link(*link)) return base::err("This link cannot be opened in the browser.");

  // The parser's serialisation, not the page's text, reaches the desktop.
  if (!webview.app().open_url(link->href()))
    return base::err("The link could not be opened. Try again.");
  return base::ok();
}

}  // namespace lumvane
