// Start-up's registration: what the builder holds before the application is
// built, and what the application starts with.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <stdexcept>

#include "build_config.h"
#include "platform/webview/fake/fake.h"
#include "platform/webview/plugins.h"
#include "platform/webview/window_state.h"
#include "plugins/print/print.h"
#include "src/context/context.h"
#include "src/exports/exports.h"
#include "src/lifecycle/leave.h"
#include "src/shell/shell.h"
#include "src/shell/startup.h"
#include "tests/unit/support/app_context.h"

namespace {

using webview::fake::FakeApp;

TEST(Startup, RegistersThePluginsInTheirFixedOrder) {
  auto builder = lumvane::make_builder();
  std::vector<std::string> names;
  for (const auto& plugin : builder.plugins()) names.push_back(plugin.name);
  std::vector<std::string> expected = {
      webview::opener_plugin().name, webview::fs_plugin().name,
      webview::dialog_plugin().name, "lumvane-print",
      "lumvane-navigation",          webview::window_state_plugin({}).name};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(lumvane::print::init().name, "lumvane-print");
}

TEST(Startup, HandsOverTheShellsHandlers) {
  auto builder = lumvane::make_builder();
  EXPECT_EQ(builder.invoke_handler(), &lumvane::dispatch_command);
  EXPECT_EQ(builder.window_handlers(),
            std::vector<webview::WindowEventHandler>{&lumvane::handle_window_event});
  EXPECT_EQ(builder.menu_handlers(),
            std::vector<webview::MenuEventHandler>{&lumvane::handle_menu_event});
  EXPECT_EQ(builder.setup_handler(), &lumvane::setup_application);
  // The standard menu stays until the set-up step replaces it.
  EXPECT_TRUE(builder.default_menu());
}

TEST(Startup, TheNavigationPluginIsANameOnly) {
  auto builder = lumvane::make_builder();
  const webview::Plugin* navigation = nullptr;
  for (const auto& plugin : builder.plugins())
    if (plugin.name == "lumvane-navigation") navigation = &plugin;
  ASSERT_NE(navigation, nullptr);
  EXPECT_FALSE(navigation->on_command);
  EXPECT_TRUE(navigation->page_script.empty());
  EXPECT_FALSE(navigation->on_window_created);
  EXPECT_FALSE(navigation->on_window_event);
  EXPECT_FALSE(navigation->on_run_event);
  ASSERT_TRUE(navigation->setup);

  FakeApp app(lumvane::make_builder(), test::app_context());
  EXPECT_TRUE(navigation->setup(app).ok());

  // A page's call addressed to it is refused like any call no permission
  // grants, from the launcher and from the workspace alike.
  for (std::string page : {std::string("lumvane://localhost/index.html"),
                           "https://" + std::string(build_config::kAppHost) + "/app"}) {
    auto context = lumvane::build_context(lumvane::embedded_assets());
    ASSERT_TRUE(context.ok()) << context.error();
    FakeApp product(lumvane::make_builder(), std::move(*context));
    auto main = product.add_window("main", page);
    auto answer = product.invoke_plugin(main->webview(), "lumvane-navigation", "anything");
    ASSERT_TRUE(answer->settled) << page;
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, "Command plugin:lumvane-navigation|anything not allowed by ACL");
  }
}

TEST(Startup, ManagedStatesStartEmpty) {
  FakeApp app(lumvane::make_builder(), test::app_context());
  ASSERT_NE(app.states().try_get<lumvane::Exports>(), nullptr);
  auto& leave = app.state<lumvane::NativeLeave>();
  EXPECT_EQ(leave.sequence.load(), 0u);
  EXPECT_FALSE(leave.close_approved.load());
  EXPECT_FALSE(leave.exit_approved.load());
}

TEST(Startup, TheFirstLeaveRequestOfTheRunIsNumberZero) {
  FakeApp app(lumvane::make_builder(), test::app_context());
  auto& leave = app.state<lumvane::NativeLeave>();
  auto nonce = leave.begin("https://example.invalid/", lumvane::LeaveAction::Close);
  ASSERT_TRUE(nonce.ok()) << nonce.error();
  EXPECT_EQ(*nonce, std::to_string(getpid()) + "-0");
}

TEST(Startup, NoWindowExistsBeforeTheSetUpStep) {
  FakeApp app(lumvane::make_builder(), test::app_context());
  EXPECT_TRUE(app.webview_windows().empty());
  ASSERT_TRUE(app.start().ok());
  ASSERT_NE(app.window("main"), nullptr);
  EXPECT_EQ(app.webview_windows().size(), 1u);
}

// What the context builder saw of the thread it ran on.
struct ThreadSeen {
  size_t stack = 0;
  std::string name;
  bool main_thread = true;
  webview::AssetProvider* assets = nullptr;
};
ThreadSeen g_seen;
pthread_t g_main;

base::Result<webview::Context> observing_builder(std::unique_ptr<webview::AssetProvider> assets) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &g_seen.stack);
    pthread_attr_destroy(&attr);
  }
  char name[16] = {0};
  pthread_getname_np(pthread_self(), name, sizeof name);
  g_seen.name = name;
  g_seen.main_thread = pthread_equal(pthread_self(), g_main);
  g_seen.assets = assets.get();
  webview::Context context = test::app_context();
  context.assets = std::move(assets);
  return context;
}

base::Result<webview::Context> failing_builder(std::unique_ptr<webview::AssetProvider>) {
  return base::err("version \"0.x\" does not parse");
}

base::Result<webview::Context> throwing_builder(std::unique_ptr<webview::AssetProvider>) {
  throw std::runtime_error("broken build");
}

TEST(ContextThread, BuildsOnItsOwnThreadWithAnEightMebibyteStack) {
  g_main = pthread_self();
  auto assets = lumvane::embedded_assets();
  auto* table = assets.get();
  auto context = lumvane::build_context_on_thread(std::move(assets), observing_builder);
  EXPECT_FALSE(g_seen.main_thread);
  EXPECT_GE(g_seen.stack, 8388608u);
  EXPECT_EQ(g_seen.name, "lumvane-context");
  // The table moved through the thread into the context.
  EXPECT_EQ(g_seen.assets, table);
  EXPECT_EQ(context.assets.get(), table);
  EXPECT_EQ(context.config.identifier, "app.lumvane.client");
}

TEST(ContextThread, AFailedBuilderIsReportedByStartUpInOneLine) {
  // The builder's own failure reaches start-up, which reports it: nothing
  // ends the process from the builder's thread.
  EXPECT_EXIT(lumvane::build_context_on_thread(lumvane::embedded_assets(), failing_builder),
              ::testing::ExitedWithCode(101),
              "^the generated application context failed during its creation: "
              "version \"0.x\" does not parse\n$");
  EXPECT_EXIT(lumvane::build_context_on_thread(lumvane::embedded_assets(), throwing_builder),
              ::testing::ExitedWithCode(101),
              "^the generated application context failed during its creation: broken build\n$");
}

}  // namespace
