// The set-up step: sweep, menu, then the main window from its template.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "build_config.h"
#include "platform/webview/fake/fake.h"
#include "src/shell/shell.h"
#include "tests/unit/support/app_context.h"

namespace fs = std::filesystem;

namespace {

using webview::fake::FakeApp;

// Ties references to the compared WindowConfig fields into a tuple, so two configs compare field
// by field with ==. Any field not listed here goes unchecked.
auto settings(const webview::WindowConfig& c) {
  return std::tie(c.label, c.url, c.title, c.width, c.height, c.min_width, c.min_height, c.x, c.y,
                  c.create, c.drag_drop_enabled, c.zoom_hotkeys_enabled, c.resizable, c.closable,
                  c.visible, c.focus, c.decorations, c.fullscreen, c.maximized, c.transparent,
                  c.center, c.always_on_top, c.always_on_bottom, c.incognito,
                  c.javascript_disabled);
}

class SetUpStep : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable array. Each test gets
  // a fresh cache directory, which TearDown removes with all its contents.
  void SetUp() override {
    char pattern[] = "/tmp/setup-test-XXXXXX";
    cache_ = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(cache_); }

  fs::path cache_;
};

// The fake records each step in trace. Positions there show the menu is installed before the main
// window is built, and both come after every "plugin_setup:" entry.
TEST_F(SetUpStep, InstallsTheMenuBeforeItBuildsTheMainWindow) {
  FakeApp app(lumvane::make_builder(), test::app_context());
  ASSERT_TRUE(app.start().ok());
  const auto& trace = app.trace;
  auto at = [&](const std::string& entry) {
    return std::find(trace.begin(), trace.end(), entry) - trace.begin();
  };
  auto menu = at("set_menu"), window = at("build_window:main");
  // at returns trace.size() for a missing entry, so this checks the main window was built at all.
  ASSERT_LT(window, static_cast<long>(trace.size()));
  EXPECT_LT(menu, window);
  // Both after every plugin's own set-up step.
  for (long i = 0; i < static_cast<long>(trace.size()); ++i)
    if (trace[i].rfind("plugin_setup:", 0) == 0) {
      EXPECT_LT(i, menu) << trace[i];
    }
  ASSERT_TRUE(app.menu.has_value());
  EXPECT_EQ(app.menu->menus.size(), 4u);
}

// A file in exports last written 48 hours ago must already be gone when the first window is
// created. A plugin hook records whether it still existed at that moment.
TEST_F(SetUpStep, SweepsStaleExportsBeforeTheWindowExists) {
  fs::create_directories(cache_ / "exports");
  fs::path stale = cache_ / "exports" / "123.part";
  std::ofstream(stale) << "left over";
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(48));

  auto builder = lumvane::make_builder();
  // Static so the hook can reach it without capturing it; it is reset to true each run, so a hook
  // that never fires fails the check.
  static bool present_at_window = true;
  present_at_window = true;
  webview::Plugin watcher;
  watcher.name = "watcher";
  watcher.on_window_created = [stale](webview::Window&) { present_at_window = fs::exists(stale); };
  builder.plugin(std::move(watcher));
  FakeApp app(std::move(builder), test::app_context());
  app.cache_dir = cache_;
  ASSERT_TRUE(app.start().ok());
  EXPECT_FALSE(present_at_window);
}

// With cache_dir cleared there is nowhere to sweep, yet start still succeeds and builds the main
// window.
TEST_F(SetUpStep, ASweepThatCannotRunStillOpensTheWindow) {
  FakeApp app(lumvane::make_builder(), test::app_context());
  app.cache_dir.reset();
  ASSERT_TRUE(app.start().ok());
  EXPECT_NE(app.window("main"), nullptr);
}

// The main window must match the first template except for zoom_hotkeys_enabled, which the
// template has off and set-up turns on. The ASSERT_FALSE makes sure the expectation really differs
// from the template.
TEST_F(SetUpStep, BuildsTheMainWindowFromTheTemplateWithZoomHotkeysOn) {
  auto context = test::app_context();
  webview::WindowConfig expected = context.config.windows.front();
  ASSERT_FALSE(expected.zoom_hotkeys_enabled);
  expected.zoom_hotkeys_enabled = true;

  FakeApp app(lumvane::make_builder(), std::move(context));
  ASSERT_TRUE(app.start().ok());
  auto main = app.window("main");
  ASSERT_NE(main, nullptr);
  // The fake keeps the config and handlers given to the webview, so they can be checked and called
  // directly.
  const auto& built = main->webview_->hooks.config;
  EXPECT_TRUE(settings(built) == settings(expected));
  EXPECT_TRUE(main->webview_->hooks.on_page_load);
  EXPECT_TRUE(main->webview_->hooks.on_navigation);
  EXPECT_TRUE(main->webview_->hooks.on_new_window);
}

