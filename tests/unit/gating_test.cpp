/*
 * Tests that closing the "main" window or exiting the app is held back while that window shows the
 * workspace over https. handle_window_event and handle_run_event prevent the event and evaluate a
 * leave request carrying a nonce in the page. The page's native_leave_complete answer with that
 * nonce then closes the window or exits once. NativeLeave is the shared state: it issues and
 * checks nonces, and it holds close_approved and exit_approved, one-shot flags that let the next
 * matching event through and are used up by it. Other pages, windows and events pass unchanged.
 */
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_config.h"
#include "platform/webview/fake/fake.h"
#include "src/lifecycle/leave.h"
#include "src/shell/shell.h"

namespace lumvane {
namespace {

using webview::RunEvent;
using webview::WindowEvent;
using webview::fake::FakeApp;
using webview::fake::FakeWindow;

const std::string kWorkspace = "https://" + std::string(build_config::kAppHost) + "/app";
// A launcher page outside the workspace, so closing it is not gated.
constexpr const char* kLauncher = "lumvane://localhost/index.html";

// Only the window-event handler is registered here; the run-event handler is set on the app by
// Gated.
webview::Builder gated_builder(std::shared_ptr<NativeLeave> leave) {
  webview::Builder builder;
  builder.manage(std::move(leave));
  builder.on_window_event(handle_window_event);
  return builder;
}

// An application with the gating handlers and one main window.
struct Gated {
  // Declared before app, so it exists when app's initializer passes it to gated_builder; the test
  // reads its flags directly.
  std::shared_ptr<NativeLeave> leave = std::make_shared<NativeLeave>();
  FakeApp app{gated_builder(leave), webview::Context{}};
  std::shared_ptr<FakeWindow> main;

  // With no url, no main window is added, for the cases that need its absence.
  explicit Gated(std::optional<std::string> url = kWorkspace) {
    app.set_run_handler(handle_run_event);
    if (url) main = app.add_window("main", std::move(url));
  }

  std::vector<std::string>& scripts() { return main->webview_->evaluated; }

  // The nonce that the page received in the last leave request.
  std::string last_nonce() {
    // Matches a nonce of the form digits-digits inside the last evaluated script; returns an empty
    // nonce when there is no script or no match.
    std::smatch match;
    static const std::regex kNonce(R"re(nonce: "([0-9]+-[0-9]+)")re");
    EXPECT_FALSE(scripts().empty());
    if (scripts().empty() || !std::regex_search(scripts().back(), match, kNonce)) return {};
    return match[1];
  }

