#include "src/shell/url_tests.h"

#include "build_config.h"

namespace lumvane {

std::string app_url_text() {
  std::string text = "https://";
  text += build_config::kAppHost;
  text += "/app";
  return text;
}

url::Url parse_app_url(const std::string& text) {
  // The first line is the whole message a reader needs; the second says
  // which part of the build setting is at fault.
  auto parsed = url::Url::parse(text);
  if (!parsed) base::fatal("fixed HTTPS origin\nthe application URL " + text + " does not parse");
  // A host setting that smuggles in a port, credentials or a path would
  // still parse, and quietly move the origin every caller trusts.
  if (parsed->scheme() != "https" || !parsed->username().empty() || parsed->has_password() ||
      parsed->port() || parsed->pathname() != "/app" || parsed->has_query() ||
      parsed->has_fragment())
    base::fatal("fixed HTTPS origin\nthe application URL " + text +
                " is not https://<host>/app");
  return std::move(*parsed);
}

url::Url app_url() { return parse_app_url(app_url_text()); }

bool same_app_origin(const url::Url& address) {
  if (!address.username().empty()) return false;
  if (address.has_password()) return false;
  const url::Origin origin = address.origin();
  // Parsed anew each time: nothing parsed is kept between calls.
  return origin == app_url().origin();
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

}  // namespace lumvane
