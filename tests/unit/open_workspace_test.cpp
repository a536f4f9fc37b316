// The launcher's hand-over, with the network scripted through the probe seam.
#include "src/shell/open_workspace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "build_config.h"
#include "platform/webview/fake/fake.h"
#include "platform/webview/runtime.h"
#include "src/lifecycle/leave.h"
#include "src/shell/shell.h"
#include "tests/unit/support/app_context.h"
#include "tests/unit/support/permissions.h"

namespace {

using webview::fake::FakeApp;
using webview::fake::FakeWindow;

const std::string kHost(build_config::kAppHost);
const std::string kAppUrl = "https://" + kHost + "/app";
// A launcher page on the custom local scheme, the form the tests treat as allowed to ask for the
// workspace.
const std::string kLauncher = "lumvane://localhost/index.html";

// Script shared by the fixture and the probe seam: what the factory and each probe answer, and a
// record of what they were asked. The fixture owns it, and g_network points at it only between
// SetUp and TearDown.
struct Network {
  // When set, the factory fails before any probe exists, so no request can be recorded for that
  // run.
  bool build_fails = false;
  // What every probe returns: a status code or an error. The default of 200 makes a run succeed.
  base::Result<int> answer = 200;
  // Counts factory calls, so a test can tell that each run built a client of its own (two runs
  // give 2) or that none was built (refused pages leave 0).
  int builds = 0;
  std::vector<std::string> requests;
  // Options from the latest factory call, kept to check the timeout, the redirect limit and that
  // no CA file is set.
  http::ProbeOptions options;
  // Runs inside the probe after the URL is recorded, so a test can change the web view while the
  // request is under way.
  std::function<void()> while_probing;
};
// Global because the factory is a plain function pointer with no room for captured state.
Network* g_network = nullptr;

class ScriptedProbe : public lumvane::WorkspaceProbe {
 public:
  base::Result<int> get_status(const std::string& url) override {
    g_network->requests.push_back(url);
    // The hook runs between recording the URL and answering, the moment a real request would be
    // out on the network.
    if (g_network->while_probing) g_network->while_probing();
    return g_network->answer;
  }
};

// Stands in for the real client factory; it counts the call and records the options even when told
// to fail.
base::Result<std::unique_ptr<lumvane::WorkspaceProbe>> scripted(const http::ProbeOptions& options) {
  ++g_network->builds;
  g_network->options = options;
  if (g_network->build_fails) return base::err("no client");
  // The explicit conversion makes the Result hold a pointer to the base class, which is what the
  // seam's return type names.
  return std::unique_ptr<lumvane::WorkspaceProbe>(std::make_unique<ScriptedProbe>());
}

class OpenWorkspace : public ::testing::Test {
 protected:
  void SetUp() override {
    // g_network is set before the factory is installed, because the factory dereferences it on
    // every call.
    g_network = &network_;
    // The factory this replaces is kept both to restore it and to check that the real client is
    // the default.
    previous_ = lumvane::set_probe_factory(scripted);
  }
  void TearDown() override {
    // The factory is restored first, so that no later test reaches scripted through a dangling
    // g_network.
    lumvane::set_probe_factory(previous_);
    g_network = nullptr;
  }

  // The whole command, its blocking part included; "" for success.
  std::string run(const std::shared_ptr<FakeWindow>& window) {
    // Left empty if the callback is never called, which run reports as "no answer".
    std::optional<base::Result<void>> result;
    lumvane::open_workspace(window->webview(),
                            [&](base::Result<void> opened) { result = std::move(opened); });
    // Pumping runs the queued work, the blocking probe included, so the callback has fired by the
    // time pump returns. The cast holds because every window here comes from a FakeApp.
    static_cast<FakeApp&>(window->app()).pump();
    if (!result) return "no answer";
    return result->ok() ? "" : result->error();
  }

  Network network_;
  lumvane::ProbeFactory previous_ = nullptr;
  FakeApp app_;
};

// set_probe_factory returns the factory it replaced, so the one SetUp displaced is what the
// command uses when nothing is installed.
TEST_F(OpenWorkspace, TheRealClientIsTheDefault) { EXPECT_EQ(previous_, &lumvane::http_probe); }

TEST_F(OpenWorkspace, ProbesTheAppUrlOnceWithAFreshClientAndNavigatesThere) {
  auto main = app_.add_window("main", kLauncher);
  EXPECT_EQ(run(main), "");
  EXPECT_EQ(network_.requests, std::vector<std::string>{kAppUrl});
  EXPECT_EQ(main->webview_->navigations, std::vector<std::string>{kAppUrl});
  EXPECT_EQ(network_.options.timeout, std::chrono::seconds(15));
  EXPECT_EQ(network_.options.max_redirects, 3);
  EXPECT_FALSE(network_.options.ca_file.has_value());

  // Setting the address back to the launcher lets the second run pass the page check. A build
  // count of 2 then shows that the client is not kept between runs.
  main->webview_->current_url = kLauncher;
  EXPECT_EQ(run(main), "");
  EXPECT_EQ(network_.builds, 2);
}

// Each case gets its own FakeApp, so windows and navigations do not carry over. The custom scheme
// passes with any port, path, query or fragment, and so does the http subdomain form with any port
// and any case of the host.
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

// These pin the edges. The custom scheme passes only with a lower-case localhost host, and the
// subdomain form only over http. Bare localhost, file URLs and the workspace itself are refused.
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
  // No client was built for any refused page, so the page check comes before the factory.
  EXPECT_EQ(network_.builds, 0);
}

