// The application URL and the three tests that decide where the main window
// may go, which page may call a command and which address may leave for the
// system's default handler. They take a parsed URL, never fail and keep no
// state, so any thread may call them. Below them, the caller test that the
// workspace's commands share, written once.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/url/url.h"
#include "platform/webview/app.h"

namespace lumvane {

// The local page origin, as the window shell serves the embedded launcher:
// "lumvane://localhost/…", or its http form "http://lumvane.localhost/…".
inline constexpr std::string_view kLocalScheme = "lumvane";
inline constexpr std::string_view kLocalHost = "localhost";
inline constexpr std::string_view kLocalPseudoHost = "lumvane.localhost";

// "https://<application host>/app"; the host is the build setting.
std::string app_url_text();

// The application URL, parsed. A host setting that does not parse is a
// broken build: the program stops with "fixed HTTPS origin".
url::Url app_url();
// The check behind app_url(), for any text.
url::Url parse_app_url(std::string_view text);

// No user name, no password, and the origin of the application URL
// (https, the application host, port 443). Path, query and fragment are ignored.
bool same_app_origin(const url::Url& address);

// http, https or mailto, without user name or password.
bool external_link(const url::Url& address);

// A page of the local page origin, in either form.
bool local_launcher(const url::Url& address);

// The window that the shell's handlers, the leave handshake and the
// permission table act on.
inline constexpr std::string_view kMainLabel = "main";

// A page of the workspace: https, and same_app_origin. The scheme test also
// refuses a blob: address whose inner address is on the application origin,
// which same_app_origin alone takes.
bool workspace_page(const url::Url& page);

// The caller test of the workspace's own commands, judged by the page the
// calling web view shows now: its address is read (else `unreadable`), the
// web view is labelled "main" and the page is a workspace page (else
// `outside`). Gives the page, parsed.
base::Result<url::Url> workspace_caller(webview::WebView& webview, std::string_view unreadable,
                                        std::string_view outside);

}  // namespace lumvane
