// File-system access for pages: plain paths or file: URLs, absolute only.
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/url/percent.h"
#include "platform/webview/plugins.h"
#include "platform/webview/plugins_args.h"

namespace webview {

namespace {

Result<std::filesystem::path> to_path(const std::string& text) {
  std::string path = text;
  if (text.starts_with("file:")) {
    auto parsed = url::Url::parse(text);
    if (!parsed || parsed->scheme() != "file") return base::err("This file address is invalid.");
    if (!parsed->hostname().empty() && parsed->hostname() != "localhost")
      return base::err("Only files of this computer can be written.");
    path = url::percent_decode(parsed->pathname());
  }
  // A NUL byte, which percent-decoding "%00" can produce, is refused before the path is built.
  if (path.find('\0') != std::string::npos) return base::err("This path is invalid.");
  std::filesystem::path out(path);
  // Relative paths are refused, so the result never depends on the process's working directory.
  if (!out.is_absolute()) return base::err("The path must be absolute.");
  return out;
}

// Creates the file when it is missing and replaces what it held.
Result<void> write_all(const std::filesystem::path& path, const void* data, size_t size) {
  // trunc empties an existing file before the write. A missing file is created, but missing parent
  // directories are not.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out)
    return base::err("The file could not be opened for writing: " +
                     std::string(std::strerror(errno)));
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  // Closing flushes the buffer. A failed write or flush shows in the stream state checked next, so
  // a full disk is reported instead of being resolved as success.
  out.close();
  if (!out) return base::err("The file could not be written.");
  return {};
}

// Accepts either the binary value that parse_call_args makes of a plain byte array, or a JSON
// array whose elements are each an unsigned integer up to 255. One bad element rejects the whole
// call.
Result<std::vector<uint8_t>> bytes_arg(const Invoke& invoke, std::string_view key) {
  const Payload& payload = invoke.payload;
  if (payload.is_bytes || !payload.json.is_object() || !payload.json.contains(key))
    return base::err("command " + invoke.command + " missing required key " + std::string(key));
  const Json& array = payload.json[std::string(key)];
  if (array.is_binary())
    return std::vector<uint8_t>(array.get_binary().begin(), array.get_binary().end());
  if (!array.is_array())
    return base::err("invalid args `" + std::string(key) + "` for command `" + invoke.command +
                     "`: expected an array of bytes");
  std::vector<uint8_t> bytes;
  bytes.reserve(array.size());
  for (const Json& value : array) {
    // is_number_unsigned is false for negative numbers and floats, so -1 and 1.5 fail here, and
    // 256 fails the bound.
    if (!value.is_number_unsigned() || value.get<uint64_t>() > 255)
      return base::err("invalid args `" + std::string(key) + "` for command `" + invoke.command +
                       "`: expected an array of bytes");
    bytes.push_back(static_cast<uint8_t>(value.get<uint64_t>()));
  }
  return bytes;
}

bool on_command(Invoke& invoke) {
  const std::string& command = invoke.command;
  // Returning false lets another plugin take the command. Every path below returns true because it
  // answers the call.
  if (command != "write_file" && command != "write_text_file" && command != "exists") return false;
  auto text = plugin_args::string_arg(invoke, "path");
  if (!text) {
    invoke.responder.reject(text.error());
    return true;
  }
  auto path = to_path(*text);
  if (!path) {
    invoke.responder.reject(path.error());
    return true;
  }
  if (command == "exists") {
    std::error_code error;
    // The error_code overload makes a path that cannot be examined answer false instead of
    // throwing.
    invoke.responder.resolve(std::filesystem::exists(*path, error));
    return true;
  }
  std::vector<uint8_t> bytes;
  if (command == "write_file") {
    auto data = bytes_arg(invoke, "data");
    if (!data) {
      invoke.responder.reject(data.error());
      return true;
    }
    bytes = std::move(*data);
  } else {
    auto contents = plugin_args::string_arg(invoke, "contents");
    if (!contents) {
      invoke.responder.reject(contents.error());
      return true;
    }
    // Text contents are written as their UTF-8 bytes, with no conversion or added newline.
    bytes.assign(contents->begin(), contents->end());
  }
  // The write may block on the disk, so it runs on the blocking pool. The lambda owns its own
  // responder, path and bytes, so it needs nothing from invoke after this function returns.
  invoke.webview->app().spawn_blocking(
      [responder = invoke.responder, target = *path, bytes = std::move(bytes)] {
        if (auto written = write_all(target, bytes.data(), bytes.size()); !written) {
          responder.reject(written.error());
        } else {
          responder.resolve(nullptr);
        }
      });
  return true;
}

}  // namespace

Plugin fs_plugin() {
  Plugin plugin;
  plugin.name = "fs";
  plugin.on_command = on_command;
  return plugin;
}

}  // namespace webview
