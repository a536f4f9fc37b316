// The URL record: the components read from the serialization by their
// offsets, default ports, and origins.
#include "platform/url/url.h"

#include <string>

#include "platform/url/url_internal.h"

namespace url {

namespace detail {

// Switches on length first, so each input is compared with at most two names. The comparison is
// exact, so "HTTP" gives Other.
SchemeType classify_scheme(std::string_view s) {
  switch (s.size()) {
    case 2:
      if (s == "ws") return SchemeType::Ws;
      break;
    case 3:
      if (s == "wss") return SchemeType::Wss;
      if (s == "ftp") return SchemeType::Ftp;
      break;
    case 4:
      if (s == "http") return SchemeType::Http;
      if (s == "file") return SchemeType::File;
      break;
    case 5:
      if (s == "https") return SchemeType::Https;
      break;
    default:
      break;
  }
  return SchemeType::Other;
}

// File falls into the default case along with Other, so only the five network schemes have a port.
int default_port_of(SchemeType t) {
  switch (t) {
    case SchemeType::Http:
    case SchemeType::Ws:
      return 80;
    case SchemeType::Https:
    case SchemeType::Wss:
      return 443;
    case SchemeType::Ftp:
      return 21;
    default:
      return -1;
  }
}

}  // namespace detail

using namespace detail;

// scheme_end_ is the index of ':', so the scheme stops just before it, and protocol() takes one
// byte more to include it.
std::string_view Url::scheme() const { return std::string_view(href_.data(), scheme_end_); }
std::string_view Url::protocol() const { return std::string_view(href_.data(), scheme_end_ + 1); }
std::string_view Url::username() const {
  return std::string_view(href_.data() + username_start_, username_end_ - username_start_);
}
std::string_view Url::password() const {
  return std::string_view(href_.data() + password_start_, password_end_ - password_start_);
}
std::string_view Url::hostname() const {
  return std::string_view(href_.data() + host_start_, host_end_ - host_start_);
}
// The view runs from host_start_ up to path_start_, so whatever the serialization holds after the
// hostname, such as ":8080", is included. It is "" when the URL has no host at all.
std::string_view Url::host() const {
  if (!host_kind_) return {};
  return std::string_view(href_.data() + host_start_, path_start_ - host_start_);
}
// The path ends at the '?' if there is one, otherwise at the '#', otherwise at the end of href_.
std::string_view Url::pathname() const {
  size_t end = href_.size();
  if (query_start_ != std::string::npos)
    end = query_start_;
  else if (fragment_start_ != std::string::npos)
    end = fragment_start_;
  return std::string_view(href_.data() + path_start_, end - path_start_);
}
std::string_view Url::search() const {
  if (query_start_ == std::string::npos) return {};
  const size_t end = fragment_start_ != std::string::npos ? fragment_start_ : href_.size();
  // A bare "?" gives "" here, although has_query() is still true.
  if (end - query_start_ <= 1) return {};
  return std::string_view(href_.data() + query_start_, end - query_start_);
}
std::string_view Url::query() const {
  if (query_start_ == std::string::npos) return {};
  const size_t end = fragment_start_ != std::string::npos ? fragment_start_ : href_.size();
  return std::string_view(href_.data() + query_start_ + 1, end - query_start_ - 1);
}
std::string_view Url::hash() const {
  // A bare "#" gives "" in the same way, while has_fragment() stays true.
  if (fragment_start_ == std::string::npos || href_.size() - fragment_start_ <= 1) return {};
  return std::string_view(href_.data() + fragment_start_, href_.size() - fragment_start_);
}
std::string_view Url::fragment() const {
  if (fragment_start_ == std::string::npos) return {};
  return std::string_view(href_.data() + fragment_start_ + 1, href_.size() - fragment_start_ - 1);
}

std::optional<uint16_t> Url::default_port(std::string_view scheme) {
  const int p = default_port_of(classify_scheme(scheme));
  if (p < 0) return std::nullopt;
  return static_cast<uint16_t>(p);
}

Origin Url::origin() const {
  const SchemeType t = classify_scheme(scheme());
  if (t == SchemeType::Other) {
    // Every scheme in Other except blob has an opaque origin.
    if (scheme() != "blob") return Origin{};
    // A blob URL belongs to the origin of the URL it was made from, when
    // that is an http(s) URL.
    auto inner = Url::parse(pathname());
    // An inner address that does not parse leaves the blob URL opaque.
    if (!inner) return Origin{};
    const SchemeType it = classify_scheme(inner->scheme());
    if (it != SchemeType::Http && it != SchemeType::Https) return Origin{};
    // The inner scheme here is http or https, so this recursion ends after one more level.
    return inner->origin();
  }
  if (t == SchemeType::File) return Origin{};
  Origin o;
  o.opaque = false;
  o.scheme = std::string(scheme());
  o.host_kind = host_kind_.value_or(HostKind::Domain);
  o.host = std::string(hostname());
  o.port = port_ ? *port_ : static_cast<uint16_t>(default_port_of(t));
  return o;
}

bool Url::same_origin(const Url& other) const {
  const SchemeType t = classify_scheme(scheme());
  const SchemeType ot = classify_scheme(other.scheme());
  // A blob URL takes the origin of the URL inside it; any other scheme's
  // origin is opaque and equals nothing.
  if (t == SchemeType::Other || ot == SchemeType::Other) return origin() == other.origin();
  // A file URL is never same-origin, not even with itself.
  if (t == SchemeType::File || ot == SchemeType::File) return false;
  const uint16_t port = port_ ? *port_ : static_cast<uint16_t>(default_port_of(t));
  const uint16_t other_port =
      other.port_ ? *other.port_ : static_cast<uint16_t>(default_port_of(ot));
  return t == ot && port == other_port &&
         host_kind_.value_or(HostKind::Domain) == other.host_kind_.value_or(HostKind::Domain) &&
         hostname() == other.hostname();
}

bool operator==(const Origin& a, const Origin& b) {
  // An opaque origin is unequal even to itself.
  if (a.opaque || b.opaque) return false;
  return a.scheme == b.scheme && a.host_kind == b.host_kind && a.host == b.host && a.port == b.port;
}

std::string Origin::serialize() const {
  if (opaque) return "null";
  std::string s = scheme;
  s += "://";
  s += host;
  const auto def = Url::default_port(scheme);
  if (!def || *def != port) {
    s.push_back(':');
    s += std::to_string(port);
  }
  return s;
}

}  // namespace url
