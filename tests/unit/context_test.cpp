// The compiled-in context against the data in config/, and the permission
// table as the pages of this build meet it.
#include "src/context/context.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "build_config.h"
#include "platform/webview/plugins.h"

namespace {

using nlohmann::json;
namespace acl = webview::acl;

json load(std::string_view relative) {
  std::ifstream in(std::string(LUMVANE_SOURCE_DIR) + "/config/" + std::string(relative));
  EXPECT_TRUE(in) << relative;
  return json::parse(in);
}

std::string with_host(std::string text) {
  const std::string placeholder = "@LUMVANE_APP_HOST@";
  for (size_t at = 0; (at = text.find(placeholder, at)) != std::string::npos;) {
    text.replace(at, placeholder.size(), build_config::kAppHost);
    at += build_config::kAppHost.size();
  }
  return text;
}

std::string app_origin() { return "https://" + std::string(build_config::kAppHost); }

TEST(AppConfig, MatchesConfigData) {
  const json data = load("app.json");
  const webview::Config config = lumvane::app_config();

  EXPECT_EQ(config.product_name, data["product_name"]);
  EXPECT_EQ(config.version, data["version"]);
  EXPECT_EQ(config.identifier, data["identifier"]);
  EXPECT_EQ(config.local_scheme, data["local_scheme"]);
  EXPECT_TRUE(config.plugins.empty());
  EXPECT_TRUE(data["plugins"].empty());

  const json& app = data["app"];
  EXPECT_EQ(config.with_global_bridge, app["global_bridge"]);
  EXPECT_EQ(config.tray_icon, app["tray_icon"]);

  ASSERT_EQ(config.windows.size(), 1u);
  ASSERT_EQ(app["windows"].size(), 1u);
  const webview::WindowConfig& window = config.windows[0];
  const json& w = app["windows"][0];
  EXPECT_EQ(window.label, w["label"]);
  EXPECT_EQ(window.url, w["url"]);
  EXPECT_EQ(window.title, w["title"]);
  EXPECT_EQ(window.width, w["width"]);
  EXPECT_EQ(window.height, w["height"]);
  EXPECT_EQ(window.min_width, w["min_width"].get<double>());
  EXPECT_EQ(window.min_height, w["min_height"].get<double>());
  EXPECT_EQ(window.create, w["create"]);
  EXPECT_EQ(window.drag_drop_enabled, w["drag_drop_enabled"]);

  const json& security = app["security"];
  std::string csp;
  for (const auto& directive : security["csp"])
    csp += (csp.empty() ? "" : "; ") + directive.get<std::string>();
  EXPECT_EQ(config.security.csp, csp);
  EXPECT_TRUE(security["dev_csp"].is_null());
  EXPECT_FALSE(config.security.dev_csp.has_value());
  EXPECT_EQ(config.security.dangerous_disable_asset_csp_modification,
            !security["csp_modification"].get<bool>());
  EXPECT_EQ(config.security.freeze_prototype, security["freeze_prototype"]);
  EXPECT_EQ(config.security.capabilities, security["capabilities"].get<std::vector<std::string>>());
  EXPECT_EQ(config.security.asset_protocol_enabled, security["asset_protocol"]["enabled"]);
  EXPECT_EQ(config.security.asset_protocol_scope,
            security["asset_protocol"]["scope"].get<std::vector<std::string>>());

  EXPECT_EQ(config.frontend_dist, data["build"]["frontend_dir"]);
  EXPECT_EQ(config.bundle_icons, data["bundle"]["icons"].get<std::vector<std::string>>());
}

TEST(AppConfig, TheValuesThisBuildReliesOn) {
  const webview::Config config = lumvane::app_config();
  EXPECT_EQ(config.product_name, "Lumvane");
  EXPECT_EQ(config.version, "0.1.0");
  EXPECT_EQ(config.identifier, "app.lumvane.client");
  EXPECT_EQ(config.local_scheme, "lumvane");
  const auto& window = config.windows.at(0);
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
  EXPECT_EQ(config.security.csp,
            "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
            "connect-src ipc: http://ipc.localhost; object-src 'none'; base-uri 'none'; "
            "frame-ancestors 'none'");
  EXPECT_EQ(config.security.capabilities,
            (std::vector<std::string>{"launcher", "mobile-output", "desktop-lifecycle"}));
  EXPECT_FALSE(config.security.asset_protocol_enabled);
  // Build inputs are named relative to the configuration's own folder.
  const std::filesystem::path folder = std::filesystem::path(LUMVANE_SOURCE_DIR) / "config";
  EXPECT_EQ(std::filesystem::weakly_canonical(folder / config.frontend_dist),
            std::filesystem::weakly_canonical(std::filesystem::path(LUMVANE_SOURCE_DIR) / "launcher"));
  EXPECT_EQ(config.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                      "icons/icon.icns", "icons/icon.ico"}));
  for (const auto& icon : config.bundle_icons)
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / icon)) << icon;
}

