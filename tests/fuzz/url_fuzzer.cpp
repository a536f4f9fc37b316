// Parser fuzzing: any bytes, with or without a base, must parse or fail
// cleanly; a URL that parses must serialize to printable ASCII, read back
// from its own components, parse again to the very same URL, and compare
// origins in place as its built origin does.
//
// Input layout: byte 0 bit 0 says whether a base follows; byte 1 is the
// base's length; then the base, then the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/url/url.h"

namespace {

[[noreturn]] void fail(const char* what, const url::Url& u, const std::string& extra = {}) {
  std::fprintf(stderr, "%s\n  href: %s\n  %s\n", what, u.href().c_str(), extra.c_str());
  std::abort();
}

// The serialization put together again from the components.
std::string reassemble(const url::Url& u) {
  std::string s(u.scheme());
  s += ':';
  if (u.has_host()) {
    s += "//";
    if (!u.username().empty() || u.has_password()) {
      s += u.username();
      if (u.has_password()) {
        s += ':';
        s += u.password();
      }
      s += '@';
    }
    s += u.host();
  } else if (!u.has_opaque_path() && u.pathname().size() > 1 && u.pathname()[0] == '/' &&
             u.pathname()[1] == '/') {
    s += "/.";
  }
  s += u.pathname();
  if (u.has_query()) {
    s += '?';
    s += u.query();
  }
  if (u.has_fragment()) {
    s += '#';
    s += u.fragment();
  }
  return s;
}

void check(const url::Url& u) {
  for (char c : u.href()) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7E) fail("serialization is not printable ASCII", u);
  }
  if (reassemble(u) != u.href()) fail("components do not add up to href", u, reassemble(u));
  if (u.protocol() != std::string(u.scheme()) + ":") fail("protocol", u);
  if (u.has_host() != u.host_kind().has_value()) fail("host kind", u);
  if (!u.has_host() && !u.hostname().empty()) fail("hostname without host", u);
  if (u.port() && u.port() == url::Url::default_port(u.scheme())) fail("default port kept", u);

  auto again = url::Url::parse(u.href());
  if (!again) fail("serialization does not parse", u, again.error());
  if (again->href() != u.href()) fail("parse is not idempotent", u, again->href());
  if (again->host_kind() != u.host_kind()) fail("host kind changed on re-parse", u);
  const url::Origin a = u.origin(), b = again->origin();
  if (a.serialize() != b.serialize()) fail("origin changed on re-parse", u);
  if (!a.opaque && !(a == b)) fail("tuple origin not equal to itself", u);
  if (a.opaque && a == b) fail("opaque origin equal to something", u);
  if (u.same_origin(*again) != (a == b)) fail("same_origin differs from comparing origins", u);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  if (size >= 2 && (data[0] & 1)) {
    const size_t base_len = std::min<size_t>(data[1], size - 2);
    const std::string_view base_text = all.substr(2, base_len);
    const std::string_view input = all.substr(2 + base_len);
    auto base = url::Url::parse(base_text);
    if (!base) return 0;
    check(*base);
    auto r = url::Url::parse(input, &*base);
    if (r) {
      check(*r);
      if (r->same_origin(*base) != (r->origin() == base->origin()))
        fail("same_origin differs from comparing origins", *r, base->href());
    }
    return 0;
  }
  const std::string_view input = size >= 1 ? all.substr(1) : all;
  auto r = url::Url::parse(input);
  if (r) check(*r);
  auto d = url::domain_to_ascii(input);
  if (d) {
    for (char c : *d)
      if (static_cast<unsigned char>(c) >= 0x80) std::abort();
  }
  return 0;
}
