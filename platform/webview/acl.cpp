/*
 * Decides which page may call which command, and builds the window shell's own permission
 * manifests. remote_pattern compiles the URL pattern for a remote context and widens the parts the
 * source left out. Authority keeps a registry and a resolved table, and resolve_access consults
 * only the table: matching denials first, then allowed entries filtered by context and by window
 * or web-view label. platform_manifests generates allow- and deny- permissions and default sets
 * for the built-in modules, and not_allowed_message gives the matching refusal text.
 */
#include "platform/webview/acl.h"

#include <utility>

namespace webview::acl {

base::Result<ExecutionContext> ExecutionContext::remote_pattern(std::string_view source) {
  auto compiled = url::Pattern::compile(source);
  if (!compiled) return std::move(compiled).take_error();

  // A remote entry names pages, not individual queries or fragments: an
  // address written without them, or with a bare "/" path, covers them all.
  std::string_view search = compiled->component("search");
  std::string_view hash = compiled->component("hash");
  std::string_view pathname = compiled->component("pathname");
  // The compiled pattern is kept only when search, hash and a path other than "/" are all given.
  // Otherwise it is recompiled with every empty one of these, and a "/" path, replaced by "*", and
  // the other components copied over.
  if (!search.empty() && !hash.empty() && !pathname.empty() && pathname != "/") {
    return ExecutionContext{Remote{std::move(*compiled), std::string(source)}};
  }
  url::PatternInit init;
  init.protocol = std::string(compiled->component("protocol"));
  init.username = std::string(compiled->component("username"));
  init.password = std::string(compiled->component("password"));
  init.hostname = std::string(compiled->component("hostname"));
  init.port = std::string(compiled->component("port"));
  init.pathname = pathname.empty() || pathname == "/" ? "*" : std::string(pathname);
  init.search = search.empty() ? "*" : std::string(search);
  init.hash = hash.empty() ? "*" : std::string(hash);
  auto widened = url::Pattern::compile(init);
  // An error from either compile step is returned as is.
  if (!widened) return std::move(widened).take_error();
  return ExecutionContext{Remote{std::move(*widened), std::string(source)}};
}

Authority::Authority(Registry registry, ResolvedTable table)
    : registry_(std::move(registry)), table_(std::move(table)) {}

namespace {

bool context_matches(const ExecutionContext& context, const PageOrigin& origin) {
  // A local context matches only local pages, and a remote context only remote ones.
  if (context.is_local()) return origin.local;
  if (origin.local) return false;
  // test() reports a failed match, an address that does not parse and an
  // error inside the matcher alike as false.
  return context.remote->pattern.test(origin.url);
}

bool any_matches(const std::vector<webview::Glob>& globs, std::string_view label) {
  for (const auto& glob : globs) {
    if (glob.matches(label)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::vector<const ResolvedEntry*>> Authority::resolve_access(
    std::string_view command, std::string_view window_label, std::string_view webview_label,
    const PageOrigin& origin) const {
  // Any denial whose context matches refuses the call, whatever the window and web-view labels
  // are.
  if (auto denied = table_.denied_commands.find(command); denied != table_.denied_commands.end()) {
    for (const auto& entry : denied->second) {
      if (context_matches(entry.context, origin)) return std::nullopt;
    }
  }

  auto allowed = table_.allowed_commands.find(command);
  // A command with no allow entry is refused.
  if (allowed == table_.allowed_commands.end()) return std::nullopt;

  std::vector<const ResolvedEntry*> found;
  for (const auto& entry : allowed->second) {
    if (!context_matches(entry.context, origin)) continue;
    // One entry is enough to allow, and either label list can grant it.
    if (any_matches(entry.webviews, webview_label) || any_matches(entry.windows, window_label)) {
      // These pointers point into table_, so they stay valid only as long as this Authority.
      found.push_back(&entry);
    }
  }
  // If contexts matched but no label did, the result is the same as a refusal.
  if (found.empty()) return std::nullopt;
  return found;
}

namespace {

// Only underscores change: "write_text_file" becomes "write-text-file".
std::string kebab(std::string_view command) {
  std::string out(command);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

struct ModuleCommands {
  std::string_view key;
  std::vector<std::string_view> commands;
  size_t default_count;  // the first commands make the default set
};

}  // namespace

Registry platform_manifests() {
  // The core modules take no page command of their own: the bridge's page
  // script sends only its channel fetch, which passes unchecked.
  const std::vector<ModuleCommands> modules = {
      {"core:app", {}, 0},
      {"core:event", {}, 0},
      {"core:image", {}, 0},
      {"core:menu", {}, 0},
      {"core:path", {}, 0},
      {"core:resources", {}, 0},
      {"core:tray", {}, 0},
      {"core:webview", {}, 0},
      {"core:window", {}, 0},
      {"dialog", {"message", "save"}, 2},
      {"fs", {"exists", "write_file", "write_text_file"}, 1},
      {"opener", {"open_url"}, 1},
      {"window-state", {"filename", "restore_state", "save_window_state"}, 3},
  };

  Registry registry;
  // Collects "<key>:default" for each core: module, and becomes the default set of the "core"
  // manifest.
  PermissionSet core_default{"default", "", {}};
  for (const auto& module : modules) {
    Manifest manifest;
    PermissionSet defaults{"default", "", {}};
    for (size_t i = 0; i < module.commands.size(); ++i) {
      std::string command(module.commands[i]);
      Permission allow;
      allow.identifier = "allow-" + kebab(command);
      allow.allowed_commands = {command};
      Permission deny;
      deny.identifier = "deny-" + kebab(command);
      deny.denied_commands = {command};
      // Only the allow- permissions of the first default_count commands join the default set. For
      // example, fs gets just "allow-exists", while dialog gets both of its commands.
      if (i < module.default_count) defaults.permissions.push_back(allow.identifier);
      manifest.permissions.emplace(allow.identifier, std::move(allow));
      manifest.permissions.emplace(deny.identifier, std::move(deny));
    }
    manifest.default_set = std::move(defaults);
    // The core modules have no commands, so their own default sets are empty. They count only
    // through this reference.
    if (module.key.starts_with("core:"))
      core_default.permissions.push_back(std::string(module.key) + ":default");
    registry.emplace(std::string(module.key), std::move(manifest));
  }
  Manifest core;
  core.default_set = std::move(core_default);
  // Added after the loop, next to the thirteen module manifests, which makes fourteen keys.
  registry.emplace("core", std::move(core));
  return registry;
}

// For "save" the text is "Command save not allowed by ACL".
std::string not_allowed_message(std::string_view command) {
  std::string text = "Command ";
  text += command;
  text += " not allowed by ACL";
  return text;
}

}  // namespace webview::acl
