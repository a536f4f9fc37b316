// Percent-decoding: "%" and two hexadecimal digits become that byte; any
// other "%" stays as it is. The result is bytes, not necessarily UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace url {

std::string percent_decode(std::string_view input);

}  // namespace url
