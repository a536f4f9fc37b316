// The host parser and its parts, as the parser and the state overrides call
// them. Not for use outside platform/url.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/url/url.h"

namespace url::detail {

// Same values as HostKind, plus failure.
enum class HostParseResult : uint8_t { Domain, Ipv4, Ipv6, Opaque, Empty, Failure };
static_assert(static_cast<int>(HostParseResult::Empty) == static_cast<int>(HostKind::Empty));

// The host parser; appends the serialized host to out.
HostParseResult parse_host(std::string_view input, bool is_opaque, std::string& out);
bool domain_to_ascii_into(std::string_view domain, bool be_strict, std::string& out);
bool ends_in_a_number(std::string_view s);
bool parse_ipv4(std::string_view s, uint32_t& out);
bool parse_ipv6(std::string_view input, std::array<uint16_t, 8>& address);

}  // namespace url::detail
