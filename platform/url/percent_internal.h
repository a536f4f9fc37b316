// Percent-encoding as the parser and the URL Pattern canonicalisers use it:
// the percent-encode sets, the encoder, and the UTF-8 checks that come before
// any of it. Not for use outside platform/url.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/url/bytes_internal.h"

namespace url::detail {

// Percent-encode sets, as bits.
inline constexpr uint8_t kC0ControlSet = 1;
inline constexpr uint8_t kFragmentSet = 2;
inline constexpr uint8_t kQuerySet = 4;
inline constexpr uint8_t kSpecialQuerySet = 8;
inline constexpr uint8_t kPathSet = 16;
inline constexpr uint8_t kUserinfoSet = 32;
inline constexpr uint8_t kComponentSet = 64;

// The percent-encode sets, one bit each, over all byte values. Bytes >= 0x7F
// are in every set.
constexpr std::array<uint8_t, 256> make_encode_table() {
  std::array<uint8_t, 256> t{};
  auto add = [&](uint8_t sets, std::string_view chars) {
    for (char c : chars) t[static_cast<uint8_t>(c)] |= sets;
  };
  constexpr uint8_t all = kC0ControlSet | kFragmentSet | kQuerySet | kSpecialQuerySet | kPathSet |
                          kUserinfoSet | kComponentSet;
  for (int c = 0; c < 0x20; ++c) t[c] = all;
  for (int c = 0x7F; c < 0x100; ++c) t[c] = all;
  // fragment percent-encode set
  add(kFragmentSet, " \"<>`");
  // query percent-encode set, special-query and everything built on it
  constexpr uint8_t from_query =
      kQuerySet | kSpecialQuerySet | kPathSet | kUserinfoSet | kComponentSet;
  add(from_query, " \"#<>");
  add(kSpecialQuerySet, "'");
  // path percent-encode set
  add(kPathSet | kUserinfoSet | kComponentSet, "?^`{}");
  // userinfo percent-encode set
  add(kUserinfoSet | kComponentSet, "/:;=@[\\]|");
  // component percent-encode set
  add(kComponentSet, "$%&+,");
  return t;
}

inline constexpr std::array<uint8_t, 256> kEncodeTable = make_encode_table();

// UTF-8 percent-encode every byte of input that is in `set`, appending to
// out. Input is UTF-8 already, so encoding a code point is encoding its bytes.
inline void percent_encode(std::string& out, std::string_view input, uint8_t set) {
  // Runs of bytes outside the set are copied whole; most inputs are one run.
  uint8_t ignored = 0;
  size_t run = 0;
  while (true) {
    const size_t i = scan_bytes(kEncodeTable, input, run, set, ignored);
    if (i != run) out.append(input.data() + run, i - run);
    if (i == input.size()) return;
    const auto b = static_cast<unsigned char>(input[i]);
    const char enc[3] = {'%', kHexUpper[b >> 4], kHexUpper[b & 15]};
    out.append(enc, 3);
    run = i + 1;
  }
}

bool is_valid_utf8(std::string_view s);
// Each byte of an ill-formed sequence becomes U+FFFD.
std::string sanitize_utf8(std::string_view s);

}  // namespace url::detail