TEST_F(SetUpStep, TheFirstPageAlreadyPassesTheNavigationPolicy) {
  FakeApp app(lumvane::make_builder(), test::app_context());
  ASSERT_TRUE(app.start().ok());
  auto main = app.window("main");
  ASSERT_NE(main, nullptr);
  // The fake only loads what the attached policy allowed.
  EXPECT_EQ(main->webview_->current_url, "lumvane://localhost/index.html");
}

// An outside URL is refused as a navigation and denied as a new window, yet handed to the system
// opener both times, so opened holds two entries.
TEST_F(SetUpStep, TheAttachedHandlersReachTheSystemOpener) {
  FakeApp app(lumvane::make_builder(), test::app_context());
  ASSERT_TRUE(app.start().ok());
  auto& hooks = app.window("main")->webview_->hooks;
  auto outside = url::Url::parse("https://example.org/page");
  ASSERT_TRUE(outside.ok());
  EXPECT_FALSE(hooks.on_navigation(*outside));
  app.user_acted();  // a hand-off of its own, as after the user's click
  EXPECT_EQ(hooks.on_new_window(*outside, {}), webview::NewWindowResponse::Deny);
  EXPECT_EQ(app.opened,
            (std::vector<std::string>{"https://example.org/page", "https://example.org/page"}));
}

// A window the workspace opens shows the workspace and nothing else, whoever
// sends it elsewhere: its own page, a server's redirect or its opener.
TEST_F(SetUpStep, WindowsTheWorkspaceOpensShowTheWorkspaceAndNothingElse) {
  FakeApp app(lumvane::make_builder(), test::app_context());
  ASSERT_TRUE(app.start().ok());
  auto& main = *app.window("main")->webview_;
  const std::string workspace = "https://" + std::string(build_config::kAppHost);
  ASSERT_TRUE(app.page_navigates(main, workspace + "/app"));

  // A window opened from the workspace has a webview but no label and no Window of its own.
  auto popup = app.open_window(main, workspace + "/second");
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(popup->current_url, workspace + "/second");
  EXPECT_EQ(popup->label(), "");
  EXPECT_EQ(popup->window(), nullptr);

  struct Step {
    std::string address;
    bool goes;
    std::vector<std::string> handed;
  };
  const Step steps[] = {
      {"https://sign-in.example.org/login?next=1",
       false,
       {"https://sign-in.example.org/login?next=1"}},
      {"data:text/html,<p>hello</p>", false, {}},
      {"about:blank", false, {}},
      // Not even the launcher: such a window shows the workspace or nothing.
      {"lumvane://localhost/index.html", false, {}},
      {workspace + "/third?x=1", true, {}},
  };
  // Each step checks whether the navigation goes ahead and what reaches the opener. Outside https
  // addresses are refused but handed out; data:, about:blank and even the launcher page are
  // refused silently; only workspace addresses load.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.address);
    std::string before = *popup->current_url;
    app.opened.clear();
    EXPECT_EQ(app.page_navigates(*popup, step.address), step.goes);
    EXPECT_EQ(*popup->current_url, step.goes ? step.address : before);
    EXPECT_EQ(app.opened, step.handed);
  }
  // Its other differences stay: it opens no window of its own and has no
  // label the leave handshake or the menu would act on.
  EXPECT_EQ(app.open_window(*popup, workspace + "/fourth"), nullptr);
  // Only main counts as a webview window; the popup does not.
  EXPECT_EQ(app.webview_windows().size(), 1u);
}

// A failed menu makes start return the step's error under a "Failed to setup app: " prefix, and no
// window exists afterwards.
TEST_F(SetUpStep, AMenuFailureStopsBeforeAnyWindow) {
  FakeApp app(lumvane::make_builder(), test::app_context());
  app.fail_set_menu = true;
  auto started = app.start();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "Failed to setup app: the menu could not be built");
  EXPECT_TRUE(app.webview_windows().empty());
}

// Called directly, setup_application returns the bare error without the prefix start adds.
TEST_F(SetUpStep, AWindowFailureIsTheStepsError) {
  FakeApp app(lumvane::make_builder(), test::app_context());
  app.fail_build_window = true;
  auto result = lumvane::setup_application(app);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "the window could not be created");
}

// An empty windows list makes set-up exit the process with code 101 and a message containing
// "window template" instead of returning an error. EXPECT_EXIT runs this in a child process.
TEST_F(SetUpStep, NoWindowTemplateIsAFatalError) {
  auto context = test::app_context();
  context.config.windows.clear();
  FakeApp app(lumvane::make_builder(), std::move(context));
  EXPECT_EXIT((void)lumvane::setup_application(app), ::testing::ExitedWithCode(101),
              "window template");
}

}  // namespace
