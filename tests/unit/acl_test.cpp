/*
 * Unit tests for the command permission authority and the platform manifests. Each test builds a
 * ResolvedTable by hand from entries that pair an execution context (local, or a remote URL
 * pattern) with window and webview label globs and an optional scope id, wraps it in an Authority,
 * and asks resolve_access about a command, two labels and a page origin. The cases cover denials
 * taking precedence, glob matching, the order of matched entries, exact command names, origin
 * kinds, remote patterns and empty tables. The manifest tests check the fourteen registry keys,
 * their default sets and allow/deny pairs, and that every plugin command quoted in the page
 * scripts has both permissions.
 */
#include "platform/webview/acl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

namespace {

using namespace webview::acl;

// Compiles a label pattern, recording a test failure that names the pattern when it does not
// compile.
webview::Glob glob(std::string_view pattern) {
  auto compiled = webview::Glob::compile(pattern);
  EXPECT_TRUE(compiled.ok()) << pattern;
  return std::move(compiled).value();
}

// Builds a remote execution context from a URL pattern source, naming the source and the error
// when it is refused.
ExecutionContext remote(std::string_view source) {
  auto context = ExecutionContext::remote_pattern(source);
  EXPECT_TRUE(context.ok()) << source << ": " << (context.ok() ? "" : context.error());
  return std::move(context).value();
}

// Window and webview globs are kept in separate lists; the scope id defaults to none and is only
// used to tell matched entries apart.
ResolvedEntry entry(ExecutionContext context, std::vector<std::string_view> windows,
                    std::vector<std::string_view> webviews = {},
                    std::optional<uint64_t> scope = std::nullopt) {
  ResolvedEntry e;
  e.context = std::move(context);
  for (auto w : windows) e.windows.push_back(glob(w));
  for (auto w : webviews) e.webviews.push_back(glob(w));
  e.scope_id = scope;
  return e;
}

// A local page carries true and no URL; page() builds the remote form from an address.
const PageOrigin kLocal{true, ""};
PageOrigin page(std::string url) { return PageOrigin{false, std::move(url)}; }

// Any value from resolve_access counts as allowed, whatever entries it holds.
bool allowed(const Authority& authority, std::string_view command, std::string_view window,
             std::string_view webview, const PageOrigin& origin) {
  return authority.resolve_access(command, window, webview, origin).has_value();
}

TEST(Authority, DenialsWinWhateverTheLabels) {
  ResolvedTable table;
  table.allowed_commands["run"].push_back(entry(ExecutionContext::local(), {"main"}));
  table.allowed_commands["run"].push_back(entry(remote("https://app.example/*"), {"main"}));
  table.denied_commands["run"].push_back(entry(ExecutionContext::local(), {"elsewhere"}));
  Authority authority({}, std::move(table));

  // The deny entry names window "elsewhere" yet still refuses main/main: a denial whose context
  // matches refuses whatever the labels.
  EXPECT_FALSE(allowed(authority, "run", "main", "main", kLocal));
  // The denial is for local pages only: a remote page is judged by the allows.
  EXPECT_TRUE(allowed(authority, "run", "main", "main", page("https://app.example/app")));
}

TEST(Authority, WebViewPatternOrWindowPattern) {
  ResolvedTable table;
  table.allowed_commands["run"].push_back(entry(ExecutionContext::local(), {"main"}, {"panel-*"}));
  Authority authority({}, std::move(table));

  struct Case {
    std::string_view window, webview;
    bool allowed;
  };
  // An allow matches when either the window label fits the window globs or the webview label fits
  // the webview globs; "other"/"panel-1" passes on the webview glob, while "panel-1"/"main" fails
  // because panel-* is tried only against the webview label.
  const Case cases[] = {
      {"main", "main", true},    {"other", "panel-1", true}, {"main", "anything", true},
      {"other", "other", false}, {"panel-1", "main", false},  // each pattern list looks at its own
                                                              // label
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.window << "/" << c.webview);
    EXPECT_EQ(allowed(authority, "run", c.window, c.webview, kLocal), c.allowed);
  }
}

TEST(Authority, GlobsMatchTheWholeLabelCaseSensitively) {
  ResolvedTable table;
  table.allowed_commands["exact"].push_back(entry(ExecutionContext::local(), {"main"}));
  table.allowed_commands["one"].push_back(entry(ExecutionContext::local(), {"win-?"}));
  table.allowed_commands["any"].push_back(entry(ExecutionContext::local(), {"*"}));
  table.allowed_commands["class"].push_back(entry(ExecutionContext::local(), {"[ab]*"}));
  Authority authority({}, std::move(table));

  struct Case {
    std::string_view command, label;
    bool allowed;
  };
  // "?" stands for exactly one character, so "win-12" and "win-" fail; "*" matches the empty label
  // and spaces; a bracket class is case-sensitive, so "Alpha" fails.
  const Case cases[] = {
      {"exact", "main", true},   {"exact", "Main", false}, {"exact", "mainx", false},
      {"exact", "xmain", false}, {"exact", "", false},     {"one", "win-1", true},
      {"one", "win-12", false},  {"one", "win-", false},   {"any", "", true},
      {"any", "x y", true},      {"class", "alpha", true}, {"class", "Alpha", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.command << " " << c.label);
    EXPECT_EQ(allowed(authority, c.command, c.label, c.label, kLocal), c.allowed);
  }
}

