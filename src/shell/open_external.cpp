#include "src/app_url/url_tests.h"
#include "src/shell/shell.h"

namespace lumvane {

base::Result<void> open_external(webview::WebView& webview, const std::string& url) {
  auto shown = webview.url();
  if (!shown) return base::err("The workspace is unavailable.");
  auto page = url::Url::parse(*shown);
  if (!page) return base::err("The workspace is unavailable.");

  // Judged by the page that asks, never by the link it sends.
  if (webview.label() != "main" || page->scheme() != "https" || !same_app_origin(*page))
    return base::err("Open references from your Lumvane workspace.");

  auto link = url::Url::parse(url);
  if (!link) return base::err("This link is invalid.");
  if (!external_link(*link)) return base::err("This link cannot be opened in the browser.");

  // The parser's serialisation, not the page's text, reaches the desktop.
  if (!webview.app().open_url(link->href()))
    return base::err("The link could not be opened. Try again.");
  return base::ok();
}

}  // namespace lumvane