// A missing address (the empty optional) and one that cannot be parsed ("::") share a message that
// differs from the refusal of a readable foreign page.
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
  // Every status outside 500 through 599 navigates, including redirects, client errors and 600.
  // The second loop pins both ends of that range.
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
  // A probe error becomes the generic connection message; the probe's own text is not passed on.
  network_.answer = base::err("Timeout was reached");
  EXPECT_EQ(run(main), "Lumvane could not connect. Check your internet connection and try again.");

  // With the factory failing, no probe is made, so the request list stays empty. The run gets a
  // message of its own, and the web view never navigates.
  network_.build_fails = true;
  network_.requests.clear();
  EXPECT_EQ(run(main), "Lumvane could not prepare a connection.");
  EXPECT_TRUE(network_.requests.empty());
  EXPECT_TRUE(main->webview_->navigations.empty());
}

TEST_F(OpenWorkspace, ARefusedNavigationIsReported) {
  auto main = app_.add_window("main", kLauncher);
  // Marking navigate as failing makes the fake web view refuse it after a successful probe.
  main->webview_->failing.insert("navigate");
  EXPECT_EQ(run(main), "The workspace could not be opened. Try again.");
}

TEST_F(OpenWorkspace, TheAddressIsTestedOnceBeforeTheProbe) {
  auto main = app_.add_window("main", kLauncher);
  // The hook moves the web view to a foreign page during the probe, yet the run still navigates.
  // So the page is checked once, before probing, and not again afterwards.
  network_.while_probing = [&] { main->webview_->current_url = "https://example.org/"; };
  EXPECT_EQ(run(main), "");
  EXPECT_EQ(main->webview_->navigations, std::vector<std::string>{kAppUrl});
}

TEST_F(OpenWorkspace, RunsAsATaskOfTheCommandTable) {
  webview::Context context = test::app_context();
  // This build's table grants the command to window "main" alone.
  context.authority = test::allowing({"open_workspace"});
  // The app built by make_builder carries the command table, so the command runs the way a page's
  // invoke reaches it.
  FakeApp app(lumvane::make_builder(), std::move(context));
  auto main = app.add_window("main", kLauncher);
  // Each call navigates its own web view; three launchers keep them apart.
  auto second = app.add_window("second", kLauncher);
  auto third = app.add_window("third", kLauncher);

  auto plain = app.invoke(main->webview(), "open_workspace");
  // Extra arguments, and a raw byte body on the third call, are ignored: all three settle ok with
  // a null value.
  auto extras = app.invoke(second->webview(), "open_workspace",
                           {{"window", "other"}, {"state", 1}, {"url", "https://example.org/"}});
  auto bytes = app.invoke_bytes(third->webview(), "open_workspace", {1, 2, 3});
  // Not settled before pumping, so the answer comes from a queued task and not from invoke itself.
  EXPECT_FALSE(plain->settled);
  app.pump();
  for (const auto& answer : {plain, extras, bytes}) {
    ASSERT_TRUE(answer->settled);
    EXPECT_TRUE(answer->ok) << answer->value;
    EXPECT_EQ(answer->value, nullptr);
  }
  // One request per call, because each call probes on its own.
  EXPECT_EQ(network_.requests.size(), 3u);
  for (const auto& window : {main, second, third})
    EXPECT_EQ(window->webview_->navigations, std::vector<std::string>{kAppUrl});

  // Through the table, a 503 comes back as a failed call whose value is the unavailable message.
  network_.answer = 503;
  main->webview_->current_url = kLauncher;
  auto failed = app.invoke(main->webview(), "open_workspace");
  app.pump();
  ASSERT_TRUE(failed->settled);
  EXPECT_FALSE(failed->ok);
  EXPECT_EQ(failed->value,
            "Lumvane is temporarily unavailable. Your saved work is safe. Try again shortly.");
}

// ------------------------------------------------- on the real run time

