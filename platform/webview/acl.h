// Permissions: which page may call which command. The registry records every
// permission that exists; only the resolved command table decides.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url/pattern.h"
#include "platform/webview/glob.h"

namespace webview::acl {

// null, boolean, number, text, list or map: exactly a JSON value.
using ScopeValue = nlohmann::json;

struct Permission {
  std::string identifier;
  std::optional<uint64_t> version;  // never zero when present
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<ScopeValue>> allowed_scope;
  std::optional<std::vector<ScopeValue>> denied_scope;
  std::optional<std::vector<std::string>> platforms;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;  // identifiers, in order
};

struct Manifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> permission_sets;
  std::optional<nlohmann::json> global_scope_schema;
};

// Manifest key -> manifest.
using Registry = std::map<std::string, Manifest>;

// Where a page comes from, as an entry requires it.
struct ExecutionContext {
  struct Remote {
    url::Pattern pattern;
    std::string source;  // the text the pattern was compiled from
  };
  std::optional<Remote> remote;  // absent: local pages

  static ExecutionContext local() { return {}; }
  // Compiles a remote URL pattern; absent search, hash and a pathname of
  // "" or "/" match anything.
  static base::Result<ExecutionContext> remote_pattern(std::string_view source);
  bool is_local() const { return !remote.has_value(); }
};

struct ResolvedEntry {
  std::optional<uint64_t> scope_id;
  std::vector<webview::Glob> windows;
  std::vector<webview::Glob> webviews;
  ExecutionContext context;
};

struct ResolvedScope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

// Command name as the page sends it (a plugin command with its
// "plugin:<name>|" prefix) -> entries.
using CommandEntries = std::map<std::string, std::vector<ResolvedEntry>, std::less<>>;

struct ResolvedTable {
  CommandEntries allowed_commands;
  CommandEntries denied_commands;
  std::map<uint64_t, ResolvedScope> command_scopes;
  std::map<std::string, ResolvedScope> global_scopes;
  // Set when the application's own commands have a manifest: they are then
  // checked like every plugin command.
  bool app_acl = false;
};

struct PageOrigin {
  bool local = true;
  std::string url;  // remote: the page address
};

class Authority {
 public:
  Authority(Registry registry, ResolvedTable table);

  // The entries that allow the call, in table order, or nothing when the
  // call is refused. Denials win and ignore labels; an entry allows when its
  // context matches the origin and a web-view pattern matches the web view
  // or, failing that, a window pattern matches the window.
  std::optional<std::vector<const ResolvedEntry*>> resolve_access(std::string_view command,
                                                                  std::string_view window_label,
                                                                  std::string_view webview_label,
                                                                  const PageOrigin& origin) const;

  bool app_acl() const { return table_.app_acl; }

  const Registry& registry() const { return registry_; }
  const ResolvedTable& table() const { return table_; }

 private:
  Registry registry_;
  ResolvedTable table_;
};

// The window shell's own manifests (its core modules and plugins): for each
// command its page scripts can send, an allow- and a deny- permission, and a
// "default" set. Fourteen manifests, keyed "core", "core:<module>" and by
// plugin name; keep them in step with scripts/.
Registry platform_manifests();

// The refusal text a page receives for a command the authority refuses.
std::string not_allowed_message(std::string_view command);

}  // namespace webview::acl
