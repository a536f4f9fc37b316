// WHATWG URL: the basic URL parser, the serializer and origins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace url {

enum class HostKind : uint8_t { Domain, Ipv4, Ipv6, Opaque, Empty };

// An origin: either opaque (equal to nothing, not even itself) or a tuple.
struct Origin {
  bool opaque = true;
  std::string scheme;
  HostKind host_kind = HostKind::Domain;
  std::string host;   // serialized host (IPv6 with brackets)
  uint16_t port = 0;  // the written port, or the scheme's default

  // Same-origin per the Standard: two tuples with equal scheme, host (same
  // kind and value) and port. An opaque origin equals nothing.
  friend bool operator==(const Origin& a, const Origin& b);
  std::string serialize() const;  // "null" for opaque
};

class Url {
 public:
  // The basic URL parser without state override. A failure is a value.
  static base::Result<Url> parse(std::string_view input, const Url* base = nullptr);
  static base::Result<Url> parse(std::string_view input, std::string_view base);

  const std::string& href() const { return href_; }
  std::string_view scheme() const;    // lower-case, without ':'
  std::string_view protocol() const;  // scheme + ':'
  std::string_view username() const;
  std::string_view password() const;  // "" when absent
  bool has_password() const { return !password().empty(); }
  bool has_host() const { return host_kind_.has_value(); }
  std::optional<HostKind> host_kind() const { return host_kind_; }
  std::string_view hostname() const;  // serialized host, "" when none
  std::string_view host() const;      // hostname plus ":port" when a port is set
  std::optional<uint16_t> port() const { return port_; }
  std::string_view pathname() const;
  std::string_view search() const;  // "" or "?..." (empty query gives "")
  std::string_view hash() const;    // "" or "#..."
  bool has_query() const { return query_start_ != std::string::npos; }
  bool has_fragment() const { return fragment_start_ != std::string::npos; }
  std::string_view query() const;     // without '?'; "" when absent
  std::string_view fragment() const;  // without '#'; "" when absent
  bool has_opaque_path() const { return opaque_path_; }

  Origin origin() const;
  // origin() == other.origin(), without building either origin for two
  // tuple origins.
  bool same_origin(const Url& other) const;

  static std::optional<uint16_t> default_port(std::string_view scheme);

 private:
  friend class Parser;
  // href_ holds the serialization; the components are offsets into it.
  std::string href_;
  size_t scheme_end_ = 0;  // index of ':'
  size_t username_start_ = 0, username_end_ = 0;
  size_t password_start_ = 0, password_end_ = 0;
  size_t host_start_ = 0, host_end_ = 0;
  std::optional<HostKind> host_kind_;
  std::optional<uint16_t> port_;
  size_t path_start_ = 0;
  size_t query_start_ = std::string::npos;     // index of '?'
  size_t fragment_start_ = std::string::npos;  // index of '#'
  bool opaque_path_ = false;
};

// Domain to ASCII as the URL Standard defines it (UTS #46, non-transitional,
// CheckBidi, CheckJoiners, no STD3 rules, no DNS length check).
base::Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

}  // namespace url
