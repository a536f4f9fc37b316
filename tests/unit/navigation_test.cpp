// Where the main window and the windows it opens may go, which new windows
// open, and what a page load ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "build_config.h"
#include "platform/webview/fake/fake.h"
#include "src/context/context.h"
#include "src/exports/exports.h"
#include "src/shell/shell.h"

namespace fs = std::filesystem;

namespace {

using webview::NewWindowResponse;
using webview::fake::FakeApp;

const std::string kHost(build_config::kAppHost);

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

struct Case {
  std::string address;
  bool navigates;                             // check_navigation lets it load
  bool new_window;                            // handle_new_window opens a window
  bool to_system_opener;                      // both hand it to the desktop (and block / deny)
  bool new_window_opener = to_system_opener;  // where the two policies differ
};

std::vector<Case> cases() {
  return {
      {"lumvane://localhost/index.html", true, false, false},
      {"lumvane://localhost/other.html?x#y", true, false, false},
      // The http form is a plain http address to the new-window policy.
      {"http://lumvane.localhost/index.html", true, false, false, true},
      {"https://" + kHost + "/app", true, true, false},
      {"https://" + kHost + "/app/doc?id=3#section", true, true, false},
      {"https://" + kHost + ":443/elsewhere", true, true, false},
      {"https://" + upper(kHost) + "/app", true, true, false},
      {"blob:https://" + kHost + "/0b6c3c0e-5f1e-4a59-9d1c-7a3f0d1d2e11", true, true, false},
      {"https://example.org/page", false, false, true},
      {"http://example.org/", false, false, true},
      {"mailto:someone@example.org", false, false, true},
      {"http://" + kHost + "/app", false, false, true},
      {"https://" + kHost + ":8443/app", false, false, true},
      {"https://" + kHost + "./app", false, false, true},
      {"tel:+15550100", false, false, false},
      {"ftp://example.org/file", false, false, false},
      {"file:///etc/passwd", false, false, false},
      {"data:text/html,hello", false, false, false},
      {"javascript:alert(1)", false, false, false},
      {"about:blank", false, false, false},
      {"blob:https://example.org/0b6c3c0e-5f1e-4a59-9d1c-7a3f0d1d2e11", false, false, false},
      {"https://user:secret@example.org/", false, false, false},
      {"https://user@" + kHost + "/app", false, false, false},
      {"https://:secret@" + kHost + "/app", false, false, false},
      {"lumvane://lumvane.localhost/index.html", false, false, false},
  };
}

TEST(Navigation, TheTableOfAddresses) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.address);
    auto parsed = url::Url::parse(c.address);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    std::vector<std::string> handed, handed_by_new_window;
    if (c.to_system_opener) handed = {parsed->href()};
    if (c.new_window_opener) handed_by_new_window = {parsed->href()};

    FakeApp nav;
    EXPECT_EQ(lumvane::check_navigation(nav, *parsed), c.navigates);
    EXPECT_EQ(nav.opened, handed);

    FakeApp win;
    auto response = lumvane::handle_new_window(win, *parsed, webview::WindowFeatures{});
    EXPECT_EQ(response == NewWindowResponse::Allow, c.new_window);
    EXPECT_EQ(win.opened, handed_by_new_window);

    // A window the workspace opened may show what it may open with.
    FakeApp opened;
    EXPECT_EQ(lumvane::check_opened_navigation(opened, *parsed), c.new_window);
    EXPECT_EQ(opened.opened, handed_by_new_window);
  }
}

TEST(Navigation, TheOpenersFailureChangesNothing) {
  FakeApp app;
  app.fail_open = true;
  auto outside = url::Url::parse("https://example.org/");
  ASSERT_TRUE(outside.ok());
  EXPECT_FALSE(lumvane::check_navigation(app, *outside));
  EXPECT_EQ(lumvane::handle_new_window(app, *outside, {}), NewWindowResponse::Deny);
}

TEST(Navigation, TheFullAddressGoesToTheOpener) {
  FakeApp app;
  auto link = url::Url::parse("HTTPS://Example.ORG:443/a b?q=1#frag");
  ASSERT_TRUE(link.ok());
  EXPECT_FALSE(lumvane::check_navigation(app, *link));
  EXPECT_EQ(app.opened, std::vector<std::string>{"https://example.org/a%20b?q=1#frag"});
}

class PageLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/navigation-test-XXXXXX";
    cache_ = mkdtemp(pattern);
    app_.manage(std::make_shared<lumvane::Exports>());
    app_.cache_dir = cache_;
  }
  void TearDown() override { fs::remove_all(cache_); }

  // Starts a transfer from a workspace page; true when its file exists.
  bool begin_transfer(webview::WebView& page) {
    auto id = lumvane::export_begin(page, app_.state<lumvane::Exports>(), "report.pdf");
    if (!id) {
      ADD_FAILURE() << id.error();
      return false;
    }
    return transfer_files() == 1;
  }
  size_t transfer_files() {
    size_t count = 0;
    if (fs::exists(cache_ / "exports"))
      for ([[maybe_unused]] auto& entry : fs::directory_iterator(cache_ / "exports")) ++count;
    return count;
  }

  FakeApp app_;
  fs::path cache_;
};

TEST_F(PageLoad, AStartedLoadInMainEndsTheTransfer) {
  auto main = app_.add_window("main", "https://" + kHost + "/app");
  ASSERT_TRUE(begin_transfer(*main->webview()));
  lumvane::handle_page_load(*main->webview(),
                            {"https://" + kHost + "/app", webview::PageLoadEvent::Kind::Started});
  EXPECT_EQ(transfer_files(), 0u);
}

TEST_F(PageLoad, FinishedLoadsAndOtherWebViewsEndNothing) {
  auto main = app_.add_window("main", "https://" + kHost + "/app");
  auto other = app_.add_window("other", "https://" + kHost + "/app");
  ASSERT_TRUE(begin_transfer(*main->webview()));
  lumvane::handle_page_load(*main->webview(),
                            {"https://" + kHost + "/app", webview::PageLoadEvent::Kind::Finished});
  lumvane::handle_page_load(*other->webview(),
                            {"https://" + kHost + "/app", webview::PageLoadEvent::Kind::Started});
  EXPECT_EQ(transfer_files(), 1u);
}

TEST_F(PageLoad, AStartWithoutATransferIsHarmless) {
  auto main = app_.add_window("main", "lumvane://localhost/index.html");
  lumvane::handle_page_load(
      *main->webview(), {"lumvane://localhost/index.html", webview::PageLoadEvent::Kind::Started});
  EXPECT_EQ(transfer_files(), 0u);
}

}  // namespace
