// Argument extraction of the command table: each argument is looked up by
// its key in the page's JSON object; a failure is the text the page sees.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/webview/invoke.h"

namespace lumvane::args {

base::Result<std::string> string_arg(const webview::Payload& payload, std::string_view command,
                                     std::string_view key);
base::Result<uint64_t> u64_arg(const webview::Payload& payload, std::string_view command,
                               std::string_view key);
// An array of whole numbers 0 to 255: the export chunks, 64 KiB at a time.
base::Result<std::vector<uint8_t>> bytes_arg(const webview::Payload& payload,
                                             std::string_view command, std::string_view key);

}  // namespace lumvane::args