TEST(PackageInfo, NameVersionAuthors) {
  auto built = lumvane::package_info();
  ASSERT_TRUE(built.ok()) << built.error();
  const webview::PackageInfo& package = *built;
  EXPECT_EQ(package.name, "Lumvane");
  EXPECT_EQ(package.version, (webview::SemVer{0, 1, 0, "", ""}));
  EXPECT_EQ(package.authors, "Lumvane");
  EXPECT_EQ(package.description, "Lumvane native clients");
  EXPECT_EQ(package.package_name, "lumvane-native");
}

// ----------------------------------------------------------- permissions

// A manifest file of config/permissions/ as data.
std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> permissions_of(
    const json& manifest) {
  std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> out;
  for (const auto& p : manifest["permissions"]) {
    out[p["identifier"]] = {p.value("allow", std::vector<std::string>{}),
                            p.value("deny", std::vector<std::string>{})};
  }
  return out;
}

TEST(PermissionManifests, ProgramManifestsMatchConfigData) {
  const acl::Registry registry = lumvane::permission_manifests();
  for (const char* file : {"permissions/app.json", "permissions/lumvane-print.json",
                           "permissions/lumvane-navigation.json"}) {
    SCOPED_TRACE(file);
    const json data = load(file);
    auto it = registry.find(data["key"].get<std::string>());
    ASSERT_NE(it, registry.end());
    const acl::Manifest& manifest = it->second;
    EXPECT_FALSE(manifest.default_set.has_value());
    EXPECT_TRUE(manifest.permission_sets.empty());
    EXPECT_FALSE(manifest.global_scope_schema.has_value());

    auto expected = permissions_of(data);
    ASSERT_EQ(manifest.permissions.size(), expected.size());
    for (const auto& [id, permission] : manifest.permissions) {
      SCOPED_TRACE(id);
      ASSERT_TRUE(expected.count(id));
      EXPECT_EQ(permission.identifier, id);
      EXPECT_EQ(permission.allowed_commands, expected[id].first);
      EXPECT_EQ(permission.denied_commands, expected[id].second);
      EXPECT_FALSE(permission.description || permission.version || permission.allowed_scope ||
                   permission.denied_scope || permission.platforms);
    }
  }
  EXPECT_EQ(registry.at("__app-acl__").permissions.size(), 18u);
  EXPECT_EQ(registry.at("lumvane-print").permissions.size(), 2u);
  EXPECT_TRUE(registry.at("lumvane-navigation").permissions.empty());
}

TEST(PermissionManifests, SeventeenKeys) {
  const acl::Registry registry = lumvane::permission_manifests();
  std::set<std::string> keys;
  for (const auto& [key, manifest] : registry) keys.insert(key);
  EXPECT_EQ(keys,
            (std::set<std::string>{
                "__app-acl__", "core", "core:app", "core:event", "core:image", "core:menu",
                "core:path", "core:resources", "core:tray", "core:webview", "core:window", "dialog",
                "fs", "lumvane-navigation", "lumvane-print", "opener", "window-state"}));
}

struct ExpectedEntry {
  std::optional<std::string> remote;  // absent: local
  std::vector<std::string> windows;
  friend bool operator==(const ExpectedEntry&, const ExpectedEntry&) = default;
  friend void PrintTo(const ExpectedEntry& e, std::ostream* os) {
    *os << (e.remote ? *e.remote : "local") << " in " << testing::PrintToString(e.windows);
  }
};

// What config/capabilities/ grant a desktop build, worked out from the data
// alone: the table the compiled-in one must equal.
std::map<std::string, std::vector<ExpectedEntry>> resolve_capabilities(
    std::map<std::string, std::vector<ExpectedEntry>>& denied) {
  std::map<std::string, json> manifests;
  for (const char* file : {"permissions/app.json", "permissions/lumvane-print.json",
                           "permissions/lumvane-navigation.json"}) {
    json m = load(file);
    manifests[m["key"]] = m;
  }
  std::map<std::string, std::vector<ExpectedEntry>> allowed;
  const json app = load("app.json");
  for (const auto& id : app["app"]["security"]["capabilities"]) {
    const json capability = load("capabilities/" + id.get<std::string>() + ".json");
    EXPECT_EQ(capability["identifier"], id);
    if (capability.contains("platforms")) {
      auto platforms = capability["platforms"].get<std::vector<std::string>>();
      if (std::find(platforms.begin(), platforms.end(), "linux") == platforms.end()) continue;
    }
    std::vector<ExpectedEntry> entries;
    auto windows = capability["windows"].get<std::vector<std::string>>();
    if (capability.value("local", false)) entries.push_back({std::nullopt, windows});
    for (const auto& url : capability.value("remote", json::array()))
      entries.push_back({with_host(url), windows});

    for (const auto& reference : capability["permissions"]) {
      std::string text = reference;
      size_t colon = text.rfind(':');
      std::string key = colon == std::string::npos ? "__app-acl__" : text.substr(0, colon);
      std::string permission = colon == std::string::npos ? text : text.substr(colon + 1);
      auto found = permissions_of(manifests.at(key));
      EXPECT_TRUE(found.count(permission)) << text;
      auto command_key = [&](const std::string& command) {
        return key == "__app-acl__" ? command : "plugin:" + key + "|" + command;
      };
      for (const auto& command : found[permission].first) {
        for (const auto& e : entries) allowed[command_key(command)].push_back(e);
      }
      for (const auto& command : found[permission].second) {
        for (const auto& e : entries) denied[command_key(command)].push_back(e);
      }
    }
  }
  return allowed;
}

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

