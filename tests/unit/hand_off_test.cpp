// Hand-offs to the desktop's default handler without a user action: one until
// the user next acts, the rest dropped and counted.
#include "platform/webview/hand_off_gate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_config.h"
#include "platform/webview/fake/fake.h"
#include "src/shell/shell.h"
#include "tests/unit/support/app_context.h"

namespace {

using webview::HandOffGate;
using webview::fake::FakeApp;

TEST(HandOffGate, OneUntilTheUserActsTheRestDroppedAndCounted) {
  std::vector<std::string> lines;
  HandOffGate gate([&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  });
  // (user acts before, hand-offs, how many go)
  const struct {
    bool acted;
    int tries;
    int go;
  } rounds[] = {{false, 3, 1}, {true, 1, 1}, {false, 2, 0}, {true, 4, 1}, {true, 0, 0}};
  uint64_t dropped = 0;
  for (const auto& round : rounds) {
    if (round.acted) gate.user_acted();
    int went = 0;
    for (int i = 0; i < round.tries; ++i) went += gate.admit();
    EXPECT_EQ(went, round.go);
    dropped += round.tries - round.go;
  }
  EXPECT_EQ(gate.dropped(), dropped);
  // Bounded: far fewer lines than drops, each the one line about them.
  ASSERT_FALSE(lines.empty());
  EXPECT_LT(lines.size(), dropped);
  for (const auto& line : lines) EXPECT_EQ(line.rfind(HandOffGate::kDroppedLine, 0), 0u) << line;
}

// A workspace page that floods the desktop with addresses, by script and by
// frames, starts one program; the user's next click, key or menu item frees
// one more.
TEST(HandOffGate, APageFloodReachesTheDesktopOnce) {
  FakeApp app(lumvane::make_builder(), test::app_context());
  ASSERT_TRUE(app.start().ok());
  auto& main = *app.window("main")->webview_;
  const std::string workspace = "https://" + std::string(build_config::kAppHost) + "/app";
  ASSERT_TRUE(app.page_navigates(main, workspace));

  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(app.open_window(main, "https://example.org/open/" + std::to_string(i)), nullptr);
    EXPECT_FALSE(app.page_navigates(main, "https://example.org/frame/" + std::to_string(i)));
  }
  EXPECT_EQ(app.opened, std::vector<std::string>{"https://example.org/open/0"});
  EXPECT_EQ(app.hand_offs_dropped(), 399u);
  EXPECT_EQ(main.current_url, workspace);

  app.user_acted();
  EXPECT_FALSE(app.page_navigates(main, "mailto:team@example.org"));
  EXPECT_FALSE(app.page_navigates(main, "https://example.org/again"));
  // Open in browser is the user's own choice, whatever the page did before.
  app.menu_event("browser");
  EXPECT_EQ(app.opened, (std::vector<std::string>{"https://example.org/open/0",
                                                  "mailto:team@example.org", workspace}));
  EXPECT_EQ(app.hand_offs_dropped(), 400u);
}

TEST(HandOffGate, ADroppedLinkIsAFailedCommand) {
  FakeApp app(lumvane::make_builder(), test::app_context());
  auto main = app.add_window("main", "https://" + std::string(build_config::kAppHost) + "/app");
  ASSERT_TRUE(lumvane::open_external(*main->webview(), "https://example.org/first").ok());
  auto second = lumvane::open_external(*main->webview(), "https://example.org/second");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "The link could not be opened. Try again.");
  EXPECT_EQ(app.opened, std::vector<std::string>{"https://example.org/first"});
}

}  // namespace
