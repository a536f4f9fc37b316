// The one close-and-exit flow that every backend runs, here through the
// in-memory backend; tests/engine runs the same sequences on GTK.
#include "platform/webview/app_core.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/webview/fake/fake.h"

namespace webview {
namespace {

using fake::FakeApp;
using fake::FakeWindow;

// Records run and window events as a plugin sees them, and prevents the
// next few closes or exits when asked to.
struct Recorder {
  // Each entry is "window:<kind>:<label>" or "run:<kind>:<code>", and the tests compare the whole
  // vector, so the order of events is part of what they check.
  std::vector<std::string> events;
  // Counts down: each CloseRequested seen while it is above zero is prevented and lowers it by
  // one, so 1 prevents only the first close.
  int prevent_closes = 0;
  // Works like prevent_closes, but for ExitRequested.
  int prevent_exits = 0;
  // What a handler of Destroyed finds under the window's label.
  bool found_while_destroyed = false;
};

// Returns a Builder with one plugin named "recorder"; both hooks hold their own copy of the
// shared_ptr, so the Recorder stays alive as long as either the plugin or the test still refers to
// it.
Builder recording_builder(std::shared_ptr<Recorder> r) {
  Plugin plugin;
  plugin.name = "recorder";
  plugin.on_window_event = [r](Window& window, WindowEvent& event) {
    using Kind = WindowEvent::Kind;
    // Only CloseRequested and Destroyed are recorded; any other window event kind passes through
    // unrecorded.
    if (event.kind == Kind::CloseRequested) {
      r->events.push_back("window:CloseRequested:" + window.label());
      // The close is recorded before it is prevented, so a prevented close still appears in
      // events.
      if (r->prevent_closes > 0) {
        --r->prevent_closes;
        event.prevent_close();
      }
    } else if (event.kind == Kind::Destroyed) {
      r->events.push_back("window:Destroyed:" + window.label());
      // Looks the window up through its app by its own label from inside the Destroyed hook; the
      // first test expects it to be found here and gone right after.
      r->found_while_destroyed = window.app().get_webview_window(window.label()) != nullptr;
    }
  };
  plugin.on_run_event = [r](App&, RunEvent& event) {
    // The code is optional; a request raised by the last window closing carries none, so it prints
    // as "run:ExitRequested:none".
    std::string code = event.code ? std::to_string(*event.code) : "none";
    switch (event.kind) {
      case RunEvent::Kind::Ready:
        r->events.push_back("run:Ready");
        break;
      case RunEvent::Kind::ExitRequested:
        r->events.push_back("run:ExitRequested:" + code);
        if (r->prevent_exits > 0) {
          --r->prevent_exits;
          event.prevent_exit();
        }
        break;
      case RunEvent::Kind::Exit:
        r->events.push_back("run:Exit:" + code);
        break;
    }
  };
  Builder builder;
  builder.plugin(std::move(plugin));
  return builder;
}

// Members are initialised in declaration order, so r exists before app is built from
// recording_builder(r).
struct Flow {
  std::shared_ptr<Recorder> r = std::make_shared<Recorder>();
  FakeApp app{recording_builder(r), Context{}};
  using Events = std::vector<std::string>;
};

// user_close runs CloseRequested and Destroyed synchronously, while the exit request that follows
// the last window only runs once the loop is pumped.
TEST(AppCoreFlow, LastWindowRaisesTheExitRequestOnlyAfterItsDestructionUnwound) {
  Flow f;
  auto main = f.app.add_window("main", "lumvane://localhost/index.html");
  EXPECT_TRUE(f.app.user_close(*main));
  EXPECT_TRUE(main->destroyed);
  EXPECT_TRUE(f.r->found_while_destroyed) << "reported while it can still be looked up";
  EXPECT_EQ(f.app.get_webview_window("main"), nullptr);
  EXPECT_EQ(f.r->events, (Flow::Events{"window:CloseRequested:main", "window:Destroyed:main"}));
  EXPECT_FALSE(f.app.exit_status.has_value()) << "the exit request waits for the loop";

  // Pumping runs the queued exit request; with no prevention it goes on to Exit with status 0.
  f.app.pump();
  EXPECT_EQ(f.r->events, (Flow::Events{"window:CloseRequested:main", "window:Destroyed:main",
                                       "run:ExitRequested:none", "run:Exit:0"}));
  EXPECT_EQ(f.app.exit_status, 0);
}

// One window remains after the close, so no exit request is queued even after pumping.
TEST(AppCoreFlow, ClosingAWindowThatIsNotTheLastRaisesNoExitRequest) {
  Flow f;
  auto main = f.app.add_window("main", std::nullopt);
  auto other = f.app.add_window("other", std::nullopt);
  EXPECT_TRUE(f.app.user_close(*other));
  f.app.pump();
  EXPECT_EQ(f.r->events, (Flow::Events{"window:CloseRequested:other", "window:Destroyed:other"}));
  EXPECT_FALSE(f.app.exit_status.has_value());
  EXPECT_EQ(f.app.webview_windows().size(), 1u);
}

// close() only queues the request: both calls succeed and nothing is recorded until pump. The
// first CloseRequested is prevented, so the window survives it; the second destroys it, and as the
// last window it leads on to the exit.
TEST(AppCoreFlow, CloseIsRaisedFromTheLoopAndAPreventedOneIsDropped) {
  Flow f;
  f.r->prevent_closes = 1;
  auto main = f.app.add_window("main", std::nullopt);
  ASSERT_TRUE(main->close().ok());
  ASSERT_TRUE(main->close().ok());
  EXPECT_TRUE(f.r->events.empty()) << "nothing happens inside the caller";

  f.app.pump();
  EXPECT_EQ(f.r->events,
            (Flow::Events{"window:CloseRequested:main", "window:CloseRequested:main",
                          "window:Destroyed:main", "run:ExitRequested:none", "run:Exit:0"}));
  // A window that has gone cannot be closed again.
  auto again = main->close();
  // Once the window is destroyed, close() reports AppCore::kWindowClosed instead of queueing.
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), AppCore::kWindowClosed);
}

