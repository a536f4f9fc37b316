// The print plugin "lumvane-print": prints the calling page when it lies on
// the application's host over HTTPS.
#pragma once

#include "platform/url/url.h"
#include "platform/webview/builder.h"
#include "platform/webview/invoke.h"

namespace lumvane::print {

webview::Plugin init();
bool dispatch_print_command(webview::Invoke& invoke);
void print_current(webview::Invoke invoke);
bool canonical_page(const url::Url& url);

}  // namespace lumvane::print
