// The main window shows the launcher and the workspace, the windows the
// workspace opens only the workspace; other web and mail addresses go to the
// desktop's default handler instead.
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

bool check_opened_navigation(webview::App& app, const url::Url& url) {
  // What a new window may open with is all it may ever show: not the
  // launcher either, only the workspace.
  if (same_app_origin(url)) return true;
  if (external_link(url)) (void)app.open_url(url.href());
  return false;
}

webview::NewWindowResponse handle_new_window(webview::App& app, const url::Url& url,
                                             const webview::WindowFeatures&) {
  return check_opened_navigation(app, url) ? webview::NewWindowResponse::Allow
                                           : webview::NewWindowResponse::Deny;
}

void handle_page_load(webview::WebView& webview, const webview::PageLoadEvent& event) {
  // A transfer never outlives the page that began it.
  if (webview.label() != kMainLabel || event.kind != webview::PageLoadEvent::Kind::Started) return;
  webview.app().state<Exports>().reset();
}

}  // namespace lumvane
