// The compiled-in context, generated from config/ at build time, and the
// permission table as the pages of this build meet it.
#include "src/context/context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>

#include "build_config.h"

namespace {

namespace acl = webview::acl;

std::string app_origin() { return "https://" + std::string(build_config::kAppHost); }

TEST(AppConfig, TheValuesThisBuildReliesOn) {
  const webview::Config config = lumvane::app_config();
  EXPECT_EQ(config.product_name, "Lumvane");
  EXPECT_EQ(config.version, build_config::kVersion);
  EXPECT_EQ(config.identifier, "app.lumvane.client");
  EXPECT_EQ(config.local_scheme, "lumvane");
  EXPECT_TRUE(config.with_global_bridge);
  // Exactly one window is configured; the checks below rely on index 0 being it.
  ASSERT_EQ(config.windows.size(), 1u);
  const auto& window = config.windows[0];
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Lumvane");
  EXPECT_EQ(window.width, 1380);
  EXPECT_EQ(window.height, 900);
  EXPECT_EQ(window.min_width, 375);
  EXPECT_EQ(window.min_height, 640);
  EXPECT_FALSE(window.create);
  EXPECT_FALSE(window.drag_drop_enabled);
  EXPECT_FALSE(window.center);
  EXPECT_FALSE(window.x.has_value());
  EXPECT_TRUE(window.resizable);
  // The content security policy must match character for character.
  EXPECT_EQ(config.security.csp,
            "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
            "connect-src ipc:; object-src 'none'; base-uri 'none'; "
            "frame-ancestors 'none'");
  EXPECT_FALSE(config.security.dangerous_disable_asset_csp_modification);
  EXPECT_EQ(config.security.capabilities,
            (std::vector<std::string>{"launcher", "mobile-output", "desktop-lifecycle"}));
  // Build inputs are named relative to the configuration's own folder.
  const std::filesystem::path folder = std::filesystem::path(LUMVANE_SOURCE_DIR) / "config";
  EXPECT_EQ(
      std::filesystem::weakly_canonical(folder / config.frontend_dist),
      std::filesystem::weakly_canonical(std::filesystem::path(LUMVANE_SOURCE_DIR) / "launcher"));
  EXPECT_EQ(config.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                           "icons/128x128@2x.png",
                                                           "icons/icon.icns", "icons/icon.ico"}));
  // Each listed icon must exist as a regular file under config/.
  for (const auto& icon : config.bundle_icons)
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / icon)) << icon;
}

TEST(PackageInfo, NameVersionAuthors) {
  const webview::Config config = lumvane::app_config();
  auto built = lumvane::package_info(config);
  ASSERT_TRUE(built.ok()) << built.error();
  const webview::PackageInfo& package = *built;
  EXPECT_EQ(package.name, "Lumvane");
  // The record and the package carry the one version, the project's.
  const webview::SemVer& v = package.version;
  // Joining major.minor.patch must reproduce config.version exactly, which together with the empty
  // pre and build parts rules out any suffix on the version.
  EXPECT_EQ(std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch),
            config.version);
  EXPECT_EQ(v.pre, "");
  EXPECT_EQ(v.build, "");
  EXPECT_EQ(package.authors, "Lumvane");
  EXPECT_EQ(package.description, "Lumvane native clients");
  EXPECT_EQ(package.package_name, "lumvane-native");
}

// ----------------------------------------------------------- permissions

TEST(PermissionManifests, TheProgramsOwn) {
  using Commands = std::vector<std::string>;
  using Permissions = std::map<std::string, std::pair<Commands, Commands>>;  // allowed, denied
  std::map<std::string, Permissions> expected;
  // Expected per-command grants: each name with underscores turned to hyphens, so open_external
  // yields allow-open-external and deny-open-external.
  Permissions& app = expected["__app-acl__"];
  for (std::string command : {"export_begin", "export_chunk", "export_cancel", "export_finish",
                              "native_leave_complete", "open_external", "open_workspace"}) {
    std::string name = command;
    std::replace(name.begin(), name.end(), '_', '-');
    app["allow-" + name] = {{command}, {}};
    app["deny-" + name] = {{}, {command}};
  }
  // Four grouped permissions follow, one of them covering all four export commands.
  app["save-authorized-copy"] = {{"export_begin", "export_chunk", "export_cancel", "export_finish"},
                                 {}};
  app["open-browser-reference"] = {{"open_external"}, {}};
  app["open-workspace"] = {{"open_workspace"}, {}};
  app["complete-native-leave"] = {{"native_leave_complete"}, {}};
  expected["lumvane-print"] = {{"allow-print-current", {{"print_current"}, {}}},
                               {"deny-print-current", {{}, {"print_current"}}}};
  // The navigation plugin must be registered yet define no permissions at all.
  expected["lumvane-navigation"] = {};
  // 7 commands times allow and deny gives 14, plus 4 grouped permissions makes 18.
  ASSERT_EQ(app.size(), 18u);

  const acl::Registry registry = lumvane::permission_manifests();
  // Only the three expected keys are inspected here; the full key set is checked in the next test.
  for (const auto& [key, permissions] : expected) {
    SCOPED_TRACE(key);
    auto it = registry.find(key);
    ASSERT_NE(it, registry.end());
    const acl::Manifest& manifest = it->second;
    EXPECT_FALSE(manifest.default_set.has_value());
    EXPECT_TRUE(manifest.permission_sets.empty());
    EXPECT_FALSE(manifest.global_scope_schema.has_value());
    Permissions actual;
    for (const auto& [id, permission] : manifest.permissions) {
      EXPECT_EQ(permission.identifier, id);
      // No permission may carry a description, version, scope or platform list, only command
      // lists.
      EXPECT_FALSE(permission.description || permission.version || permission.allowed_scope ||
                   permission.denied_scope || permission.platforms)
          << id;
      actual[id] = {permission.allowed_commands, permission.denied_commands};
    }
    // The whole permission map is compared, so an extra or missing permission fails as well as a
    // wrong list.
    EXPECT_EQ(actual, permissions);
  }
}

