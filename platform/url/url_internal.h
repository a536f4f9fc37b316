// What the URL record, the parser and the URL Pattern share about schemes:
// which are special and their default ports. Not for use outside
// platform/url.
#pragma once

#include <cstdint>
#include <string_view>

namespace url::detail {

enum class SchemeType : uint8_t { Other, Http, Https, Ws, Wss, Ftp, File };

// The special schemes; anything else is Other.
SchemeType classify_scheme(std::string_view lower_case_scheme);
// -1 when the scheme has none.
int default_port_of(SchemeType t);

}  // namespace url::detail