// The fake with the real run time's pools in place of its queue; the worker
// count is small so that a few held probes would take every worker.
class PooledApp : public FakeApp {
 public:
  PooledApp(webview::Builder builder, webview::Context context)
      : FakeApp(std::move(builder), std::move(context)) {}
  // Tasks go to a fixed pool of kWorkers threads, and blocking jobs go to a separate pool.
  void spawn(std::function<void()> task) override { workers_.post(std::move(task)); }
  void spawn_blocking(std::function<void()> job) override { blocking_.post(std::move(job)); }

  // Two workers, so the kWorkers + 2 held probes outnumber them.
  static constexpr size_t kWorkers = 2;

 private:
  webview::runtime::WorkerPool workers_{kWorkers};
  webview::runtime::BlockingPool blocking_;
};

// Probes that hang, as against a silent host, until the test lets them go.
struct HeldNetwork {
  // Guards waiting, released and answers; changed is notified after every change to them.
  std::mutex mutex;
  std::condition_variable changed;
  // Number of probes that are blocked right now.
  int waiting = 0;
  bool released = false;
  std::vector<std::pair<std::string, bool>> answers;  // (command, ok), in arrival order

  template <class Pred>
  bool wait_until(Pred pred) {
    // Only a bound on a hang: with the pools right everything here happens at once.
    std::unique_lock lock(mutex);
    // The predicate form re-checks after each wakeup and returns false on timeout. The caller
    // turns that into a failure message instead of hanging.
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return pred(); });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};
HeldNetwork* g_held = nullptr;

class HeldProbe : public lumvane::WorkspaceProbe {
 public:
  // Each probe counts itself in and wakes any waiter, then blocks until release. After that every
  // probe reports a timeout, so every open_workspace call fails.
  base::Result<int> get_status(const std::string&) override {
    std::unique_lock lock(g_held->mutex);
    ++g_held->waiting;
    g_held->changed.notify_all();
    g_held->changed.wait(lock, [] { return g_held->released; });
    return base::err("Timeout was reached");
  }
};

base::Result<std::unique_ptr<lumvane::WorkspaceProbe>> held(const http::ProbeOptions&) {
  return std::unique_ptr<lumvane::WorkspaceProbe>(std::make_unique<HeldProbe>());
}

TEST(OpenWorkspaceOnTheRunTime, HeldProbesLeaveTheWorkersToTheOtherCommands) {
  HeldNetwork network;
  g_held = &network;
  auto previous = lumvane::set_probe_factory(held);
  {
    PooledApp app(lumvane::make_builder(), test::app_context());
    auto call = [&](const std::shared_ptr<FakeWindow>& window, std::string command,
                    webview::Json args) {
      webview::Invoke invoke{command, webview::Payload{false, std::move(args), {}},
                             window->webview(),
                             webview::Responder([&network, command](bool ok, webview::Json) {
                               std::lock_guard lock(network.mutex);
                               network.answers.emplace_back(command, ok);
                               network.changed.notify_all();
                             })};
      // dispatch_command returns true when it takes the command.
      EXPECT_TRUE(lumvane::dispatch_command(invoke)) << command;
    };

    // More launchers reloading against a silent host than there are workers.
    constexpr int kProbes = PooledApp::kWorkers + 2;
    std::vector<std::shared_ptr<FakeWindow>> launchers;
    for (int i = 0; i < kProbes; ++i) {
      launchers.push_back(app.add_window("launcher" + std::to_string(i), kLauncher));
      call(launchers.back(), "open_workspace", webview::Json::object());
    }
    // Every probe must be blocked at the same time, which is more probes than there are workers.
    EXPECT_TRUE(network.wait_until([&] { return network.waiting == kProbes; }))
        << "probes under way: " << network.waiting << " of " << kProbes;

    // The workspace answers a leave request nobody made: a quick command
    // that must not queue behind the probes.
    auto workspace = app.add_window("main", kAppUrl);
    // A quick command that must fail at once, because no leave was requested.
    call(workspace, "native_leave_complete", {{"nonce", "1-0"}});
    EXPECT_TRUE(network.wait_until([&] { return !network.answers.empty(); }))
        << "native_leave_complete waited for the probes";
    {
      std::lock_guard lock(network.mutex);
      ASSERT_FALSE(network.answers.empty());
      // It must be the first answer and a failure, arriving while every probe is still held.
      EXPECT_EQ(network.answers.front(),
                std::make_pair(std::string("native_leave_complete"), false));
    }

    // Once released, each probe returns its timeout error, so all kProbes open_workspace calls
    // answer after the leave command.
    network.release();
    EXPECT_TRUE(network.wait_until([&] { return network.answers.size() == kProbes + 1u; }));
    std::lock_guard lock(network.mutex);
    // Index 0 is the leave answer; every later entry is a failed open_workspace.
    for (size_t i = 1; i < network.answers.size(); ++i)
      EXPECT_EQ(network.answers[i], std::make_pair(std::string("open_workspace"), false));
  }
  lumvane::set_probe_factory(previous);
  g_held = nullptr;
}

}  // namespace
