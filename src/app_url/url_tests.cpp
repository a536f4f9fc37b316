#include "src/app_url/url_tests.h"

#include <array>
#include <string_view>

#include "build_config.h"

namespace lumvane {

namespace {

// "https://<host>/app", put together when compiling: same_app_origin parses
// it on every call and need not build the text each time too.
constexpr std::string_view kScheme = "https://";
constexpr std::string_view kPath = "/app";
constexpr auto kAppUrlChars = [] {
  std::array<char, kScheme.size() + build_config::kAppHost.size() + kPath.size()> text{};
  size_t i = 0;
  for (char c : kScheme) text[i++] = c;
  for (char c : build_config::kAppHost) text[i++] = c;
  for (char c : kPath) text[i++] = c;
  return text;
}();
constexpr std::string_view kAppUrl(kAppUrlChars.data(), kAppUrlChars.size());

}  // namespace

std::string app_url_text() { return std::string(kAppUrl); }

url::Url parse_app_url(std::string_view text) {
  // The first line is the whole message a reader needs; the second says
  // which part of the build setting is at fault.
  auto parsed = url::Url::parse(text);
  if (!parsed)
    base::fatal("fixed HTTPS origin\nthe application URL " + std::string(text) + " does not parse");
  // A host setting that smuggles in a port, credentials or a path would
  // still parse, and quietly move the origin every caller trusts.
  if (parsed->scheme() != "https" || !parsed->username().empty() || parsed->has_password() ||
      parsed->port() || parsed->pathname() != "/app" || parsed->has_query() ||
      parsed->has_fragment())
    base::fatal("fixed HTTPS origin\nthe application URL " + std::string(text) +
                " is not https://<host>/app");
  return std::move(*parsed);
}

url::Url app_url() { return parse_app_url(kAppUrl); }

bool same_app_origin(const url::Url& address) {
  if (!address.username().empty()) return false;
  if (address.has_password()) return false;
  // Parsed anew each time: nothing parsed is kept between calls.
  return address.same_origin(app_url());
}

bool external_link(const url::Url& address) {
  const std::string_view scheme = address.scheme();
  if (scheme != "http" && scheme != "https" && scheme != "mailto") return false;
  if (!address.username().empty()) return false;
  return !address.has_password();
}

bool local_launcher(const url::Url& address) {
  if (!address.has_host()) return false;
  if (address.scheme() == kLocalScheme && address.hostname() == kLocalHost) return true;
  return address.scheme() == "http" && address.hostname() == kLocalPseudoHost;
}

bool workspace_page(const url::Url& page) {
  return page.scheme() == "https" && same_app_origin(page);
}

base::Result<url::Url> workspace_caller(webview::WebView& webview, std::string_view unreadable,
                                        std::string_view outside) {
  auto page = webview.url();
  if (!page) return base::err(std::string(unreadable));
  if (webview.label() != kMainLabel || !workspace_page(*page))
    return base::err(std::string(outside));
  return page;
}

}  // namespace lumvane
