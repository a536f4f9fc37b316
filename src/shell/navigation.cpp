// The main window shows the launcher and the workspace, nothing else: other
// web and mail addresses go to the desktop's default handler instead.
#include "src/app_url/url_tests.h"
#include "src/exports/exports.h"
#include "src/shell/shell.h"

namespace lumvane {

bool check_navigation(webview::App& app, const url::Url& url) {
  if (local_launcher(url)) return true;
  if (same_app_origin(url)) return true;
  // Whether the desktop could open it changes nothing: the window stays.
  if (external_link(url)) (void)app.open_url(url.href());
  return false;
}

webview::NewWindowResponse handle_new_window(webview::App& app, const url::Url& url,
                                             const webview::WindowFeatures&) {
  if (same_app_origin(url)) return webview::NewWindowResponse::Allow;
  if (external_link(url)) (void)app.open_url(url.href());
  return webview::NewWindowResponse::Deny;
}

void handle_page_load(webview::WebView& webview, const webview::PageLoadEvent& event) {
  // A transfer never outlives the page that began it.
  if (webview.label() != kMainLabel || event.kind != webview::PageLoadEvent::Kind::Started) return;
  webview.app().state<Exports>().reset();
}

}  // namespace lumvane
