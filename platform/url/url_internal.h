// What the URL record, the parser and the URL Pattern share about schemes:
// which are special and their default ports. Inline: every parse asks.
// Not for use outside platform/url.
#pragma once

#include <cstdint>
#include <string_view>

namespace url::detail {

enum class SchemeType : uint8_t { Other, Http, Https, Ws, Wss, Ftp, File };

// The special schemes; anything else is Other.
inline SchemeType classify_scheme(std::string_view s) {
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

// -1 when the scheme has none.
inline int default_port_of(SchemeType t) {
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

}  // namespace url::detail
