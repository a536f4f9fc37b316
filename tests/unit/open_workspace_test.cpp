// The launcher's hand-over, with the network scripted through the probe seam.
#include "src/shell/open_workspace.h"

#include <gtest/gtest.h>

#include "build_config.h"
#include "platform/webview/fake/fake.h"
#include "src/shell/shell.h"
#include "tests/unit/support/app_context.h"

namespace {

using webview::fake::FakeApp;
using webview::fake::FakeWindow;

const std::string kHost(build_config::kAppHost);
const std::string kAppUrl = "https://" + kHost + "/app";
const std::string kLauncher = "lumvane://localhost/index.html";

struct Network {
  bool build_fails = false;
  base::Result<int> answer = 200;
  int builds = 0;
  std::vector<std::string> requests;
  http::ProbeOptions options;
  std::function<void()> while_probing;
};
Network* g_network = nullptr;

class ScriptedProbe : public lumvane::WorkspaceProbe {
 public:
  base::Result<int> get_status(const std::string& url) override {
    g_network->requests.push_back(url);
    if (g_network->while_probing) g_network->while_probing();
    return g_network->answer;
  }
};

base::Result<std::unique_ptr<lumvane::WorkspaceProbe>> scripted(const http::ProbeOptions& options) {
  ++g_network->builds;
  g_network->options = options;
  if (g_network->build_fails) return base::err("no client");
  return std::unique_ptr<lumvane::WorkspaceProbe>(std::make_unique<ScriptedProbe>());
}

class OpenWorkspace : public ::testing::Test {
 protected:
  void SetUp() override {
    g_network = &network_;
    previous_ = lumvane::set_probe_factory(scripted);
  }
  void TearDown() override {
    lumvane::set_probe_factory(previous_);
    g_network = nullptr;
  }

  std::string run(const std::shared_ptr<FakeWindow>& window) {
    auto result = lumvane::open_workspace(*window->webview());
    return result.ok() ? "" : result.error();
  }