// Both requests are queued; the one with 5 is prevented, so the one with 6 decides both the Exit
// event and exit_status.
TEST(AppCoreFlow, APreventedExitKeepsTheRunGoingAndTheNextOneCarriesItsStatus) {
  Flow f;
  f.r->prevent_exits = 1;
  f.app.request_exit(5);
  f.app.request_exit(6);
  EXPECT_TRUE(f.r->events.empty());
  f.app.pump();
  EXPECT_EQ(f.r->events,
            (Flow::Events{"run:ExitRequested:5", "run:ExitRequested:6", "run:Exit:6"}));
  EXPECT_EQ(f.app.exit_status, 6);
}

// terminate raises Exit at once, skipping ExitRequested and any close events for the open window.
TEST(AppCoreFlow, TerminateEndsWithoutAnExitRequestAndNothingRunsAfter) {
  Flow f;
  auto main = f.app.add_window("main", std::nullopt);
  f.app.terminate();
  EXPECT_EQ(f.r->events, (Flow::Events{"run:Exit:0"}));
  EXPECT_EQ(f.app.exit_status, 0);

  // The loop has ended: closes and exit requests reach nobody.
  EXPECT_FALSE(main->close().ok());
  // After termination, requests are accepted but record nothing: raise_exit_request still answers
  // true, user_close answers false, and pumping adds no event.
  f.app.request_exit(3);
  EXPECT_TRUE(f.app.raise_exit_request(4));
  EXPECT_FALSE(f.app.user_close(*main));
  f.app.pump();
  EXPECT_EQ(f.r->events, (Flow::Events{"run:Exit:0"}));
  EXPECT_EQ(f.app.exit_status, 0);
}

// start builds every configured window whose create flag is left at its default and skips those
// with create set to false, then runs the setup step, then raises Ready.
TEST(AppCoreFlow, ReadyBuildsTheTemplatesMarkedForCreationThenRunsTheSetUpStep) {
  auto r = std::make_shared<Recorder>();
  Context context;
  WindowConfig made, left;
  made.label = "made";
  left.label = "left";
  left.create = false;
  context.config.windows = {made, left};
  Builder builder = recording_builder(r);
  // Fails unless "made" already exists, so start() succeeding shows the windows are built before
  // the setup step runs.
  builder.setup([](App& app) -> Result<void> {
    if (!app.get_webview_window("made")) return base::err("no window yet");
    return base::ok();
  });
  FakeApp app(std::move(builder), std::move(context));
  ASSERT_TRUE(app.start().ok());
  EXPECT_NE(app.window("made"), nullptr);
  EXPECT_EQ(app.window("left"), nullptr);
  EXPECT_EQ(r->events, (Flow::Events{"run:Ready"}));
}

// The setup step's error comes back prefixed with "Failed to setup app: ", and Ready is never
// raised.
TEST(AppCoreFlow, AFailingSetUpStepStopsBeforeReady) {
  auto r = std::make_shared<Recorder>();
  Builder builder = recording_builder(r);
  builder.setup([](App&) -> Result<void> { return base::err("no menu"); });
  FakeApp app(std::move(builder), Context{});
  auto started = app.start();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "Failed to setup app: no menu");
  EXPECT_TRUE(r->events.empty());
}

// Plugin setups run in registration order; the first failure stops start with "plugin <name>
// failed to set up: <message>", so neither "after" nor the app's own setup step runs, as the
// latter's error would otherwise be reported.
TEST(AppCoreStart, PluginsSetUpInOrderUntilOneFails) {
  std::vector<std::string> ran;
  Builder builder;
  for (const char* name : {"first", "failing", "after"}) {
    Plugin plugin;
    plugin.name = name;
    // ran is captured by reference and outlives app.start(); name points at a string literal, so
    // it stays valid.
    plugin.setup = [&ran, name](App&) -> Result<void> {
      ran.push_back(name);
      if (std::string_view(name) == "failing") return base::err("no folder");
      return base::ok();
    };
    builder.plugin(std::move(plugin));
  }
  builder.setup([](App&) -> Result<void> { return base::err("the set-up step ran"); });
  FakeApp app(std::move(builder), Context{});
  auto started = app.start();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "plugin failing failed to set up: no folder");
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "failing"}));
}

// Both backends read a window's or a navigation's address the same way.
TEST(AppCoreStart, AddressesThatDoNotParseAreFrontEndPaths) {
  // absolute_url resolves relative paths, leading slashes collapsed, against
  // "<local_scheme>://localhost/", with the empty string giving the root; an address that already
  // parses as absolute is returned unchanged.
  Context context;
  context.config.local_scheme = "lumvane";
  FakeApp app(std::move(context));
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "lumvane://localhost/index.html"},
      {"/sub/page.html", "lumvane://localhost/sub/page.html"},
      {"//index.html", "lumvane://localhost/index.html"},
      {"", "lumvane://localhost/"},
      {"https://app.example/app", "https://app.example/app"},
      {"about:blank", "about:blank"},
      {"lumvane://localhost/x.html", "lumvane://localhost/x.html"},
  };
  for (auto [url, absolute] : cases) EXPECT_EQ(app.absolute_url(url), absolute) << url;
}

}  // namespace
}  // namespace webview