TEST(ResolvedCommands, AreWhatTheCapabilitiesGrant) {
  std::map<std::string, std::vector<ExpectedEntry>> denied;
  auto allowed = resolve_capabilities(denied);
  auto resolved = lumvane::resolved_commands();
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  const acl::ResolvedTable& table = *resolved;
  EXPECT_EQ(entries_of(table.allowed_commands), allowed);
  EXPECT_EQ(entries_of(table.denied_commands), denied);
  EXPECT_TRUE(table.command_scopes.empty());
  EXPECT_TRUE(table.global_scopes.empty());
  EXPECT_TRUE(table.app_acl);
}

TEST(ResolvedCommands, TwoCommandsForTheMainWindow) {
  auto resolved = lumvane::resolved_commands();
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  const acl::ResolvedTable& table = *resolved;
  auto allowed = entries_of(table.allowed_commands);
  EXPECT_EQ(allowed, (std::map<std::string, std::vector<ExpectedEntry>>{
                         {"native_leave_complete", {{app_origin() + "/*", {"main"}}}},
                         {"open_workspace", {{std::nullopt, {"main"}}}},
                     }));
}

// Every command a page might send, from every kind of page, in windows with
// labels close to "main": only the two grants of this build pass.
TEST(Authority, OnlyTheTwoGrantsPass) {
  auto built = lumvane::build_context(lumvane::embedded_assets());
  ASSERT_TRUE(built.ok()) << built.error();
  const webview::Context& context = *built;
  const acl::Authority& authority = *context.authority;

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
  const char* labels[] = {"main", "mainx", "Main", "xmain", ""};

  for (const auto& command : commands) {
    for (const auto& origin : origins) {
      for (const char* label : labels) {
        SCOPED_TRACE(testing::Message() << command << " | " << origin.name << " | " << label);
        bool main = std::string_view(label) == "main";
        bool expected = main && ((command == "open_workspace" && origin.origin.local) ||
                                 (command == "native_leave_complete" && origin.app));
        auto found = authority.resolve_access(command, label, label, origin.origin);
        EXPECT_EQ(found.has_value(), expected);
        if (found) {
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
  acl::PageOrigin origin{false, "https://user:pw@" + std::string(build_config::kAppHost) + "/app"};
  EXPECT_TRUE(context.authority->resolve_access("native_leave_complete", "main", "main", origin)
                  .has_value());
}

// ----------------------------------------------------------------- context

TEST(BuildContext, AssemblesEveryPart) {
  auto assets = lumvane::embedded_assets();
  const webview::AssetProvider* box = assets.get();
  auto built = lumvane::build_context(std::move(assets));
  ASSERT_TRUE(built.ok()) << built.error();
  const webview::Context& context = *built;

  EXPECT_EQ(context.config.identifier, "app.lumvane.client");
  EXPECT_EQ(context.package.name, "Lumvane");
  EXPECT_EQ(context.package.version, (webview::SemVer{0, 1, 0, "", ""}));
  EXPECT_FALSE(context.app_icon.has_value());
  EXPECT_EQ(context.default_window_icon.width, 32u);
  EXPECT_EQ(context.default_window_icon.height, 32u);
  EXPECT_EQ(context.default_window_icon.rgba.size(), 4096u);
  EXPECT_EQ(context.assets.get(), box);  // moved in, not rebuilt
  ASSERT_NE(context.authority, nullptr);
  EXPECT_TRUE(context.authority->app_acl());
  EXPECT_EQ(context.authority->registry().size(), 17u);
  auto scripts = webview::standard_page_scripts();
  EXPECT_EQ(context.page_scripts.data(), scripts.data());
  EXPECT_EQ(context.page_scripts.size(), scripts.size());
}

}  // namespace