TEST(Authority, GivesTheMatchingEntriesInTableOrder) {
  ResolvedTable table;
  auto& entries = table.allowed_commands["run"];
  entries.push_back(entry(ExecutionContext::local(), {"*"}, {}, 1));
  entries.push_back(entry(ExecutionContext::local(), {"other"}, {}, 2));
  entries.push_back(entry(remote("https://app.example/*"), {"*"}, {}, 3));
  entries.push_back(entry(ExecutionContext::local(), {"main"}, {}, 4));
  Authority authority({}, std::move(table));

  // For a local page, entries 1 and 4 match: entry 2 wants window "other" and entry 3 is remote; a
  // remote page matches only entry 3.
  auto found = authority.resolve_access("run", "main", "main", kLocal);
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0]->scope_id, 1u);
  EXPECT_EQ((*found)[1]->scope_id, 4u);

  found = authority.resolve_access("run", "main", "main", page("https://app.example/x"));
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0]->scope_id, 3u);
}

TEST(Authority, CommandNamesAreComparedByteForByte) {
  ResolvedTable table;
  table.allowed_commands["plugin:tool|run"].push_back(entry(ExecutionContext::local(), {"*"}));
  Authority authority({}, std::move(table));
  EXPECT_TRUE(allowed(authority, "plugin:tool|run", "w", "w", kLocal));
  // Case, a trailing separator, a prefix, a leading space and a trailing NUL byte each make a
  // different name, so none may match.
  const std::string_view names[] = {"run",
                                    "plugin:tool|Run",
                                    "plugin:tool|run|",
                                    "plugin:tool",
                                    "plugin:",
                                    " plugin:tool|run",
                                    std::string_view("plugin:tool|run\0", 16),
                                    ""};
  for (std::string_view name : names) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(allowed(authority, name, "w", "w", kLocal));
  }
}

TEST(Authority, OriginsMatchOnlyTheirOwnKindOfEntry) {
  ResolvedTable table;
  table.allowed_commands["local"].push_back(entry(ExecutionContext::local(), {"*"}));
  table.allowed_commands["remote"].push_back(entry(remote("https://app.example/*"), {"*"}));
  Authority authority({}, std::move(table));

  EXPECT_TRUE(allowed(authority, "local", "w", "w", kLocal));
  EXPECT_FALSE(allowed(authority, "local", "w", "w", page("https://app.example/")));
  EXPECT_FALSE(allowed(authority, "remote", "w", "w", kLocal));
  EXPECT_TRUE(allowed(authority, "remote", "w", "w", page("https://app.example/")));
}

