/*
 * Holds the command bridge's toolkit-free steps: the run's key and its check, decoding a call's
 * address and body, encoding answers, and routing. A backend calls admit with the key header,
 * decodes with command_from_url and payload_from_body, asks decide with the Origin and labels,
 * then hands the Decision to dispatch. ChannelStore keeps values a page fetches once through the
 * bridge's own fetch command.
 */
#include "platform/webview/bridge.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/webview/payload.h"

namespace webview::bridge {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// getrandom may fill fewer bytes than asked; the loop goes on from where it stopped, retries on
// EINTR and fails on any other error.
bool random_bytes(uint8_t* out, size_t size) {
  size_t filled = 0;
  while (filled < size) {
    ssize_t n = getrandom(out + filled, size - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<size_t>(n);
  }
  return true;
}

// A hex digit's value in either case; -1 for anything else, so the decoder copies such a '%' as it
// is.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A received key goes to stderr: show it without letting it write control
// characters into the terminal, and without letting it grow the line.
std::string printable(std::string_view text) {
  constexpr size_t kMax = 128;
  std::string out;
  for (char c : text.substr(0, kMax)) {
    auto u = static_cast<unsigned char>(c);
    // The backslash is escaped too, so a key holding a literal "\x41" cannot pass for an escape;
    // byte 0x1b is shown as \x1b. Past 128 bytes the rest is cut and "..." added.
    if (u >= 0x20 && u < 0x7f && c != '\\') {
      out += c;
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  if (text.size() > kMax) out += "...";
  return out;
}

bool same_key(std::string_view a, std::string_view b) {
  // Compares every byte whatever it finds, so the time taken says nothing
  // about how much of a guess was right.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  // The shorter side is padded with zero bytes and a size mismatch already sets diff, so "ab" and
  // "ab\0" still differ.
  size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

}  // namespace

std::string make_invoke_key() {
  uint8_t bytes[16];
  if (!random_bytes(bytes, sizeof bytes))
    base::fatal("no random source for the bridge's invoke key");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  key.reserve(32);
  for (uint8_t b : bytes) {
    key += kHex[b >> 4];
    key += kHex[b & 15];
  }
  return key;
}

std::optional<PluginCommand> split_plugin_command(std::string_view name) {
  if (!name.starts_with(kPluginPrefix)) return std::nullopt;
  std::string_view rest = name.substr(kPluginPrefix.size());
  size_t bar = rest.find('|');
  // "plugin:fs|read|x" gives plugin "fs" and command "read"; "plugin:fs" gives "fs" and an empty
  // command.
  if (bar == std::string_view::npos) return PluginCommand{std::string(rest), {}};
  std::string_view command = rest.substr(bar + 1);
  command = command.substr(0, command.find('|'));
  return PluginCommand{std::string(rest.substr(0, bar)), std::string(command)};
}

Result<std::string> command_from_url(std::string_view request_url) {
  std::string_view bare = kIpcBase.substr(0, kIpcBase.size() - 1);  // without "?"
  std::string_view rest = request_url.substr(0, request_url.find('#'));
  if (!rest.starts_with(bare)) return base::err("not a bridge address");
  rest.remove_prefix(bare.size());
  if (rest.empty()) return std::string();
  if (rest.front() != '?') return base::err("not a bridge address");
  rest.remove_prefix(1);
  std::string command;
  command.reserve(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    // "plugin%3Afs%7Cread" decodes to "plugin:fs|read"; a '%' without two hex digits after it is
    // copied literally, and '+' stays '+'.
    if (rest[i] == '%' && i + 2 < rest.size()) {
      int hi = hex_value(rest[i + 1]), lo = hex_value(rest[i + 2]);
      if (hi >= 0 && lo >= 0) {
        command += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    command += rest[i];
  }
  return command;
}

Result<Payload> payload_from_body(std::string_view content_type, std::vector<uint8_t> body) {
  // Only the media type counts: parameters after ';' and trailing spaces are cut, and the
  // comparison is case-sensitive.
  std::string_view type = content_type.substr(0, content_type.find(';'));
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  Payload payload;
  if (type == kBytesContentType) {
    payload.is_bytes = true;
    payload.bytes = std::move(body);
    return payload;
  }
  if (body.empty()) return payload;  // null
  auto json = parse_call_args({reinterpret_cast<const char*>(body.data()), body.size()});
  if (!json) return base::err("the command's arguments are not valid JSON");
  payload.json = std::move(*json);
  return payload;
}

EncodedAnswer encode_answer(bool ok, const Json& value) {
  // Replace, don't throw: a handler's text may carry invalid UTF-8.
  return {ok ? 200 : 400, value.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

std::string not_found_message(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

std::string body_too_large_message() {
  return "The command's arguments are too large (more than " + std::to_string(kMaxBodyBytes) +
         " bytes).";
}

std::string dropped_call_line(std::string_view key) {
  return "bridge: dropped a call of a page with a wrong invoke key: \"" + printable(key) + "\"";
}

// ----------------------------------------------------------- ChannelStore
uint64_t ChannelStore::put(Json value) {
  std::lock_guard lock(mutex_);
  // Ids start at 1 and only grow; take erases the value, so each value can be fetched once.
  uint64_t id = next_++;
  values_.emplace(id, std::move(value));
  return id;
}

std::optional<Json> ChannelStore::take(uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = values_.find(id);
  if (it == values_.end()) return std::nullopt;
  Json value = std::move(it->second);
  values_.erase(it);
  return value;
}

// ----------------------------------------------------------------- Bridge
Bridge::Bridge(Options options)
    : authority_(std::move(options.authority)),
      local_scheme_(std::move(options.local_scheme)),
      custom_schemes_(std::move(options.custom_schemes)),
      key_(options.invoke_key.empty() ? make_invoke_key() : std::move(options.invoke_key)) {
  // Registering the local scheme serves its host "localhost" and nothing
  // else: another host of it is no local page.
  std::erase(custom_schemes_, local_scheme_);
}

// Every placeholder is replaced; the search resumes in the source after each one, so an inserted
// key is never scanned again.
std::string Bridge::render_page_script(std::string_view script) const {
  std::string out;
  out.reserve(script.size());
  size_t at = 0;
  for (;;) {
    size_t found = script.find(kKeyPlaceholder, at);
    if (found == std::string_view::npos) break;
    out.append(script.substr(at, found - at));
    out.append(key_);
    at = found + kKeyPlaceholder.size();
  }
  out.append(script.substr(at));
  return out;
}

acl::PageOrigin Bridge::page_origin(std::string_view origin) const {
  auto parsed = url::Url::parse(origin);
  // An unparsable Origin is remote with its raw text; a parsed remote one is carried as its href.
  if (!parsed) return acl::PageOrigin{false, std::string(origin)};
  std::string_view scheme = parsed->scheme();
  // The custom-scheme form of the local page origin; it is also where the
  // embedded front end is served from, so the frontend test is the same.
  if (!local_scheme_.empty() && scheme == local_scheme_ && parsed->hostname() == kLocalHost)
    return acl::PageOrigin{true, {}};
  // Any host of a registered custom scheme is local; the local scheme was removed from this list,
  // so its other hosts fall through to remote.
  if (std::find(custom_schemes_.begin(), custom_schemes_.end(), scheme) != custom_schemes_.end())
    return acl::PageOrigin{true, {}};
  return acl::PageOrigin{false, parsed->href()};
}

bool Bridge::admit(std::string_view key) const {
  // The right key records nothing; a wrong one goes to the bounded stderr line before the refusal.
  if (same_key(key, key_)) return true;
  drop_report_.event(dropped_call_line(key));
  return false;
}

Decision Bridge::decide(std::string_view command, const Caller& caller) const {
  Decision decision;
  acl::PageOrigin origin = page_origin(caller.origin);

  std::optional<std::vector<const acl::ResolvedEntry*>> entries;
  bool app_acl = true;
  // Without an authority there are no entries and app_acl stays true.
  if (authority_) {
    std::lock_guard lock(authority_mutex_);
    entries =
        authority_->resolve_access(command, caller.window_label, caller.webview_label, origin);
    app_acl = authority_->app_acl();
  }

  auto plugin = split_plugin_command(command);
  // A call passes when the authority resolved entries for it, or when it is an app command from a
  // local page and the authority reports app_acl false; with no authority every command but the
  // channel fetch is refused.
  bool passes = (!plugin && origin.local && !app_acl) || entries.has_value();
  // The fetch ignores passes and the entries, whatever the page.
  if (command == kChannelFetchCommand) {
    decision.kind = Decision::Kind::ChannelFetch;
    return decision;
  }
  if (!passes) {
    decision.kind = Decision::Kind::Refuse;
    decision.error = acl::not_allowed_message(command);
    return decision;
  }
  if (entries) decision.entries = std::move(*entries);
  if (plugin) {
    decision.kind = Decision::Kind::Plugin;
    decision.plugin = std::move(plugin->plugin);
    decision.command = std::move(plugin->command);
  } else {
    decision.kind = Decision::Kind::App;
    decision.command = std::string(command);
  }
  return decision;
}

void Bridge::dispatch(const Decision& decision, Invoke invoke, const std::vector<Plugin>& plugins,
                      CommandHandler app_handler) {
  Responder responder = invoke.responder;
  switch (decision.kind) {
    case Decision::Kind::Refuse:
      responder.reject(decision.error);
      return;
    case Decision::Kind::ChannelFetch: {
      // Only a JSON object is looked at: bytes, other JSON, or an id that is missing or not
      // unsigned all get the "needs an unsigned `id`" answer.
      const Json* id = invoke.payload.is_bytes || !invoke.payload.json.is_object()
                           ? nullptr
                           : &invoke.payload.json;
      if (id && id->contains("id") && (*id)["id"].is_number_unsigned()) {
        if (auto value = channels_.take((*id)["id"].get<uint64_t>())) {
          responder.resolve(std::move(*value));
          return;
        }
        responder.reject("channel data not found");
        return;
      }
      responder.reject("channel data fetch needs an unsigned `id`");
      return;
    }
    case Decision::Kind::Plugin: {
      // The first plugin with a matching name is used; no such plugin, no router, or a router
      // returning false are all answered as not found.
      auto it = std::find_if(plugins.begin(), plugins.end(),
                             [&](const Plugin& p) { return p.name == decision.plugin; });
      if (it == plugins.end() || !it->on_command) {
        responder.reject(not_found_message(decision.command));
        return;
      }
      invoke.command = decision.command;
      if (!it->on_command(invoke)) responder.reject(not_found_message(decision.command));
      return;
    }
    case Decision::Kind::App:
      invoke.command = decision.command;
      // No application handler and a handler returning false get the same not-found answer.
      if (!app_handler || !app_handler(invoke))
        responder.reject(not_found_message(decision.command));
      return;
  }
}

}  // namespace webview::bridge
