// The permission data of config/ as the build generates it (tools/embed,
// mode "config"): the program's permission manifests and what the
// capabilities named in app.json grant on this build. permissions.cpp turns
// them into the authority's registry and resolved command table.
#pragma once

#include <span>
#include <string_view>

namespace lumvane::config_data {

struct Permission {
  std::string_view identifier;
  std::span<const std::string_view> allowed;
  std::span<const std::string_view> denied;
};

struct Manifest {
  std::string_view key;
  std::span<const Permission> permissions;  // by identifier
};

// One page context of one capability, for one command its permissions name.
struct CommandEntry {
  std::string_view command;  // as the page sends it: "plugin:<key>|<command>" for a plugin's
  bool denied;
  std::string_view remote;  // the remote URL pattern's text; empty: local pages
  std::span<const std::string_view> windows;
  std::span<const std::string_view> webviews;
};

struct Permissions {
  std::span<const Manifest> manifests;     // by key
  std::span<const CommandEntry> commands;  // in table order
  bool app_acl;  // the application's commands have a manifest of their own
};

Permissions permissions();

}  // namespace lumvane::config_data