TEST(Authority, RemotePatternsCoverQueriesAndFragments) {
  struct Case {
    std::string_view pattern, url;
    bool matches;
  };
  // The host compares without regard to case and an explicit default port equals none, while
  // another scheme, port, host or a blob address fails.
  const Case cases[] = {
      {"https://app.example/*", "https://app.example/app", true},
      {"https://app.example/*", "https://app.example/app?x=1#top", true},
      {"https://app.example/*", "https://app.example:443/", true},
      {"https://app.example/*", "https://APP.example/app", true},
      {"https://app.example/*", "http://app.example/app", false},
      {"https://app.example/*", "https://app.example:8443/app", false},
      {"https://app.example/*", "https://other.example/app", false},
      {"https://app.example/*", "https://app.example.evil/app", false},
      {"https://app.example/*", "blob:https://app.example/1234", false},
      // No path, or "/" alone, stands for every path.
      {"https://app.example", "https://app.example/deep/path?q#h", true},
      {"https://app.example/", "https://app.example/deep/path?q#h", true},
      // A path of its own is kept; query and fragment still stay open.
      {"https://app.example/app", "https://app.example/app?x=1#y", true},
      {"https://app.example/app", "https://app.example/other", false},
      // An address that does not parse is no match, not an error.
      {"https://app.example/*", "not a url", false},
      {"https://app.example/*", "", false},
      {"https://app.example/*", "https://[::1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pattern << " vs " << c.url);
    ResolvedTable table;
    table.allowed_commands["run"].push_back(entry(remote(c.pattern), {"*"}));
    Authority authority({}, std::move(table));
    EXPECT_EQ(allowed(authority, "run", "w", "w", page(std::string(c.url))), c.matches);
  }
  auto context = ExecutionContext::remote_pattern("https://app.example");
  ASSERT_TRUE(context.ok());
  // The source is kept as written, without a path added.
  EXPECT_EQ(context->remote->source, "https://app.example");
}

TEST(Authority, UnknownCommandsAndAnEmptyTableRefuse) {
  Authority empty({}, {});
  EXPECT_FALSE(allowed(empty, "anything", "main", "main", kLocal));
  EXPECT_FALSE(empty.app_acl());

  ResolvedTable table;
  table.app_acl = true;
  // A command listed with no entries refuses like an unknown one; app_acl only passes the table's
  // flag through.
  table.allowed_commands["run"];  // a name with no entries
  Authority authority({}, std::move(table));
  EXPECT_FALSE(allowed(authority, "run", "main", "main", kLocal));
  EXPECT_TRUE(authority.app_acl());
}

TEST(Authority, RefusalText) {
  EXPECT_EQ(not_allowed_message("open_external"), "Command open_external not allowed by ACL");
  EXPECT_EQ(not_allowed_message("plugin:tool|run"), "Command plugin:tool|run not allowed by ACL");
}

TEST(PlatformManifests, FourteenWithDefaultSets) {
  Registry registry = platform_manifests();
  std::set<std::string> keys;
  for (const auto& [key, manifest] : registry) keys.insert(key);
  EXPECT_EQ(keys,
            (std::set<std::string>{"core", "core:app", "core:event", "core:image", "core:menu",
                                   "core:path", "core:resources", "core:tray", "core:webview",
                                   "core:window", "dialog", "fs", "opener", "window-state"}));

  const Manifest& core = registry.at("core");
  ASSERT_TRUE(core.default_set.has_value());
  EXPECT_TRUE(core.permissions.empty());
  std::vector<std::string> core_members;
  // keys is a std::set, so core's expected members come out in sorted order.
  for (const auto& key : keys) {
    if (key.starts_with("core:")) core_members.push_back(key + ":default");
  }
  EXPECT_EQ(core.default_set->permissions, core_members);

  for (const auto& [key, manifest] : registry) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(manifest.default_set.has_value());
    EXPECT_EQ(manifest.default_set->identifier, "default");
    EXPECT_EQ(manifest.default_set->description, "");
    EXPECT_FALSE(manifest.global_scope_schema.has_value());
    if (key == "core") continue;  // its members are the other defaults, checked above
    for (const auto& member : manifest.default_set->permissions)
      EXPECT_TRUE(manifest.permissions.count(member));
    for (const auto& [id, permission] : manifest.permissions) {
      EXPECT_EQ(id, permission.identifier);
      // Each command has its allow- and its deny- permission.
      if (id.starts_with("allow-")) {
        ASSERT_EQ(permission.allowed_commands.size(), 1u);
        // substr(6) drops the "allow-" prefix, so "allow-x" must have a "deny-x" partner.
        EXPECT_TRUE(manifest.permissions.count("deny-" + id.substr(6)));
      } else {
        ASSERT_TRUE(id.starts_with("deny-"));
        ASSERT_EQ(permission.denied_commands.size(), 1u);
      }
    }
  }
}

TEST(PlatformManifests, CoverEveryCommandThePageScriptsSend) {
  // "plugin:<name>|<command>" as the shell's page scripts write it.
  std::set<std::pair<std::string, std::string>> sent;
  // Captures the plugin and command from each quoted 'plugin:<name>|<command>' string in the page
  // scripts.
  const std::regex call("'plugin:([A-Za-z0-9_-]+)\\|([A-Za-z0-9_]+)'");
  for (const auto& file : std::filesystem::directory_iterator(std::string(LUMVANE_SOURCE_DIR) +
                                                              "/platform/webview/scripts")) {
    if (file.path().extension() != ".js") continue;
    std::ifstream in(file.path());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
      sent.insert({(*it)[1], (*it)[2]});
    }
  }
  ASSERT_FALSE(sent.empty());

  Registry registry = platform_manifests();
  for (const auto& [plugin, command] : sent) {
    SCOPED_TRACE(plugin + "|" + command);
    if (plugin == "__bridge__") continue;  // the channel fetch, never checked
    auto manifest = registry.find(plugin);
    ASSERT_NE(manifest, registry.end());
    std::string kebab = command;
    // Underscores become hyphens, so a command "set_size" must have "allow-set-size" and
    // "deny-set-size", each listing the original name.
    std::replace(kebab.begin(), kebab.end(), '_', '-');
    auto allow = manifest->second.permissions.find("allow-" + kebab);
    auto deny = manifest->second.permissions.find("deny-" + kebab);
    ASSERT_NE(allow, manifest->second.permissions.end());
    ASSERT_NE(deny, manifest->second.permissions.end());
    EXPECT_EQ(allow->second.allowed_commands, std::vector<std::string>{command});
    EXPECT_EQ(deny->second.denied_commands, std::vector<std::string>{command});
  }
}

}  // namespace
