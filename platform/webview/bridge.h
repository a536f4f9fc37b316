// The page-to-native command bridge without the toolkit: the per-run invoke
// key, the permission check before every command, and the hand-over of an
// allowed call to a plugin's router or the application's command handler.
//
// A page calls a command with a POST to "ipc://localhost/?<command,
// percent-encoded>": the name rides in the query because the URL parser
// removes a path segment "." or ".." before the request leaves the page. The
// body is the JSON arguments (or raw bytes), the key travels in a request
// header, and the engine's Origin header names the calling frame's origin.
// Page scripts cannot forge that header, and every frame sends its own, so an
// embedded frame is judged by its own origin.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/webview/acl.h"
#include "platform/webview/app.h"
#include "platform/webview/bounded_line.h"
#include "platform/webview/builder.h"
#include "platform/webview/invoke.h"

namespace webview::bridge {

inline constexpr std::string_view kIpcScheme = "ipc";
// A call's address is this followed by the percent-encoded command name.
inline constexpr std::string_view kIpcBase = "ipc://localhost/?";
inline constexpr std::string_view kLocalHost = "localhost";
inline constexpr std::string_view kKeyHeader = "X-Bridge-Key";
// Written in the bridge's page script where each page gets the run's key.
inline constexpr std::string_view kKeyPlaceholder = "__BRIDGE_INVOKE_KEY__";
// The bridge's own command for data parked on a channel; it passes from any
// page without the permission check.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__bridge__|fetch";
inline constexpr std::string_view kJsonContentType = "application/json";
inline constexpr std::string_view kBytesContentType = "application/octet-stream";
// Large enough for a 64 KiB chunk sent as a JSON array of numbers (~260 KB)
// with room to spare; the body is refused before it is read whole.
inline constexpr size_t kMaxBodyBytes = size_t{1} << 20;

// A fresh key per run: 128 random bits as 32 lower-case hex digits.
std::string make_invoke_key();

// "plugin:<id>|<command>": the id runs to the first "|", the command to the
// next "|" or the end; without a "|" the whole rest is the id.
struct PluginCommand {
  std::string plugin;
  std::string command;
};
std::optional<PluginCommand> split_plugin_command(std::string_view name);

// The command named by a bridge address: the query of kIpcBase, percent-
// decoded (no query: the empty name). Any other address is none.
Result<std::string> command_from_url(std::string_view request_url);

// The arguments as the page sent them: JSON, or bytes when the content type
// says so. An empty JSON body is null.
Result<Payload> payload_from_body(std::string_view content_type, std::vector<uint8_t> body);

// One answer as the page script reads it: status 200 resolves with the JSON
// body, any other status rejects with it.
struct EncodedAnswer {
  int status;
  std::string body;
};
EncodedAnswer encode_answer(bool ok, const Json& value);

std::string not_found_message(std::string_view command);
std::string body_too_large_message();

// Who is calling: the engine's Origin header and the labels of the calling
// web view and of its window ("" when the web view has no shell window).
struct Caller {
  std::string_view origin;
  std::string_view window_label;
  std::string_view webview_label;
};

struct Decision {
  enum class Kind {
    Refuse,        // answered with `error`
    ChannelFetch,  // the bridge answers it itself
    Plugin,        // to plugin `plugin` with the command part `command`
    App,           // to the application's command handler with `command`
  };
  Kind kind = Kind::Refuse;
  std::string plugin;
  std::string command;
  std::string error;
  std::vector<const acl::ResolvedEntry*> entries;  // what allowed the call
};

// The stderr line of a call dropped for a wrong key: the key received, made
// printable and cut short; never the run's own.
std::string dropped_call_line(std::string_view key);

// Values parked for a page to fetch with kChannelFetchCommand.
class ChannelStore {
 public:
  uint64_t put(Json value);
  std::optional<Json> take(uint64_t id);

 private:
  std::mutex mutex_;
  uint64_t next_ = 1;
  std::map<uint64_t, Json> values_;
};

class Bridge {
 public:
  struct Options {
    std::shared_ptr<acl::Authority> authority;
    std::string local_scheme;  // the local page origin is "<scheme>://localhost"
    // Custom schemes the application or its plugins registered and serve
    // pages from: their pages count as local, any host. The local scheme is
    // not one of them: only its host "localhost" is local.
    std::vector<std::string> custom_schemes;
    std::string invoke_key;  // empty: a fresh one
  };

  explicit Bridge(Options options);

  const std::string& invoke_key() const { return key_; }
  // A page script with the run's key put in.
  std::string render_page_script(std::string_view script) const;

  // Local or remote, from the Origin header.
  acl::PageOrigin page_origin(std::string_view origin) const;

  // The key check, before anything else about a call is looked at or
  // answered. A wrong key is counted and reported on stderr with the key
  // received (BoundedLine bounds the lines, and a stderr that nobody drains
  // never holds the caller up).
  bool admit(std::string_view key) const;
  // The permission check of a call whose key passed.
  Decision decide(std::string_view command, const Caller& caller) const;

  // Hands an allowed call over and answers "Command {} not found" when its
  // router or handler declines it. Refusals are answered too.
  void dispatch(const Decision& decision, Invoke invoke, const std::vector<Plugin>& plugins,
                CommandHandler app_handler);

  ChannelStore& channels() { return channels_; }
  uint64_t dropped_calls() const { return drop_report_.events(); }
  // How the wrong-key line's count of a burst gets out a second later.
  void report_later(BoundedLine::Later later) { drop_report_.set_later(std::move(later)); }

 private:
  std::shared_ptr<acl::Authority> authority_;
  mutable std::mutex authority_mutex_;
  std::string local_scheme_;
  std::vector<std::string> custom_schemes_;
  std::string key_;
  ChannelStore channels_;
  mutable BoundedLine drop_report_;
};

}  // namespace webview::bridge