TEST(PermissionManifests, SeventeenKeys) {
  const acl::Registry registry = lumvane::permission_manifests();
  std::set<std::string> keys;
  for (const auto& [key, manifest] : registry) keys.insert(key);
  // The exact set of 17 registry keys; a plugin added or removed fails here.
  EXPECT_EQ(keys,
            (std::set<std::string>{
                "__app-acl__", "core", "core:app", "core:event", "core:image", "core:menu",
                "core:path", "core:resources", "core:tray", "core:webview", "core:window", "dialog",
                "fs", "lumvane-navigation", "lumvane-print", "opener", "window-state"}));
}

struct ExpectedEntry {
  // Holds the remote URL pattern's source text, or nullopt for a local-page grant.
  std::optional<std::string> remote;  // absent: local
  std::vector<std::string> windows;
  friend bool operator==(const ExpectedEntry&, const ExpectedEntry&) = default;
  // Lets gtest print an entry readably when the map comparison fails.
  friend void PrintTo(const ExpectedEntry& e, std::ostream* os) {
    *os << (e.remote ? *e.remote : "local") << " in " << testing::PrintToString(e.windows);
  }
};

// Flattens the table into command to entries, and requires every entry to name no web views and
// carry no scope id.
std::map<std::string, std::vector<ExpectedEntry>> entries_of(const acl::CommandEntries& commands) {
  std::map<std::string, std::vector<ExpectedEntry>> out;
  for (const auto& [command, entries] : commands) {
    for (const auto& entry : entries) {
      ExpectedEntry e;
      if (!entry.context.is_local()) e.remote = entry.context.remote->source;
      for (const auto& w : entry.windows) e.windows.push_back(w.source());
      EXPECT_TRUE(entry.webviews.empty()) << command;
      EXPECT_FALSE(entry.scope_id.has_value()) << command;
      out[command].push_back(e);
    }
  }
  return out;
}

// "launcher" and "desktop-lifecycle" grant one command each; "mobile-output"
// is for handheld builds and grants nothing here.
TEST(ResolvedCommands, TwoCommandsForTheMainWindow) {
  auto resolved = lumvane::resolved_commands();
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  const acl::ResolvedTable& table = *resolved;
  auto allowed = entries_of(table.allowed_commands);
  // Each command has exactly one entry, limited to the main window: native_leave_complete for
  // remote pages matching the app origin pattern, open_workspace for local pages only.
  EXPECT_EQ(allowed, (std::map<std::string, std::vector<ExpectedEntry>>{
                         {"native_leave_complete", {{app_origin() + "/*", {"main"}}}},
                         {"open_workspace", {{std::nullopt, {"main"}}}},
                     }));
  EXPECT_TRUE(table.denied_commands.empty());
  EXPECT_TRUE(table.command_scopes.empty());
  EXPECT_TRUE(table.global_scopes.empty());
  EXPECT_TRUE(table.app_acl);
}

