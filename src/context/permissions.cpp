// config/permissions/ and what config/capabilities/ resolve to on desktop.
#include <string>
#include <vector>

#include "build_config.h"
#include "src/context/context.h"

namespace lumvane {

namespace acl = webview::acl;

namespace {

acl::Permission allowing(std::string identifier, std::vector<std::string> commands) {
  acl::Permission permission;
  permission.identifier = std::move(identifier);
  permission.allowed_commands = std::move(commands);
  return permission;
}

acl::Permission denying(std::string identifier, std::vector<std::string> commands) {
  acl::Permission permission;
  permission.identifier = std::move(identifier);
  permission.denied_commands = std::move(commands);
  return permission;
}

std::string kebab(std::string_view command) {
  std::string out(command);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

void add(acl::Manifest& manifest, acl::Permission permission) {
  std::string key = permission.identifier;
  manifest.permissions.emplace(std::move(key), std::move(permission));
}

// Every application command has its own allow- and deny- permission; the
// named ones group what a capability grants.
acl::Manifest app_manifest() {
  static constexpr std::string_view kCommands[] = {
      "export_begin",          "export_chunk",  "export_cancel",  "export_finish",
      "native_leave_complete", "open_external", "open_workspace",
  };
  acl::Manifest manifest;
  for (std::string_view command : kCommands) {
    add(manifest, allowing("allow-" + kebab(command), {std::string(command)}));
    add(manifest, denying("deny-" + kebab(command), {std::string(command)}));
  }
  add(manifest, allowing("save-authorized-copy",
                         {"export_begin", "export_chunk", "export_cancel", "export_finish"}));
  add(manifest, allowing("open-browser-reference", {"open_external"}));
  add(manifest, allowing("open-workspace", {"open_workspace"}));
  add(manifest, allowing("complete-native-leave", {"native_leave_complete"}));
  return manifest;
}

acl::Manifest print_manifest() {
  acl::Manifest manifest;
  add(manifest, allowing("allow-print-current", {"print_current"}));
  add(manifest, denying("deny-print-current", {"print_current"}));
  return manifest;
}

base::Result<acl::ResolvedEntry> main_window_entry(acl::ExecutionContext context) {
  auto main = url::Glob::compile("main");
  if (!main) return base::err("window pattern \"main\" does not compile: " + main.error());
  acl::ResolvedEntry entry;
  entry.windows.push_back(std::move(main).value());
  entry.context = std::move(context);
  return entry;
}

}  // namespace

acl::Registry permission_manifests() {
  acl::Registry registry = acl::platform_manifests();
  registry.emplace("__app-acl__", app_manifest());
  registry.emplace("lumvane-navigation", acl::Manifest{});
  registry.emplace("lumvane-print", print_manifest());
  return registry;
}

// "launcher" grants open-workspace to local pages, "desktop-lifecycle"
// complete-native-leave to the workspace origin, both in the main window;
// "mobile-output" is for handheld builds only and grants nothing here.
base::Result<acl::ResolvedTable> resolved_commands() {
  std::string remote_source = "https://" + std::string(build_config::kAppHost) + "/*";
  auto remote = acl::ExecutionContext::remote_pattern(remote_source);
  if (!remote)
    return base::err("remote URL pattern \"" + remote_source +
                     "\" does not compile: " + remote.error());
  auto workspace = main_window_entry(std::move(remote).value());
  if (!workspace) return std::move(workspace).take_error();
  auto launcher = main_window_entry(acl::ExecutionContext::local());
  if (!launcher) return std::move(launcher).take_error();

  acl::ResolvedTable table;
  table.allowed_commands["native_leave_complete"].push_back(std::move(workspace).value());
  table.allowed_commands["open_workspace"].push_back(std::move(launcher).value());
  // The application's commands have a manifest of their own, so each of
  // them is checked, from local pages too.
  table.app_acl = true;
  return table;
}

}  // namespace lumvane
