// The application menu and what each of its items does.
#include <gtest/gtest.h>

#include "build_config.h"
#include "platform/webview/fake/fake.h"
#include "src/lifecycle/leave.h"
#include "src/shell/shell.h"
#include "tests/unit/support/app_context.h"

namespace {

using webview::MenuItem;
using webview::Predefined;
using webview::fake::FakeApp;
using webview::fake::FakeWindow;

const std::string kLauncher = "lumvane://localhost/index.html";
const std::string kWorkspace = "https://" + std::string(build_config::kAppHost) + "/app";

class Menu : public ::testing::Test {
 protected:
  FakeApp app{lumvane::make_builder(), test::app_context()};

  std::shared_ptr<FakeWindow> main(std::optional<std::string> url = kLauncher) {
    return app.add_window("main", std::move(url));
  }
  // Nothing at all happened in this window or through the opener.
  void expect_untouched(FakeWindow& window) {
    EXPECT_TRUE(window.webview_->evaluated.empty());
    EXPECT_EQ(window.webview_->prints, 0);
    EXPECT_TRUE(window.calls.empty());
    EXPECT_TRUE(app.opened.empty());
  }
};

struct Expected {
  MenuItem::Kind kind;
  std::string id, text;
  std::optional<std::string> accelerator;
  Predefined predefined = Predefined::About;
};

TEST_F(Menu, HoldsTheFourMenusInOrder) {
  using K = MenuItem::Kind;
  auto std_item = [](Predefined p) { return Expected{K::Predefined, "", "", std::nullopt, p}; };
  Expected sep{K::Separator, "", "", std::nullopt};
  std::vector<std::pair<std::string, std::vector<Expected>>> expected = {
      {"Lumvane",
       {std_item(Predefined::About), sep, std_item(Predefined::Hide),
        std_item(Predefined::HideOthers), std_item(Predefined::ShowAll), sep,
        std_item(Predefined::Quit)}},
      {"Edit",
       {std_item(Predefined::Undo), std_item(Predefined::Redo), sep, std_item(Predefined::Cut),
        std_item(Predefined::Copy), std_item(Predefined::Paste), std_item(Predefined::SelectAll)}},
      {"Workspace",
       {{K::Text, "back", "Back", "CmdOrCtrl+["},
        {K::Text, "forward", "Forward", "CmdOrCtrl+]"},
        {K::Text, "reload", "Reload workspace", "CmdOrCtrl+R"},
        sep,
        {K::Text, "print", "Print", "CmdOrCtrl+P"},
        {K::Text, "browser", "Open in browser", std::nullopt}}},
      {"Window",
       {std_item(Predefined::Minimize),
        std_item(Predefined::Maximize),
        {K::Text, "fullscreen", "Toggle fullscreen", std::nullopt},
        std_item(Predefined::CloseWindow)}},
  };

  auto bar = lumvane::build_menu(app);
  ASSERT_TRUE(bar.ok()) << bar.error();
  ASSERT_EQ(bar->menus.size(), expected.size());
  for (size_t m = 0; m < expected.size(); ++m) {
    const auto& menu = bar->menus[m];
    EXPECT_EQ(menu.text, expected[m].first);
    ASSERT_EQ(menu.items.size(), expected[m].second.size()) << menu.text;
    for (size_t i = 0; i < menu.items.size(); ++i) {
      const auto& got = menu.items[i];
      const auto& want = expected[m].second[i];
      SCOPED_TRACE(menu.text + " item " + std::to_string(i));
      EXPECT_EQ(got.kind, want.kind);
      if (want.kind == K::Predefined) {
        EXPECT_EQ(got.predefined, want.predefined);
      }
      if (want.kind == K::Text) {
        EXPECT_EQ(got.id, want.id);
        EXPECT_EQ(got.text, want.text);
        EXPECT_EQ(got.accelerator, want.accelerator);
        EXPECT_TRUE(got.enabled);
      }
    }
  }
  // The shell accepts it as it is.
  EXPECT_TRUE(app.set_menu(std::move(*bar)).ok());
}

TEST_F(Menu, ActsOnTheFocusedWindowFirst) {
  auto m = main();
  auto other = app.add_window("other", kLauncher);
  other->focused = true;
  app.menu_event("back");
  EXPECT_EQ(other->webview_->evaluated, std::vector<std::string>{"window.history.back()"});
  EXPECT_TRUE(m->webview_->evaluated.empty());
}

TEST_F(Menu, FallsBackToMainWhenNothingHasTheFocus) {
  auto other = app.add_window("other", kLauncher);
  other->failing.insert("is_focused");  // unreadable counts as not focused
  auto m = main();
  m->minimized = true;
  app.menu_event("forward");
  EXPECT_EQ(m->webview_->evaluated, std::vector<std::string>{"window.history.forward()"});
  expect_untouched(*other);
}

TEST_F(Menu, WithoutAnyTargetTheEventIsDropped) {
  auto other = app.add_window("other", kLauncher);
  app.menu_event("print");
  expect_untouched(*other);
}

TEST_F(Menu, PageScriptsAndPrint) {
  struct Case {
    std::string id;
    std::vector<std::string> scripts;
    int prints;
  };
  for (const auto& c : std::vector<Case>{
           {"back", {"window.history.back()"}, 0},
           {"forward", {"window.history.forward()"}, 0},
           {"redo-typing", {"document.execCommand('redo')"}, 0},
           {"undo-typing", {"document.execCommand('undo')"}, 0},
           {"print", {}, 1},
       }) {
    for (const std::string& page : {kLauncher, kWorkspace}) {
      FakeApp fresh(lumvane::make_builder(), test::app_context());
      auto m = fresh.add_window("main", page);
      fresh.menu_event(c.id);
      EXPECT_EQ(m->webview_->evaluated, c.scripts) << c.id << " on " << page;
      EXPECT_EQ(m->webview_->prints, c.prints) << c.id << " on " << page;
    }
  }
}

TEST_F(Menu, ReloadOfALocalPageHappensAtOnce) {
  for (const std::string& page :
       std::vector<std::string>{kLauncher, "http://" + std::string(build_config::kAppHost) + "/app",
                                "https://example.org/"}) {
    FakeApp fresh(lumvane::make_builder(), test::app_context());
    auto m = fresh.add_window("main", page);
    fresh.menu_event("reload");
    EXPECT_EQ(m->webview_->evaluated, std::vector<std::string>{lumvane::kReloadScript}) << page;
  }
}

TEST_F(Menu, ReloadOfTheWorkspaceWaitsForThePage) {
  auto m = main(kWorkspace);
  app.menu_event("reload");
  ASSERT_EQ(m->webview_->evaluated.size(), 1u);
  EXPECT_NE(m->webview_->evaluated[0], lumvane::kReloadScript);
  EXPECT_EQ(app.state<lumvane::NativeLeave>().sequence.load(), 1u);
}

// The web view's own context menu in the main window: its history and reload
// items do what the menu's do, the reload through the leave handshake.
TEST_F(Menu, TheContextMenusBackForwardAndReloadAreTheMenus) {
  ASSERT_TRUE(app.start().ok());
  auto& view = *app.window("main")->webview_;
  ASSERT_TRUE(app.page_navigates(view, kWorkspace));
  using webview::ContextItem;
  for (auto item : {ContextItem::Back, ContextItem::Forward, ContextItem::Reload})
    EXPECT_TRUE(app.choose_context_item(view, item));
  ASSERT_EQ(view.evaluated.size(), 3u);
  EXPECT_EQ(view.evaluated[0], "window.history.back()");
  EXPECT_EQ(view.evaluated[1], "window.history.forward()");
  EXPECT_NE(view.evaluated[2], lumvane::kReloadScript);
  EXPECT_EQ(app.state<lumvane::NativeLeave>().sequence.load(), 1u);
  EXPECT_TRUE(view.engine_actions.empty());
  // Stopping a load skips no policy: the engine's own.
  EXPECT_TRUE(app.choose_context_item(view, ContextItem::Stop));
  EXPECT_EQ(view.engine_actions, std::vector<std::string>{"stop"});
}

TEST_F(Menu, OpenInBrowserHandsOverOnlyWorkspaceAddresses) {
  const std::string host(build_config::kAppHost);
  struct Case {
    std::optional<std::string> page;
    std::vector<std::string> opened;
  };
  for (const auto& c : std::vector<Case>{
           {"https://" + host + "/app/doc?id=7#part", {"https://" + host + "/app/doc?id=7#part"}},
           {"https://" + host + ":443/app", {"https://" + host + "/app"}},
           {kLauncher, {}},
           {"https://user@" + host + "/app", {}},
           {"https://:secret@" + host + "/app", {}},
           {"http://" + host + "/app", {}},
           {"https://example.org/", {}},
           {std::nullopt, {}},
           {"not a url", {}},
       }) {
    FakeApp fresh(lumvane::make_builder(), test::app_context());
    fresh.add_window("main", c.page);
    fresh.menu_event("browser");
    EXPECT_EQ(fresh.opened, c.opened) << c.page.value_or("(unreadable)");
  }
}

TEST_F(Menu, ToggleFullscreenTwiceReturnsToTheStart) {
  auto m = main();
  app.menu_event("fullscreen");
  EXPECT_TRUE(m->fullscreen);
  app.menu_event("fullscreen");
  EXPECT_FALSE(m->fullscreen);
}

TEST_F(Menu, UnreadableFullscreenChangesNothing) {
  auto m = main();
  m->failing.insert("is_fullscreen");
  app.menu_event("fullscreen");
  EXPECT_TRUE(m->calls.empty());
}

TEST_F(Menu, FailuresAreDropped) {
  auto m = main(kWorkspace);
  m->webview_->failing = {"eval", "print"};
  m->failing.insert("set_fullscreen");
  app.fail_open = true;
  for (const char* id : {"back", "forward", "print", "browser", "fullscreen", "undo-typing"})
    app.menu_event(id);
  EXPECT_FALSE(m->fullscreen);
  EXPECT_TRUE(app.opened.empty());
}

TEST_F(Menu, OtherIdsDoNothing) {
  auto m = main(kWorkspace);
  for (const char* id : {"", "Back", "back ", "reload2", "RELOAD", "fullscreen\n", "undo", "redo",
                         "copy", "quit", "browser2"})
    app.menu_event(id);
  expect_untouched(*m);
  EXPECT_EQ(app.state<lumvane::NativeLeave>().sequence.load(), 0u);
}

}  // namespace