  // The page calls native_leave_complete; the command runs as a task.
  std::shared_ptr<base::Result<void>> complete(const std::string& nonce) {
    // The command runs as a spawned task, as the page's call would, and only when pump runs it.
    // The result is shared so the task can write it and the test read it afterwards.
    auto answer = std::make_shared<base::Result<void>>();
    auto webview = main->webview_;
    app.spawn([answer, webview, nonce] { *answer = native_leave_complete(*webview, nonce); });
    app.pump();
    return answer;
  }
};

TEST(GatingTest, WorkspaceCloseWaitsForThePageThenPassesOnce) {
  Gated g;
  // The close is prevented and exactly one leave request is sent. Completing it destroys the
  // window and exits with 0, with no second request, one close call, and both approvals used up.
  EXPECT_FALSE(g.app.user_close(*g.main));
  EXPECT_FALSE(g.main->destroyed);
  ASSERT_EQ(g.scripts().size(), 1u);
  EXPECT_FALSE(g.app.exit_status.has_value());

  auto answer = g.complete(g.last_nonce());
  EXPECT_TRUE(answer->ok());
  EXPECT_TRUE(g.main->destroyed);
  EXPECT_EQ(g.app.exit_status, 0);
  EXPECT_EQ(g.scripts().size(), 1u) << "no second leave request";
  EXPECT_EQ(g.main->close_calls, 1);
  EXPECT_FALSE(g.leave->close_approved.load());
  EXPECT_FALSE(g.leave->exit_approved.load());
}

TEST(GatingTest, PagesOutsideTheWorkspaceCloseAtOnce) {
  const std::string host(build_config::kAppHost);
  for (const std::string& url :
       {std::string(kLauncher), "http://" + host + "/app", "https://user@" + host + "/app"}) {
    SCOPED_TRACE(url);
    // A non-workspace close passes at once; the exit follows only after pump, because the loop
    // raises it after the close returns.
    Gated g(url);
    EXPECT_TRUE(g.app.user_close(*g.main));
    EXPECT_TRUE(g.main->destroyed);
    // The last window's exit request comes from the loop, after the close
    // has unwound, and finds no main window to ask.
    EXPECT_FALSE(g.app.exit_status.has_value());
    g.app.pump();
    EXPECT_EQ(g.app.exit_status, 0);
    EXPECT_TRUE(g.scripts().empty());
  }
}

TEST(GatingTest, ExitRequestAsksThePageForQuit) {
  Gated g;
  EXPECT_FALSE(g.app.raise_exit_request(std::nullopt));
  ASSERT_EQ(g.scripts().size(), 1u);
  // A consume for a different workspace address is refused without using up the nonce: the same
  // nonce still completes the exit afterwards.
  EXPECT_EQ(g.leave->consume(g.last_nonce(), "https://elsewhere.example/").error(),
            "The workspace changed. Request the action again.");

  auto answer = g.complete(g.last_nonce());
  EXPECT_TRUE(answer->ok());
  // The exit runs with code 0 while the window stays open.
  EXPECT_EQ(g.app.exit_requests, std::vector<int>{0});
  EXPECT_EQ(g.app.exit_status, 0);
  EXPECT_FALSE(g.main->destroyed);
  EXPECT_EQ(g.scripts().size(), 1u);
  EXPECT_FALSE(g.leave->close_approved.load());
  EXPECT_FALSE(g.leave->exit_approved.load());
}

TEST(GatingTest, UnansweredRequestsAreReplaced) {
  Gated g;
  EXPECT_FALSE(g.app.user_close(*g.main));
  const std::string first = g.last_nonce();
  EXPECT_FALSE(g.app.user_close(*g.main));
  const std::string second = g.last_nonce();
  // A second close sends a new nonce; the earlier, unanswered one is then refused and leaves the
  // window open.
  EXPECT_NE(first, second);

  auto stale = g.complete(first);
  ASSERT_FALSE(stale->ok());
  EXPECT_EQ(stale->error(), "The workspace changed. Request the action again.");
  EXPECT_FALSE(g.main->destroyed);

  EXPECT_TRUE(g.complete(second)->ok());
  EXPECT_TRUE(g.main->destroyed);
  EXPECT_EQ(g.app.exit_status, 0);
}

TEST(GatingTest, FailedCloseLeavesTheNextCloseAsking) {
  Gated g;
  EXPECT_FALSE(g.app.user_close(*g.main));
  // The close itself fails, so the completion fails. The approval does not linger: the next close
  // sends a second leave request instead of passing.
  g.main->failing.insert("close");
  EXPECT_FALSE(g.complete(g.last_nonce())->ok());
  g.main->failing.clear();

  EXPECT_FALSE(g.app.user_close(*g.main));
  EXPECT_EQ(g.scripts().size(), 2u);
  EXPECT_FALSE(g.main->destroyed);
}

TEST(GatingTest, WaitingExitApprovalPassesAndIsUsedUp) {
  Gated g;
  // An approval already waiting lets the exit through with its own code 7 and is cleared, with
  // nothing sent to the page.
  g.leave->exit_approved = true;
  EXPECT_TRUE(g.app.raise_exit_request(7));
  EXPECT_EQ(g.app.exit_status, 7);
  EXPECT_FALSE(g.leave->exit_approved.load());
  EXPECT_TRUE(g.scripts().empty());
}

TEST(GatingTest, ExitApprovalIsUsedUpWithoutMainWindow) {
  // The run-event handler takes the approval before it looks for the window.
  Gated g(std::nullopt);
  g.leave->exit_approved = true;
  RunEvent event{RunEvent::Kind::ExitRequested, std::nullopt};
  handle_run_event(g.app, event);
  EXPECT_FALSE(event.exit_prevented);
  EXPECT_FALSE(g.leave->exit_approved.load());
}

// With no window labelled "main", the exit passes and a workspace window under another label is
// not asked.
TEST(GatingTest, ExitWithoutMainWindowPasses) {
  Gated g(std::nullopt);
  auto other = g.app.add_window("other", kWorkspace);
  EXPECT_TRUE(g.app.raise_exit_request(std::nullopt));
  EXPECT_TRUE(other->webview_->evaluated.empty());
}

TEST(GatingTest, OtherRunEventsAreIgnored) {
  Gated g;
  g.leave->exit_approved = true;
  // Ready and Exit events are not exit requests: nothing is prevented and the waiting approval
  // survives.
  for (auto kind : {RunEvent::Kind::Ready, RunEvent::Kind::Exit}) {
    RunEvent event{kind, 0};
    handle_run_event(g.app, event);
    EXPECT_FALSE(event.exit_prevented);
  }
  EXPECT_TRUE(g.leave->exit_approved.load());
  EXPECT_TRUE(g.scripts().empty());
}

TEST(GatingTest, OtherWindowEventsChangeNothing) {
  Gated g;
  g.leave->close_approved = true;
  for (auto kind :
       {WindowEvent::Kind::Destroyed, WindowEvent::Kind::Moved, WindowEvent::Kind::Resized,
        WindowEvent::Kind::Focused, WindowEvent::Kind::ScaleFactorChanged,
        WindowEvent::Kind::ThemeChanged, WindowEvent::Kind::DragDrop}) {
    WindowEvent event{kind};
    handle_window_event(*g.main, event);
    EXPECT_FALSE(event.close_prevented);
  }
  EXPECT_TRUE(g.leave->close_approved.load());
  EXPECT_TRUE(g.scripts().empty());
}

TEST(GatingTest, CloseOfAnotherWindowIsNotGated) {
  Gated g;
  // Labels are compared exactly: "Main" is not "main", so its close passes ungated.
  auto other = g.app.add_window("Main", kWorkspace);
  EXPECT_TRUE(g.app.user_close(*other));
  EXPECT_TRUE(other->webview_->evaluated.empty());
  EXPECT_TRUE(g.scripts().empty());
}

TEST(GatingTest, CloseApprovalWaitsWhileNoMainWebViewExists) {
  Gated g(std::nullopt);
  g.leave->close_approved = true;
  // With no main web view, the close passes without taking the approval, which stays set.
  FakeWindow plain(g.app, "main");  // labelled "main" but no web-view window of the shell
  WindowEvent event{WindowEvent::Kind::CloseRequested};
  handle_window_event(plain, event);
  EXPECT_FALSE(event.close_prevented);
  EXPECT_TRUE(g.leave->close_approved.load());
}

TEST(GatingTest, CloseApprovalPassesOneCloseOnly) {
  Gated g;
  g.leave->close_approved = true;
  WindowEvent first{WindowEvent::Kind::CloseRequested};
  handle_window_event(*g.main, first);
  EXPECT_FALSE(first.close_prevented);
  WindowEvent second{WindowEvent::Kind::CloseRequested};
  handle_window_event(*g.main, second);
  // One approval passes one close; the second close is prevented and sends the one leave request.
  EXPECT_TRUE(second.close_prevented);
  EXPECT_EQ(g.scripts().size(), 1u);
}

}  // namespace
}  // namespace lumvane