  Network network_;
  lumvane::ProbeFactory previous_ = nullptr;
  FakeApp app_;
};

TEST_F(OpenWorkspace, TheRealClientIsTheDefault) { EXPECT_EQ(previous_, &lumvane::http_probe); }

TEST_F(OpenWorkspace, ProbesTheAppUrlOnceWithAFreshClientAndNavigatesThere) {
  auto main = app_.add_window("main", kLauncher);
  EXPECT_EQ(run(main), "");
  EXPECT_EQ(network_.requests, std::vector<std::string>{kAppUrl});
  EXPECT_EQ(main->webview_->navigations, std::vector<std::string>{kAppUrl});
  EXPECT_EQ(network_.options.timeout, std::chrono::seconds(15));
  EXPECT_EQ(network_.options.max_redirects, 3);
  EXPECT_FALSE(network_.options.ca_file.has_value());

  main->webview_->current_url = kLauncher;
  EXPECT_EQ(run(main), "");
  EXPECT_EQ(network_.builds, 2);
}

TEST_F(OpenWorkspace, EitherFormOfTheLocalOriginMayAskWhateverTheLabel) {
  for (const std::string& page : {kLauncher, std::string("lumvane://localhost:9/other?x#y"),
                                  std::string("http://lumvane.localhost/index.html"),
                                  std::string("http://LUMVANE.localhost:8080/")}) {
    for (const char* label : {"main", "other"}) {
      FakeApp app;
      auto window = app.add_window(label, page);
      EXPECT_EQ(run(window), "") << page << " in " << label;
      EXPECT_EQ(window->webview_->navigations, std::vector<std::string>{kAppUrl});
    }
  }
}

TEST_F(OpenWorkspace, OtherPagesAreRefusedWithoutARequest) {
  for (const std::string& page :
       {kAppUrl, std::string("https://example.org/"), std::string("about:blank"),
        std::string("lumvane://LOCALHOST/index.html"), std::string("lumvane://lumvane.localhost/"),
        std::string("https://lumvane.localhost/index.html"), std::string("http://localhost/"),
        std::string("file:///index.html")}) {
    FakeApp app;
    auto window = app.add_window("main", page);
    EXPECT_EQ(run(window), "Open the workspace from the connection screen.") << page;
    EXPECT_TRUE(window->webview_->navigations.empty());
  }
  EXPECT_EQ(network_.builds, 0);
}

TEST_F(OpenWorkspace, AnUnreadableAddressIsTheConnectionScreenUnavailable) {
  for (std::optional<std::string> page :
       {std::optional<std::string>{}, std::optional<std::string>{"::"}}) {
    FakeApp app;
    auto window = app.add_window("main", page);
    EXPECT_EQ(run(window), "The connection screen is unavailable.");
  }
  EXPECT_EQ(network_.builds, 0);
}

TEST_F(OpenWorkspace, TheStatusDecides) {
  const std::string unavailable =
      "Lumvane is temporarily unavailable. Your saved work is safe. Try again shortly.";
  for (int status : {200, 204, 301, 401, 403, 404, 499, 600}) {
    network_.answer = status;
    FakeApp app;
    auto main = app.add_window("main", kLauncher);
    EXPECT_EQ(run(main), "") << status;
    EXPECT_EQ(main->webview_->navigations.size(), 1u) << status;
  }
  for (int status : {500, 502, 503, 599}) {
    network_.answer = status;
    FakeApp app;
    auto main = app.add_window("main", kLauncher);
    EXPECT_EQ(run(main), unavailable) << status;
    EXPECT_TRUE(main->webview_->navigations.empty()) << status;
  }
}

TEST_F(OpenWorkspace, NetworkFailures) {
  auto main = app_.add_window("main", kLauncher);
  network_.answer = base::err("Timeout was reached");
  EXPECT_EQ(run(main), "Lumvane could not connect. Check your internet connection and try again.");

  network_.build_fails = true;
  network_.requests.clear();
  EXPECT_EQ(run(main), "Lumvane could not prepare a connection.");
  EXPECT_TRUE(network_.requests.empty());
  EXPECT_TRUE(main->webview_->navigations.empty());
}

TEST_F(OpenWorkspace, ARefusedNavigationIsReported) {
  auto main = app_.add_window("main", kLauncher);
  main->webview_->failing.insert("navigate");
  EXPECT_EQ(run(main), "The workspace could not be opened. Try again.");
}

TEST_F(OpenWorkspace, TheAddressIsTestedOnceBeforeTheProbe) {
  auto main = app_.add_window("main", kLauncher);
  network_.while_probing = [&] { main->webview_->current_url = "https://example.org/"; };
  EXPECT_EQ(run(main), "");
  EXPECT_EQ(main->webview_->navigations, std::vector<std::string>{kAppUrl});
}

TEST_F(OpenWorkspace, RunsAsATaskOfTheCommandTable) {
  webview::Context context = test::app_context();
  FakeApp app(lumvane::make_builder(), std::move(context));
  auto main = app.add_window("main", kLauncher);
  // Each call navigates its own web view; three launchers keep them apart.
  auto second = app.add_window("second", kLauncher);
  auto third = app.add_window("third", kLauncher);

  auto plain = app.invoke(main->webview(), "open_workspace");
  auto extras = app.invoke(second->webview(), "open_workspace",
                           {{"window", "other"}, {"state", 1}, {"url", "https://example.org/"}});
  auto bytes = app.invoke_bytes(third->webview(), "open_workspace", {1, 2, 3});
  EXPECT_FALSE(plain->settled);
  app.pump();
  for (const auto& answer : {plain, extras, bytes}) {
    ASSERT_TRUE(answer->settled);
    EXPECT_TRUE(answer->ok) << answer->value;
    EXPECT_EQ(answer->value, nullptr);
  }
  EXPECT_EQ(network_.requests.size(), 3u);
  for (const auto& window : {main, second, third})
    EXPECT_EQ(window->webview_->navigations, std::vector<std::string>{kAppUrl});

  network_.answer = 503;
  main->webview_->current_url = kLauncher;
  auto failed = app.invoke(main->webview(), "open_workspace");
  app.pump();
  ASSERT_TRUE(failed->settled);
  EXPECT_FALSE(failed->ok);
  EXPECT_EQ(failed->value,
            "Lumvane is temporarily unavailable. Your saved work is safe. Try again shortly.");
}

}  // namespace
