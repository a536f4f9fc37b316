/*
 * Checks the print plugin: its shape, that its router takes only the exact print_current name and
 * answers from a queued task, and which addresses may print. Only https on the default port of the
 * configured host, with no credentials, passes, judged by the web view's current address. Failures
 * from the window and web view come back with their own text. The same call then goes through this
 * build's permission table with and without a print grant. Finally canonical_page is compared with
 * same_app_origin.
 */
#include "plugins/print/print.h"

#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_config.h"
#include "platform/webview/acl.h"
#include "platform/webview/fake/fake.h"
#include "src/app_url/url_tests.h"
#include "src/context/context.h"
#include "tests/unit/support/permissions.h"

namespace lumvane::print {
namespace {

using webview::fake::FakeApp;

const std::string kHost(build_config::kAppHost);
// The refusal expected for every page that is not the workspace.
constexpr const char* kOnlyWorkspace = "Print is available only in the Lumvane workspace.";

webview::Builder with_print() {
  webview::Builder builder;
  builder.plugin(init());
  return builder;
}

// The permission check lets the print command, and names close to it,
// through to the router from any page.
webview::Context open_to_print() {
  webview::Context context;
  std::vector<std::string> commands;
  for (const char* name :
       {"print_current", "Print_current", "print_current ", "print", "", "print_current2"})
    commands.push_back(std::string("plugin:lumvane-print|") + name);
  context.authority = test::allowing(commands);
  return context;
}

struct Printing {
  // Each Printing makes a fresh fake app, so print counts and queued tasks never carry over
  // between cases.
  FakeApp app{with_print(), open_to_print()};
};

TEST(PrintPluginTest, InitBuildsThePlugin) {
  auto plugin = init();
  EXPECT_EQ(plugin.name, "lumvane-print");
  ASSERT_TRUE(plugin.on_command);
  ASSERT_TRUE(plugin.setup);
  FakeApp app;
  // Setup succeeds against a plain FakeApp, and the plugin adds no page script and no window or
  // run hooks.
  EXPECT_TRUE(plugin.setup(app).ok());
  EXPECT_TRUE(plugin.page_script.empty());
  EXPECT_FALSE(plugin.on_window_created);
  EXPECT_FALSE(plugin.on_window_event);
  EXPECT_FALSE(plugin.on_run_event);
}

TEST(PrintPluginTest, RouterTakesOnlyPrintCurrentAsATask) {
  Printing p;
  auto main = p.app.add_window("main", "https://" + kHost + "/app");
  // Names that differ by case, a trailing space, a prefix, an empty name or a suffix are each
  // refused at once, with "Command " plus the name plus " not found".
  for (const char* name : {"Print_current", "print_current ", "print", "", "print_current2"}) {
    SCOPED_TRACE(name);
    auto declined = p.app.invoke_plugin(main->webview_, "lumvane-print", name);
    ASSERT_TRUE(declined->settled);
    EXPECT_FALSE(declined->ok);
    EXPECT_EQ(declined->value, std::string("Command ") + name + " not found");
  }
  // None of the refused names queued a task.
  EXPECT_EQ(p.app.pending(), 0u);

  auto answer = p.app.invoke_plugin(main->webview_, "lumvane-print", "print_current");
  EXPECT_FALSE(answer->settled) << "answered from the task, not the router";
  EXPECT_EQ(main->webview_->prints, 0);
  p.app.pump();
  EXPECT_TRUE(answer->settled);
  EXPECT_TRUE(answer->ok);
  EXPECT_TRUE(answer->value.is_null());
  EXPECT_EQ(main->webview_->prints, 1);
}

TEST(PrintPluginTest, PrintsOnlyTheWorkspaceHost) {
  struct Case {
    std::string url;
    bool prints;
  };
  // Paths, query, fragment, no path, an explicit :443 and an upper-case scheme and host all print.
  // Any other port, http, any user or password, another host, a trailing dot, a subdomain, the
  // launcher pages, a blob URL and about:blank do not.
  const std::vector<Case> cases = {
      {"https://" + kHost + "/app", true},
      {"https://" + kHost + "/app?doc=1#page-2", true},
      {"https://" + kHost + "/other/path", true},
      {"https://" + kHost, true},
      {"https://" + kHost + ":443/app", true},
      {"HTTPS://" +
           [] {
             std::string upper(kHost);
             for (char& c : upper)
               c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return upper;
           }() +
           "/app",
       true},
      {"https://" + kHost + ":8443/app", false},
      {"http://" + kHost + "/app", false},
      {"https://user@" + kHost + "/app", false},
      {"https://:secret@" + kHost + "/app", false},
      {"https://user:secret@" + kHost + "/app", false},
      {"https://example.org/app", false},
      {"https://" + kHost + "./app", false},
      {"https://x." + kHost + "/app", false},
      {"lumvane://localhost/index.html", false},
      {"http://lumvane.localhost/index.html", false},
      {"blob:https://" + kHost + "/5c1e7d2a", false},
      {"about:blank", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Printing p;
    auto main = p.app.add_window("main", c.url);
    // Judged by the address the web view shows, whatever origin the call
    // came from (about:blank has none of its own).
    main->webview_->origin = "https://" + kHost;
    auto answer = p.app.invoke_plugin(main->webview_, "lumvane-print", "print_current");
    p.app.pump();
    ASSERT_TRUE(answer->settled);
    EXPECT_EQ(answer->ok, c.prints);
    EXPECT_EQ(main->webview_->prints, c.prints ? 1 : 0);
    if (!c.prints) {
      EXPECT_EQ(answer->value, kOnlyWorkspace);
    }
  }
}

TEST(PrintPluginTest, LabelIsNotLookedAt) {
  Printing p;
  auto other = p.app.add_window("pane", "https://" + kHost + "/app");
  auto answer = p.app.invoke_plugin(other->webview_, "lumvane-print", "print_current");
  p.app.pump();
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(other->webview_->prints, 1);
}

TEST(PrintPluginTest, WindowShellFailuresCarryItsText) {
  {
    Printing p;
    // A window whose address cannot be read; its error text reaches the caller unchanged.
    auto main = p.app.add_window("main", std::nullopt);
    main->webview_->origin = "https://" + kHost;  // its page calls, its address cannot be read
    auto answer = p.app.invoke_plugin(main->webview_, "lumvane-print", "print_current");
    p.app.pump();
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, "the web view's address cannot be read");
  }
  {
    Printing p;
    auto main = p.app.add_window("main", "https://" + kHost + "/app");
    // A failing print passes its own text back as the answer.
    main->webview_->failing.insert("print");
    auto answer = p.app.invoke_plugin(main->webview_, "lumvane-print", "print_current");
    p.app.pump();
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, "printing failed");
  }
}

TEST(PrintPluginTest, WebViewOutsideAWebViewWindowIsRefused) {
  Printing p;
  // A web view made directly, not through add_window, belongs to no web-view window, so the call
  // is refused as a bad `window` argument and nothing prints.
  auto loose = std::make_shared<webview::fake::FakeWebView>(p.app, "main");
  loose->current_url = "https://" + kHost + "/app";
  auto answer = p.app.invoke_plugin(loose, "lumvane-print", "print_current");
  p.app.pump();
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->value,
            "invalid args `window` for command `print_current`: the calling web view is not "
            "part of a web-view window");
  EXPECT_EQ(loose->prints, 0);
}