// Every command a page might send, from every kind of page, in windows with
// labels close to "main": only the two grants of this build pass.
TEST(Authority, OnlyTheTwoGrantsPass) {
  // Uses the build's own context, not the all-seven test authority.
  auto built = lumvane::build_context(lumvane::embedded_assets());
  ASSERT_TRUE(built.ok()) << built.error();
  const webview::Context& context = *built;
  const acl::Authority& authority = *context.authority;

  // The seven app commands, a plugin command, commands of other plugins, an unknown name, a bare
  // plugin prefix and the empty name.
  const std::string commands[] = {
      "open_workspace",
      "native_leave_complete",
      "export_begin",
      "export_chunk",
      "export_cancel",
      "export_finish",
      "open_external",
      "plugin:lumvane-print|print_current",
      "plugin:opener|open_url",
      "plugin:window-state|save_state",
      "no_such_command",
      "plugin:lumvane-print",
      "",
  };
  struct Origin {
    const char* name;
    acl::PageOrigin origin;
    bool app;  // matches the remote URL pattern
  };
  const std::string host(build_config::kAppHost);
  // The app flag is set only where the origin must match the app pattern: https on the app host
  // with the default port, including an explicit :443, a query and a fragment.
  const Origin origins[] = {
      {"local", {true, ""}, false},
      {"app origin", {false, "https://" + host + "/app"}, true},
      {"app origin, port 443", {false, "https://" + host + ":443/app?x=1#y"}, true},
      {"user info", {false, "https://user:pw@" + host + "/app"}, true},  // see below
      {"app host over http", {false, "http://" + host + "/app"}, false},
      {"app host, other port", {false, "https://" + host + ":8443/app"}, false},
      {"other host", {false, "https://other.example/app"}, false},
      {"app host as a suffix", {false, "https://" + host + ".evil.example/app"}, false},
      {"blob", {false, "blob:https://" + host + "/0d4e"}, false},
      {"local page as remote", {false, "lumvane://localhost/index.html"}, false},
      {"not an address", {false, "::"}, false},
  };
  // Only "main" exactly counts; near labels and the empty label must get nothing.
  const char* labels[] = {"main", "mainx", "Main", "xmain", ""};

  for (const auto& command : commands) {
    for (const auto& origin : origins) {
      for (const char* label : labels) {
        SCOPED_TRACE(testing::Message() << command << " | " << origin.name << " | " << label);
        bool main = std::string_view(label) == "main";
        // 13 commands by 11 origins by 5 labels, 715 cases in all, and true only for the main
        // label with open_workspace from a local page or native_leave_complete from an app-pattern
        // origin.
        bool expected = main && ((command == "open_workspace" && origin.origin.local) ||
                                 (command == "native_leave_complete" && origin.app));
        // The same label is passed for both label arguments.
        auto found = authority.resolve_access(command, label, label, origin.origin);
        EXPECT_EQ(found.has_value(), expected);
        if (found) {
          // A granted call must match exactly one entry.
          EXPECT_EQ(found->size(), 1u);
        }
      }
    }
  }
}

TEST(Authority, UserInfoOnTheAppOriginStillMatchesThePattern) {
  // The pattern does not look at user names; the commands judge their caller
  // by its address themselves. Recorded here so a change is a decision.
  auto built = lumvane::build_context(lumvane::embedded_assets());
  ASSERT_TRUE(built.ok()) << built.error();
  const webview::Context& context = *built;
  // User name and password sit before the app host; the rest is the plain app origin.
  acl::PageOrigin origin{false, "https://user:pw@" + std::string(build_config::kAppHost) + "/app"};
  EXPECT_TRUE(context.authority->resolve_access("native_leave_complete", "main", "main", origin)
                  .has_value());
}

// ----------------------------------------------------------------- context

TEST(BuildContext, AssemblesEveryPart) {
  auto assets = lumvane::embedded_assets();
  // Raw pointer kept before the move, so the context can be checked to hold this same provider.
  const webview::AssetProvider* box = assets.get();
  auto built = lumvane::build_context(std::move(assets));
  ASSERT_TRUE(built.ok()) << built.error();
  const webview::Context& context = *built;

  EXPECT_EQ(context.config.identifier, "app.lumvane.client");
  EXPECT_EQ(context.package.name, "Lumvane");
  EXPECT_EQ(context.config.version, "0.1.0");
  // The package's version must parse to 0.1.0 with empty pre-release and build parts.
  EXPECT_EQ(context.package.version, (webview::SemVer{0, 1, 0, "", ""}));
  EXPECT_FALSE(context.app_icon.has_value());
  EXPECT_EQ(context.default_window_icon.width, 32u);
  EXPECT_EQ(context.default_window_icon.height, 32u);
  // 32 by 32 pixels at 4 bytes each gives 4096 bytes of RGBA.
  EXPECT_EQ(context.default_window_icon.rgba.size(), 4096u);
  EXPECT_EQ(context.assets.get(), box);  // moved in, not rebuilt
  ASSERT_NE(context.authority, nullptr);
  EXPECT_TRUE(context.authority->app_acl());
  // The same 17 manifests as the registry test above.
  EXPECT_EQ(context.authority->registry().size(), 17u);
  // The five page scripts, each the text of its own file, in this order:
  // the bridge object first, then what each facility adds to it.
  const char* files[] = {"bridge.js", "dialog.js", "fs.js", "opener.js", "window_state.js"};
  // Exactly five scripts, matched to the files by position.
  ASSERT_EQ(context.page_scripts.size(), std::size(files));
  const std::filesystem::path folder =
      std::filesystem::path(LUMVANE_SOURCE_DIR) / "platform/webview/scripts";
  for (size_t i = 0; i < std::size(files); ++i) {
    // Read in binary mode so the comparison is byte for byte, with no line-ending translation.
    std::ifstream in(folder / files[i], std::ios::binary);
    ASSERT_TRUE(in) << files[i];
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(context.page_scripts[i] == text) << "script " << i << " is not " << files[i];
  }
}

}  // namespace
