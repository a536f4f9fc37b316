// Pieces of the URL parser shared with the URL Pattern canonicalisers and the
// tests of this module. Not for use outside platform/url.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/url/percent.h"
#include "platform/url/url.h"

namespace url::detail {

// Percent-encode sets, as bits.
inline constexpr uint8_t kC0ControlSet = 1;
inline constexpr uint8_t kFragmentSet = 2;
inline constexpr uint8_t kQuerySet = 4;
inline constexpr uint8_t kSpecialQuerySet = 8;
inline constexpr uint8_t kPathSet = 16;
inline constexpr uint8_t kUserinfoSet = 32;
inline constexpr uint8_t kComponentSet = 64;

void percent_encode(std::string& out, std::string_view input, uint8_t set);

// Byte classes: a table gives each byte value a set of bits. scan_bytes
// returns the index of the first byte at or after `from` whose class has a
// bit of `stop` (s.size() when none has), and ORs the classes of the bytes
// before it into `seen`: one pass finds where a component ends and tells
// what it holds, so the common component is copied whole. Eight bytes a
// step: most components are tens of bytes long.
inline size_t scan_bytes(const std::array<uint8_t, 256>& table, std::string_view s, size_t from,
                         uint8_t stop, uint8_t& seen) {
  const auto* d = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = from;
  unsigned acc = 0;
  for (; i + 8 <= n; i += 8) {
    const unsigned block = table[d[i]] | table[d[i + 1]] | table[d[i + 2]] | table[d[i + 3]] |
                           table[d[i + 4]] | table[d[i + 5]] | table[d[i + 6]] | table[d[i + 7]];
    if (block & stop) break;
    acc |= block;
  }
  for (; i < n; ++i) {
    const unsigned c = table[d[i]];
    if (c & stop) break;
    acc |= c;
  }
  seen = static_cast<uint8_t>(seen | acc);
  return i;
}
bool is_valid_utf8(std::string_view s);
std::string sanitize_utf8(std::string_view s);

enum class SchemeType : uint8_t { Other, Http, Https, Ws, Wss, Ftp, File };
SchemeType classify_scheme(std::string_view lower_case_scheme);
int default_port_of(SchemeType t);  // -1 when the scheme has none

// Same values as HostKind, plus failure.
enum class HostParseResult : uint8_t { Domain, Ipv4, Ipv6, Opaque, Empty, Failure };
static_assert(static_cast<int>(HostParseResult::Empty) == static_cast<int>(HostKind::Empty));

// The host parser; appends the serialized host to out.
HostParseResult parse_host(std::string_view input, bool is_opaque, std::string& out);
bool domain_to_ascii_into(std::string_view domain, bool be_strict, std::string& out);
bool ends_in_a_number(std::string_view s);
bool parse_ipv4(std::string_view s, uint32_t& out);
bool parse_ipv6(std::string_view input, std::array<uint16_t, 8>& address);

// The parser run with a state override on a dummy URL, as the URL Pattern
// canonicalisers need it. special_scheme is "" for a non-special dummy.
base::Result<std::string> canonicalize_hostname_override(std::string_view value,
                                                         std::string_view scheme);
base::Result<std::string> canonicalize_port_override(std::string_view value,
                                                     std::string_view scheme);
std::string canonicalize_path_override(std::string_view value);
std::string canonicalize_opaque_path_override(std::string_view value);
std::string canonicalize_query_override(std::string_view value, bool special);
std::string canonicalize_fragment_override(std::string_view value);

}  // namespace url::detail
