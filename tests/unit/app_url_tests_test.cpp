// The application URL and the three URL tests, over the edge cases that
// decide where the window may go and which page may call what.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "build_config.h"
#include "platform/webview/fake/fake.h"
#include "src/app_url/url_tests.h"

namespace lumvane {
namespace {

std::string host() { return std::string(build_config::kAppHost); }

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(AppUrl, FixedHttpsAddressOfTheBuildSetting) {
  EXPECT_EQ(app_url_text(), "https://" + host() + "/app");
  const url::Url u = app_url();
  EXPECT_EQ(u.href(), app_url_text());
  const url::Origin o = u.origin();
  EXPECT_FALSE(o.opaque);
  EXPECT_EQ(o.scheme, "https");
  EXPECT_EQ(o.host, host());
  EXPECT_EQ(o.port, 443);
}

TEST(AppUrl, AHostSettingThatMovesTheOriginStopsTheProgram) {
  // The fatal text is "fixed HTTPS origin"; the line after it names the fault.
  for (const char* text : {"https://a b/app", "https://x:8443/app", "https://u@x/app",
                           "https://x/other/app", "https://x/app?q", "http://x/app"}) {
    EXPECT_EXIT(parse_app_url(text), ::testing::ExitedWithCode(101),
                "^fixed HTTPS origin\nthe application URL ")
        << text;
  }
  EXPECT_EQ(parse_app_url("https://x/app").href(), "https://x/app");
}

TEST(UrlTests, EdgeCases) {
  struct Case {
    std::string address;
    bool same_app_origin, external_link, local_launcher;
  };
  const std::string h = host();
  const Case cases[] = {
      // The application origin: path, query, fragment and an explicit 443 do not matter.
      {"https://" + h + "/app", true, true, false},
      {"https://" + h + ":443/app", true, true, false},
      {"https://" + h + "/elsewhere/deep", true, true, false},
      {"https://" + h + "/app?tab=1", true, true, false},
      {"https://" + h + "/app#top", true, true, false},
      {"https://" + upper(h) + "/app", true, true, false},
      {"HTTPS://" + h + "/app", true, true, false},
      // Empty user name and password around the colon are no credentials.
      {"https://:@" + h + "/app", true, true, false},
      // Another host, port, scheme or host kind.
      {"https://" + h + "./app", false, true, false},
      {"https://" + h + ":8443/app", false, true, false},
      {"http://" + h + "/app", false, true, false},
      {"http://" + h + ":443/app", false, true, false},
      {"wss://" + h + "/app", false, false, false},
      {"https://127.0.0.1/app", false, true, false},
      {"https://[::1]/app", false, true, false},
      {"https://sub." + h + "/app", false, true, false},
      // Credentials on an otherwise matching address.
      {"https://user@" + h + "/app", false, false, false},
      {"https://:secret@" + h + "/app", false, false, false},
      {"https://user:secret@" + h + "/app", false, false, false},
      // A blob URL takes the origin of the address it holds.
      {"blob:https://" + h + "/4a1e-uuid", true, false, false},
      {"blob:https://" + h + ":8443/4a1e-uuid", false, false, false},
      {"blob:not a url", false, false, false},
      // Opaque origins, and the local pages.
      {"lumvane://localhost/index.html", false, false, true},
      {"http://lumvane.localhost/index.html", false, true, true},
      {"about:blank", false, false, false},
      {"data:text/html,<p>x</p>", false, false, false},
      {"file:///app", false, false, false},
      {"mailto:someone@" + h, false, true, false},
      // What may leave for the system's default handler.
      {"http://example.org/", false, true, false},
      {"https://example.org:8443/a/b?c=d#e", false, true, false},
      {"HTTP://EXAMPLE.ORG/", false, true, false},
      {"MAILTO:someone@example.org", false, true, false},
      {"mailto:", false, true, false},
      {"tel:+15550100", false, false, false},
      {"ftp://example.org/file", false, false, false},
      {"file:///etc/passwd", false, false, false},
      {"javascript:alert(1)", false, false, false},
      {"http://user@example.org/", false, false, false},
      {"https://:pw@example.org/", false, false, false},
      {"http://u:p@example.org/", false, false, false},
      // The custom-scheme form takes any port, path, query, fragment or credentials...
      {"lumvane://localhost", false, false, true},
      {"lumvane://localhost:8080/x/y?z=1#w", false, false, true},
      {"lumvane://user:pw@localhost/index.html", false, false, true},
      // ...but its host keeps its case and must be exactly the loopback name.
      {"lumvane://LOCALHOST/index.html", false, false, false},
      {"lumvane://localhost./index.html", false, false, false},
      {"lumvane://other/index.html", false, false, false},
      {"lumvane://lumvane.localhost/index.html", false, false, false},
      {"lumvane:localhost", false, false, false},
      {"LUMVANE://localhost/index.html", false, false, true},
      // The http form takes the pseudo-host in any case and on any port.
      {"http://LUMVANE.LocalHost/index.html", false, true, true},
      {"http://lumvane.localhost:8080/", false, true, true},
      {"https://lumvane.localhost/index.html", false, true, false},
      {"http://localhost/index.html", false, true, false},
      {"ipc://localhost/open_workspace", false, false, false},
  };
  for (const Case& c : cases) {
    auto parsed = url::Url::parse(c.address);
    ASSERT_TRUE(parsed.ok()) << c.address << ": " << parsed.error();
    EXPECT_EQ(same_app_origin(*parsed), c.same_app_origin) << c.address;
    EXPECT_EQ(external_link(*parsed), c.external_link) << c.address;
    EXPECT_EQ(local_launcher(*parsed), c.local_launcher) << c.address;
  }
}

TEST(WorkspaceCaller, ReadsThePageThenJudgesLabelAndPage) {
  struct Case {
    std::string label;
    std::optional<std::string> address;  // nullopt: the web view cannot tell
    std::string answer;                  // the page's href, or the sentence given
  };
  const std::string h = host();
  const Case cases[] = {
      {"main", "https://" + upper(h) + "/app?q=1#top", "https://" + h + "/app?q=1#top"},
      {"main", std::nullopt, "unreadable"},
      {"main", "not an address", "unreadable"},
      {"Main", "https://" + h + "/app", "outside"},
      {"other", std::nullopt, "unreadable"},
      {"main", "http://" + h + "/app", "outside"},
      {"main", "https://user@" + h + "/app", "outside"},
      // same_app_origin takes it by its inner address; the workspace test does not.
      {"main", "blob:https://" + h + "/4a1e-uuid", "outside"},
      {"main", "lumvane://localhost/index.html", "outside"},
  };
  webview::fake::FakeApp app;
  for (const Case& c : cases) {
    auto window = app.add_window(c.label, c.address);
    auto page = workspace_caller(*window->webview_, "unreadable", "outside");
    EXPECT_EQ(page.ok() ? page->href() : page.error(), c.answer)
        << c.label << " " << c.address.value_or("(none)");
  }
}

}  // namespace
}  // namespace lumvane
