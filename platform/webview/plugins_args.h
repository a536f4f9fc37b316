// Arguments of the shell's own plugin commands, taken from a page call.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/webview/invoke.h"

namespace webview::plugin_args {

using base::Result;

// The string member `key` of the call's JSON object.
inline Result<std::string> string_arg(const Invoke& invoke, std::string_view key) {
  const Payload& payload = invoke.payload;
  if (payload.is_bytes || !payload.json.is_object())
    return base::err("command " + invoke.command + " missing required key " + std::string(key));
  auto it = payload.json.find(key);
  if (it == payload.json.end())
    return base::err("command " + invoke.command + " missing required key " + std::string(key));
  if (!it->is_string())
    return base::err("invalid args `" + std::string(key) + "` for command `" + invoke.command +
                     "`: expected a string");
  return it->get<std::string>();
}

// An optional string member: absent or null gives "".
inline Result<std::string> optional_string_arg(const Invoke& invoke, std::string_view key) {
  const Payload& payload = invoke.payload;
  if (payload.is_bytes || !payload.json.is_object()) return std::string();
  auto it = payload.json.find(key);
  if (it == payload.json.end() || it->is_null()) return std::string();
  if (!it->is_string())
    return base::err("invalid args `" + std::string(key) + "` for command `" + invoke.command +
                     "`: expected a string");
  return it->get<std::string>();
}

}  // namespace webview::plugin_args
