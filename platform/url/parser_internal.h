// The parser run with a state override on a dummy URL, as the URL Pattern
// canonicalisers need it. Not for use outside platform/url.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace url::detail {

// scheme is the dummy URL's; "" or any non-special scheme gives a
// non-special dummy.
base::Result<std::string> canonicalize_hostname_override(std::string_view value,
                                                         std::string_view scheme);
base::Result<std::string> canonicalize_port_override(std::string_view value,
                                                     std::string_view scheme);
std::string canonicalize_path_override(std::string_view value);
std::string canonicalize_opaque_path_override(std::string_view value);
std::string canonicalize_query_override(std::string_view value, bool special);
std::string canonicalize_fragment_override(std::string_view value);

}  // namespace url::detail
