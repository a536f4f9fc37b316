// The permission authority's tables from the data the build generates out of
// config/permissions/ and config/capabilities/ (config_data.h).
#include <string>
#include <vector>

#include "src/context/config_data.h"
#include "src/context/context.h"

namespace lumvane {

namespace acl = webview::acl;

namespace {

// Owned copies of the views, in the same order, for the string vectors of the acl records.
std::vector<std::string> strings(std::span<const std::string_view> items) {
  return {items.begin(), items.end()};
}

// Compiles every pattern in order and stops at the first that fails; `what` names the list in the
// message, so a bad window pattern reads: window pattern "x" does not compile: followed by the
// compiler's reason.
base::Result<std::vector<webview::Glob>> globs(std::span<const std::string_view> patterns,
                                               std::string_view what) {
  std::vector<webview::Glob> out;
  for (std::string_view pattern : patterns) {
    auto glob = webview::Glob::compile(pattern);
    if (!glob)
      return base::err(std::string(what) + " pattern \"" + std::string(pattern) +
                       "\" does not compile: " + glob.error());
    out.push_back(std::move(glob).value());
  }
  return out;
}

}  // namespace

// Starts from the platform's own manifests, then adds each generated manifest under its key, with
// its permissions keyed by identifier.
acl::Registry permission_manifests() {
  acl::Registry registry = acl::platform_manifests();
  for (const config_data::Manifest& data : config_data::permissions().manifests) {
    acl::Manifest manifest;
    for (const config_data::Permission& p : data.permissions) {
      acl::Permission permission;
      permission.identifier = std::string(p.identifier);
      permission.allowed_commands = strings(p.allowed);
      permission.denied_commands = strings(p.denied);
      manifest.permissions.emplace(permission.identifier, std::move(permission));
    }
    registry.emplace(std::string(data.key), std::move(manifest));
  }
  return registry;
}

// One resolved entry for each generated command entry, in table order: its window and web-view
// globs, plus a remote URL pattern only when the entry names one; an empty remote leaves the
// context as built, for local pages. Denied entries go to the denied map and the rest to the
// allowed map, and several entries for one command stack under its name.
base::Result<acl::ResolvedTable> resolved_commands() {
  const config_data::Permissions data = config_data::permissions();
  acl::ResolvedTable table;
  for (const config_data::CommandEntry& command : data.commands) {
    acl::ResolvedEntry entry;
    auto windows = globs(command.windows, "window");
    if (!windows) return std::move(windows).take_error();
    entry.windows = std::move(windows).value();
    auto webviews = globs(command.webviews, "web-view");
    if (!webviews) return std::move(webviews).take_error();
    entry.webviews = std::move(webviews).value();
    if (!command.remote.empty()) {
      auto remote = acl::ExecutionContext::remote_pattern(command.remote);
      if (!remote)
        return base::err("remote URL pattern \"" + std::string(command.remote) +
                         "\" does not compile: " + remote.error());
      entry.context = std::move(remote).value();
    }
    auto& commands = command.denied ? table.denied_commands : table.allowed_commands;
    commands[std::string(command.command)].push_back(std::move(entry));
  }
  table.app_acl = data.app_acl;
  return table;
}

}  // namespace lumvane
