// open_external: who may hand a link to the desktop, and which links go.
#include <gtest/gtest.h>

#include "build_config.h"
#include "platform/webview/fake/fake.h"
#include "src/shell/shell.h"

namespace {

using webview::fake::FakeApp;

const std::string kHost(build_config::kAppHost);
const std::string kWorkspace = "https://" + kHost + "/app";

struct Call {
  std::string label;
  std::optional<std::string> page;  // nullopt: the address cannot be read
  std::string link;
};

// The answer's text ("" on success) and what reached the desktop.
std::pair<std::string, std::vector<std::string>> call(const Call& c, bool opener_fails = false) {
  FakeApp app;
  app.fail_open = opener_fails;
  auto window = app.add_window(c.label, c.page);
  auto result = lumvane::open_external(*window->webview(), c.link);
  return {result.ok() ? "" : result.error(), app.opened};
}

TEST(OpenExternal, OnlyTheWorkspaceInMainMayAsk) {
  const std::string refused = "Open references from your Lumvane workspace.";
  for (const auto& c : std::vector<Call>{
           {"main", "lumvane://localhost/index.html", "https://example.org/"},
           {"main", "http://lumvane.localhost/index.html", "https://example.org/"},
           {"main", "https://example.org/app", "https://example.org/"},
           {"main", "http://" + kHost + "/app", "https://example.org/"},
           {"main", "https://" + kHost + ":8443/app", "https://example.org/"},
           {"main", "https://user@" + kHost + "/app", "https://example.org/"},
           {"main", "https://:pw@" + kHost + "/app", "https://example.org/"},
           {"main", "blob:https://" + kHost + "/0b6c3c0e-5f1e-4a59-9d1c-7a3f0d1d2e11",
            "https://example.org/"},
           {"other", kWorkspace, "https://example.org/"},
           {"Main", kWorkspace, "https://example.org/"},
           // The link plays no part in the caller test.
           {"other", kWorkspace, "not a link"},
       }) {
    auto [text, opened] = call(c);
    EXPECT_EQ(text, refused) << c.label << " " << c.page.value_or("");
    EXPECT_TRUE(opened.empty());
  }
}

TEST(OpenExternal, AnUnreadablePageComesFirst) {
  for (const auto& c : std::vector<Call>{{"main", std::nullopt, "https://example.org/"},
                                         {"main", std::nullopt, "not a link"},
                                         {"other", "not a url", ""}}) {
    EXPECT_EQ(call(c).first, "The workspace is unavailable.");
  }
}

TEST(OpenExternal, LinksThatAreRefused) {
  struct Case {
    std::string link, text;
  };
  const std::string invalid = "This link is invalid.";
  const std::string not_here = "This link cannot be opened in the browser.";
  for (const auto& c : std::vector<Case>{
           {"", invalid},
           {"/app/other", invalid},
           {"docs/page.html", invalid},
           {"https://exa mple.org/", invalid},
           {"ftp://example.org/file", not_here},
           {"file:///etc/passwd", not_here},
           {"data:text/plain,hi", not_here},
           {"javascript:alert(1)", not_here},
           {"tel:+15550100", not_here},
           {"lumvane://localhost/index.html", not_here},
           {"https://user@example.org/", not_here},
           {"https://user:pw@example.org/", not_here},
           {"http://:pw@example.org/", not_here},
       }) {
    auto [text, opened] = call({"main", kWorkspace, c.link});
    EXPECT_EQ(text, c.text) << c.link;
    EXPECT_TRUE(opened.empty()) << c.link;
  }
}

TEST(OpenExternal, HandsTheSerialisedLinkToTheDesktop) {
  struct Case {
    std::string link, handed;
  };
  for (const auto& c : std::vector<Case>{
           {"https://example.org", "https://example.org/"},
           {"HTTPS://EXAMPLE.org:443/a b", "https://example.org/a%20b"},
           {"http://example.org:80/x?y=1#z", "http://example.org/x?y=1#z"},
           {"mailto:someone@example.org", "mailto:someone@example.org"},
           {kWorkspace + "/doc", kWorkspace + "/doc"},
       }) {
    auto [text, opened] = call({"main", kWorkspace + "/page#x", c.link});
    EXPECT_EQ(text, "") << c.link;
    EXPECT_EQ(opened, std::vector<std::string>{c.handed});
  }
}

TEST(OpenExternal, AnOpenerFailureIsReported) {
  auto [text, opened] = call({"main", kWorkspace, "https://example.org/"}, true);
  EXPECT_EQ(text, "The link could not be opened. Try again.");
}

}  // namespace
