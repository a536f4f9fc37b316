// Byte-level helpers every piece of the URL module uses: ASCII classes and
// the table-driven scan the fast paths are built on. Inline, since the
// parser's hot loops call them. Not for use outside platform/url.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace url::detail {

constexpr bool is_alpha(unsigned char c) { return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }
constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_hex(unsigned char c) {
  return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline int hex_value(unsigned char c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }

inline constexpr char kHexUpper[] = "0123456789ABCDEF";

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

}  // namespace url::detail