// ------------------------------------------------ through the permission check

// This build's permission table, or the same with what a capability granting
// "lumvane-print:allow-print-current" to the workspace in window "main"
// resolves to (as the handheld builds' capability does).
std::shared_ptr<webview::acl::Authority> authority_of(bool grant_print) {
  // Starts from this build's resolved table and manifests. The grant adds one entry per command in
  // allow-print-current, limited to window "main" and remote pages matching https on the host with
  // any path.
  auto table = lumvane::resolved_commands();
  EXPECT_TRUE(table.ok());
  auto registry = lumvane::permission_manifests();
  if (grant_print) {
    const auto& permission = registry.at("lumvane-print").permissions.at("allow-print-current");
    for (const auto& command : permission.allowed_commands) {
      webview::acl::ResolvedEntry workspace;
      auto main = webview::Glob::compile("main");
      auto remote = webview::acl::ExecutionContext::remote_pattern("https://" + kHost + "/*");
      EXPECT_TRUE(main.ok() && remote.ok());
      workspace.windows.push_back(std::move(*main));
      workspace.context = std::move(*remote);
      // Entries are keyed as "plugin:" plus the plugin name, a bar, and the command.
      table->allowed_commands["plugin:lumvane-print|" + command].push_back(std::move(workspace));
    }
  }
  return std::make_shared<webview::acl::Authority>(std::move(registry), std::move(*table));
}

TEST(PrintThroughThePermissionCheck, AGrantLetsTheWorkspacePrint) {
  const std::string origin = "https://" + kHost;
  const std::string refused = "Command plugin:lumvane-print|print_current not allowed by ACL";
  struct Case {
    const char* what;
    bool granted;
    std::string label, url;
    std::optional<std::string> error;  // nullopt: printed
  };
  // The grant reaches only window "main" on the host's remote pages. Another label or the launcher
  // page gets the permission refusal, and so does the workspace itself when there is no grant.
  const std::vector<Case> cases = {
      {"the application URL", true, "main", origin + "/app", std::nullopt},
      {"with a query and a fragment", true, "main", origin + "/app?doc=1#p2", std::nullopt},
      {"another path", true, "main", origin + "/other", std::nullopt},
      {"another window", true, "pane", origin + "/app", refused},
      {"the launcher page", true, "main", "lumvane://localhost/index.html", refused},
      {"this build, no grant", false, "main", origin + "/app", refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    webview::Context context;
    context.config.local_scheme = "lumvane";
    context.authority = authority_of(c.granted);
    FakeApp app(with_print(), std::move(context));
    auto window = app.add_window(c.label, c.url);
    auto answer = app.invoke_plugin(window->webview_, "lumvane-print", "print_current");
    app.pump();
    ASSERT_TRUE(answer->settled);
    EXPECT_EQ(answer->ok, !c.error);
    if (c.error) {
      EXPECT_EQ(answer->value, *c.error);
    } else {
      EXPECT_TRUE(answer->value.is_null());
    }
    EXPECT_EQ(window->webview_->prints, c.error ? 0 : 1);
  }
}

// On ordinary web addresses the two checks accept and refuse alike. A blob URL of the host passes
// the origin test but is not a page that canonical_page accepts for printing.
TEST(CanonicalPageTest, AgreesWithTheOriginTestExceptForBlobs) {
  const std::vector<std::string> web = {
      "https://" + kHost + "/app", "https://" + kHost + ":444/", "http://" + kHost + "/app",
      "https://a@" + kHost + "/",  "https://example.org/",       "https://" + kHost + "./",
  };
  for (const auto& text : web) {
    SCOPED_TRACE(text);
    auto parsed = url::Url::parse(text);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(canonical_page(*parsed), same_app_origin(*parsed));
  }
  auto blob = url::Url::parse("blob:https://" + kHost + "/5c1e7d2a");
  ASSERT_TRUE(blob.ok());
  EXPECT_TRUE(same_app_origin(*blob));
  EXPECT_FALSE(canonical_page(*blob));
}

}  // namespace
}  // namespace lumvane::print
