// The JSON body of a page call, read into a value. Byte arrays (the common
// bulk case) are read in one pass into a binary value instead of a JSON
// node per element; everything else reads exactly as the JSON reader does.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/base/result.h"

namespace webview {

using Json = nlohmann::json;

// Accepts and refuses exactly the bodies Json::parse accepts and refuses,
// and gives the same value, except that a member of the top-level object
// whose value is a non-empty array of plainly written integers 0 to 255
// ("7", not "07", "7.0" or "7e0") holds those bytes as a binary value (no
// subtype). Nested arrays stay arrays.
base::Result<Json> parse_call_args(std::string_view body);

// The value with every binary value, at any depth, turned back into an
// array of unsigned integers: what Json::parse would have given.
Json binaries_as_arrays(Json value);

}  // namespace webview
