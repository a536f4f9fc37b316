/*
 * Tests four parts. NativeLeave records a single outstanding close, reload or quit request under a
 * nonce. request asks the workspace page in the "main" window to confirm leaving.
 * leave_request_script is the script that page runs, and native_leave_complete is the command the
 * page answers with. begin replaces any earlier request and returns "pid-sequence". consume
 * returns the action once, and only when both the nonce and the exact page address match; a fault
 * inside its lock marks it broken for the rest of the run. native_leave_complete checks the
 * caller's label and address before it consumes, then reloads, approves exit, or approves both and
 * closes. FakeApp keeps windows, evaluated scripts, message boxes and exit requests in memory for
 * inspection.
 */
#include "src/lifecycle/leave.h"

#include <unistd.h>
#include <optional>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "build_config.h"
#include "platform/webview/fake/fake.h"
#include "src/lifecycle/leave_state.h"
#include "src/shell/shell.h"

namespace lumvane {
namespace {

using webview::fake::FakeApp;
using webview::fake::FakeWindow;

// The expected nonce prefix is the process id, cast to uint32 and written in decimal.
const std::string kPid = std::to_string(static_cast<uint32_t>(::getpid()));
// The address most tests record with begin and present again to consume.
const std::string kWorkspace = "https://" + std::string(build_config::kAppHost) + "/app";

// Errors are compared word for word with these three sentences.
constexpr const char* kCannotClose = "The workspace cannot close right now.";
constexpr const char* kExpired = "The close request has expired.";
constexpr const char* kChanged = "The workspace changed. Request the action again.";

// ------------------------------------------------------------ begin/consume

TEST(NativeLeaveTest, NoncesArePidAndRunningNumber) {
  // A fresh NativeLeave starts its sequence at 0 and each begin takes the next number, giving
  // pid-0 and then pid-1.
  NativeLeave leave;
  auto first = leave.begin(kWorkspace, LeaveAction::Close);
  auto second = leave.begin(kWorkspace, LeaveAction::Reload);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*first, kPid + "-0");
  EXPECT_EQ(*second, kPid + "-1");
}

TEST(NativeLeaveTest, ConsumeTakesTheRequestOnce) {
  NativeLeave leave;
  auto nonce = leave.begin(kWorkspace, LeaveAction::Quit);
  ASSERT_TRUE(nonce.ok());
  auto taken = leave.consume(*nonce, kWorkspace);
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(*taken, LeaveAction::Quit);
  // The first consume removed the request, so a second call with the same nonce finds nothing and
  // reports kExpired.
  auto again = leave.consume(*nonce, kWorkspace);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), kExpired);
}

TEST(NativeLeaveTest, ConsumeWithoutRequestHasExpired) {
  NativeLeave leave;
  // With nothing ever begun, the answer is kExpired, not kChanged.
  auto taken = leave.consume(kPid + "-0", kWorkspace);
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error(), kExpired);
}

TEST(NativeLeaveTest, NewRequestReplacesTheOld) {
  NativeLeave leave;
  auto first = leave.begin(kWorkspace, LeaveAction::Close);
  auto second = leave.begin(kWorkspace, LeaveAction::Reload);
  // A request exists but carries the second nonce, so the first nonce gets kChanged rather than
  // kExpired.
  auto stale = leave.consume(*first, kWorkspace);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error(), kChanged);
  auto taken = leave.consume(*second, kWorkspace);
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(*taken, LeaveAction::Reload);
}

TEST(NativeLeaveTest, MismatchKeepsTheRequest) {
  struct Case {
    const char* what;
    std::string nonce_suffix;  // appended to the real nonce
    std::string page_url;
  };
  // Each case differs from the recorded request in one way only. The address is compared as an
  // exact string, so an added query, a fragment, an empty "?" or an upper-case path all fail. The
  // nonce is exact too, so a trailing blank or an extra digit fails.
  const std::vector<Case> cases = {
      {"other path", "", kWorkspace + "/doc"},
      {"added query", "", kWorkspace + "?x=1"},
      {"added fragment", "", kWorkspace + "#top"},
      {"empty query", "", kWorkspace + "?"},
      {"upper-case path", "", "https://" + std::string(build_config::kAppHost) + "/APP"},
      {"nonce with trailing blank", " ", kWorkspace},
      {"longer nonce", "0", kWorkspace},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NativeLeave leave;
    auto nonce = leave.begin(kWorkspace, LeaveAction::Close);
    auto wrong = leave.consume(*nonce + c.nonce_suffix, c.page_url);
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error(), kChanged);
    // A mismatch leaves the request in place for the right nonce and page.
    auto right = leave.consume(*nonce, kWorkspace);
    EXPECT_TRUE(right.ok());
  }
}

TEST(NativeLeaveTest, WrongNonceFromTheRightPage) {
  NativeLeave leave;
  auto nonce = leave.begin(kWorkspace, LeaveAction::Close);
  // pid-7 was never issued, but a request does exist, so the answer is kChanged.
  auto wrong = leave.consume(kPid + "-7", kWorkspace);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), kChanged);
  EXPECT_TRUE(leave.consume(*nonce, kWorkspace).ok());
}

TEST(NativeLeaveTest, FaultInsideTheLockBreaksItForTheRun) {
  NativeLeave leave;
  auto nonce = leave.begin(kWorkspace, LeaveAction::Close);
  ASSERT_TRUE(nonce.ok());

  // fault_for_test runs while the lock is held; the exception it throws turns into kCannotClose
  // instead of escaping consume.
  leave.guarded().fault_for_test = [] { throw std::runtime_error("injected"); };
  auto faulted = leave.consume(*nonce, kWorkspace);
  ASSERT_FALSE(faulted.ok());
  EXPECT_EQ(faulted.error(), kCannotClose);
  leave.guarded().fault_for_test = nullptr;

  // The mark stays although the fault is gone; begin still uses up numbers.
  for (int i = 0; i < 2; ++i) {
    auto begun = leave.begin(kWorkspace, LeaveAction::Reload);
    ASSERT_FALSE(begun.ok());
    EXPECT_EQ(begun.error(), kCannotClose);
  }
  // The count is 3: the first begin plus the two refused ones. begin takes its number before it
  // finds the mark.
  EXPECT_EQ(leave.sequence.load(), 3u);
  // Even the request recorded before the fault can no longer be taken.
  auto taken = leave.consume(*nonce, kWorkspace);
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error(), kCannotClose);
}

TEST(NativeLeaveTest, FaultDuringBeginBreaksTheLock) {
  NativeLeave leave;
  // A bad_alloc breaks the lock just as the runtime_error did in the test above.
  leave.guarded().fault_for_test = [] { throw std::bad_alloc(); };
  auto begun = leave.begin(kWorkspace, LeaveAction::Close);
  ASSERT_FALSE(begun.ok());
  EXPECT_EQ(begun.error(), kCannotClose);
  leave.guarded().fault_for_test = nullptr;
  // pid-0 is the nonce that begin would have issued. The answer is kCannotClose, not kExpired, so
  // the broken mark is checked before any lookup.
  auto taken = leave.consume(kPid + "-0", kWorkspace);
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error(), kCannotClose);
}

// One approval letting exactly one close or exit pass is the gating
// handlers' business, tested with them (gating_test.cpp).

TEST(NativeLeaveTest, BeginAndConsumeOnTwoThreads) {
  // The main thread keeps asking while a worker answers with whatever nonce it
  // last saw: every answer is one of the sentences or the action, a request
  // taken once is gone at once, and none is lost or taken twice.
  NativeLeave leave;
  // Enough rounds for begin on one thread and consume on the other to overlap many times.
  constexpr int kRounds = 2000;
  std::vector<std::string> nonces(kRounds);
  // Written only by the worker and read by the main thread only after join, which orders those
  // accesses.
  std::vector<char> taken(kRounds, 0);  // written by the worker only
  // Index of the newest nonce. The main thread fills nonces[i] before storing i, so a worker that
  // loads i also sees that string.
  std::atomic<int> published{-1};
  std::atomic<int> successes{0};
  std::atomic<int> taken_twice{0};
  std::atomic<bool> unexpected{false};
  std::thread worker([&] {
    int last = -1;
    while (last < kRounds - 1) {
      int now = published.load();
      // Spins until a new index is published. Indices published in between are skipped, which the
      // test allows.
      if (now == last) continue;
      last = now;
      // This can return kChanged when the main thread has already begun a newer request.
      auto first = leave.consume(nonces[now], kWorkspace);
      if (first.ok()) {
        successes.fetch_add(1);
        taken[now] = 1;
        // Taking the same nonce again right after a success must fail.
        if (leave.consume(nonces[now], kWorkspace).ok()) taken_twice.fetch_add(1);
      } else if (first.error() != kChanged && first.error() != kExpired) {
        unexpected = true;
      }
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    auto nonce = leave.begin(kWorkspace, LeaveAction::Close);
    EXPECT_TRUE(nonce.ok());
    if (nonce.ok()) nonces[i] = *nonce;
    published.store(i);
  }
  // The worker stops once it has seen the last index, kRounds - 1.
  worker.join();
  EXPECT_FALSE(unexpected.load());
  EXPECT_GE(successes.load(), 1);
  EXPECT_EQ(taken_twice.load(), 0);
  // The last request is still there exactly when the worker did not take it.
  auto last = leave.consume(nonces.back(), kWorkspace);
  EXPECT_EQ(last.ok(), !taken.back()) << (last.ok() ? "" : last.error());
  // Every begin took exactly one number, so the count equals kRounds.
  EXPECT_EQ(leave.sequence.load(), static_cast<uint64_t>(kRounds));
}

// ------------------------------------------------------------------ request

struct Fixture {
  // The NativeLeave is shared with the app through manage, and request and native_leave_complete
  // act on this same object, as the sequence checks below show.
  FakeApp app;
  std::shared_ptr<NativeLeave> leave = std::make_shared<NativeLeave>();
  Fixture() { app.manage(leave); }
};

// held is what request returns; asked means a script was evaluated and one request recorded. The
// label must be exactly "main". The address must be https on kAppHost with the default port and no
// credentials, while any path, query or fragment is accepted. An unreadable or unparsable address
// on "main" is held without asking, and no case shows a message box.
TEST(LeaveRequestTest, AnswersByLabelAndAddress) {
  const std::string host(build_config::kAppHost);
  struct Case {
    const char* what;
    std::string label;
    std::optional<std::string> url;
    bool held;
    bool asked;  // a request was recorded and the script handed over
  };
  const std::vector<Case> cases = {
      {"workspace", "main", kWorkspace, true, true},
      {"workspace, other path and fragment", "main", "https://" + host + "/doc/1?q#x", true, true},
      {"explicit default port", "main", "https://" + host + ":443/app", true, true},
      {"not main", "other", kWorkspace, false, false},
      {"main in other case", "Main", kWorkspace, false, false},
      {"address unreadable", "main", std::nullopt, true, false},
      {"address unparsable", "main", "not a url", true, false},
      {"launcher", "main", "lumvane://localhost/index.html", false, false},
      {"http", "main", "http://" + host + "/app", false, false},
      {"other host", "main", "https://example.org/app", false, false},
      {"other port", "main", "https://" + host + ":8443/app", false, false},
      {"user name", "main", "https://user@" + host + "/app", false, false},
      {"password", "main", "https://:secret@" + host + "/app", false, false},
      {"blob", "main", "blob:https://" + host + "/1f0e", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    // A nullopt address gives a web view whose current address cannot be read.
    auto window = f.app.add_window(c.label, c.url);
    EXPECT_EQ(request(*window, LeaveAction::Close), c.held);
    EXPECT_EQ(window->webview_->evaluated.size(), c.asked ? 1u : 0u);
    // sequence counts calls to begin, so 1 means exactly one request was recorded.
    EXPECT_EQ(f.leave->sequence.load(), c.asked ? 1u : 0u);
    EXPECT_TRUE(f.app.message_boxes.empty());
  }
}

TEST(LeaveRequestTest, RecordsThePageAndSendsItsNonce) {
  Fixture f;
  // The path, query and fragment are kept in the recorded address, so consume with the same full
  // string succeeds.
  const std::string page = "https://" + std::string(build_config::kAppHost) + "/app/doc?id=4#s";
  auto window = f.app.add_window("main", page);
  ASSERT_TRUE(request(*window, LeaveAction::Reload));
  const std::string nonce = kPid + "-0";
  ASSERT_EQ(window->webview_->evaluated.size(), 1u);
  // The page receives exactly leave_request_script for the nonce that begin issued.
  EXPECT_EQ(window->webview_->evaluated[0], leave_request_script(nonce));
  auto taken = f.leave->consume(nonce, page);
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(*taken, LeaveAction::Reload);
}

TEST(LeaveRequestTest, RecordsTheParserSerialisation) {
  // The page's address as the parser writes it is what the answer must match.
  Fixture f;
  auto window = f.app.add_window("main", "HTTPS://" + std::string(build_config::kAppHost) + ":443");
  ASSERT_TRUE(request(*window, LeaveAction::Close));
  EXPECT_TRUE(f.leave->consume(kPid + "-0", kWorkspace.substr(0, kWorkspace.size() - 3)).ok());
}

TEST(LeaveRequestTest, RefusedScriptShowsTheMessageBox) {
  Fixture f;
  auto window = f.app.add_window("main", kWorkspace);
  // Failing "eval" makes the fake web view refuse the script.
  window->webview_->failing.insert("eval");
  // The leave is still held and a message box explains why.
  EXPECT_TRUE(request(*window, LeaveAction::Close));
  ASSERT_EQ(f.app.message_boxes.size(), 1u);
  EXPECT_EQ(f.app.message_boxes[0].first, "Workspace stayed open");
  EXPECT_EQ(f.app.message_boxes[0].second,
            "Lumvane stayed open because the editor could not confirm that your work is saved. "
            "Try again after saving.");
  // The request stays outstanding although its nonce never reached a page.
  EXPECT_TRUE(f.leave->consume(kPid + "-0", kWorkspace).ok());
}

TEST(LeaveRequestTest, BrokenStateHoldsWithoutAsking) {
  Fixture f;
  // Setting broken directly makes request hold the leave without evaluating a script or showing a
  // box.
  f.leave->guarded().broken = true;
  auto window = f.app.add_window("main", kWorkspace);
  EXPECT_TRUE(request(*window, LeaveAction::Quit));
  EXPECT_TRUE(window->webview_->evaluated.empty());
  EXPECT_TRUE(f.app.message_boxes.empty());
}

// ------------------------------------------------------------------- script

TEST(LeaveScriptTest, OneExpressionWithTheNonceAsJson) {
  // The checks below require one arrow-function expression called at once, containing the nonce a
  // single time as the JSON field nonce, and with no "//" in it.
  const std::string script = leave_request_script("4242-7");
  EXPECT_EQ(script.rfind("(() => {", 0), 0u);
  ASSERT_GE(script.size(), 4u);
  EXPECT_EQ(script.substr(script.size() - 4), "})()");
  EXPECT_NE(script.find(R"({ nonce: "4242-7" })"), std::string::npos);
  EXPECT_EQ(script.find("4242-7"), script.rfind("4242-7"));
  EXPECT_EQ(script.find("//"), std::string::npos) << "line comments break a one-line rewrite";
}

// Runs the script in node against a stand-in window and reports, per scenario,
// what the page saw. Parenthesising the script proves it is one expression.
constexpr const char* kHarness = R"js(
const fs = require("fs");
const script = fs.readFileSync(process.argv[2], "utf8");
const run = new Function("window", "return (" + script + "\n);");

async function scenario({ listen, beforeunload, accept, answer }) {
  const win = new EventTarget();
  const log = { invoked: [], alerts: [], confirms: [], events: [], result: "unset" };
  win.__DESKTOP__ = { core: { invoke: (command, args) => {
    log.invoked.push({ command, args });
    return answer ? answer() : Promise.resolve(null);
  } } };
  win.alert = (text) => log.alerts.push(text);
  win.confirm = (text) => { log.confirms.push(text); return accept; };
  win.addEventListener("lumvane:native-leave", (event) => {
    log.events.push({ type: event.type, cancelable: event.cancelable, bubbles: event.bubbles,
                      detail: Object.keys(event.detail), complete: typeof event.detail.complete,
                      custom: event instanceof CustomEvent });
    if (listen) { event.preventDefault(); event.detail.complete(); event.detail.complete(); }
  });
  win.addEventListener("beforeunload", (event) => {
    log.events.push({ type: event.type, cancelable: event.cancelable,
                      custom: event instanceof CustomEvent });
    if (beforeunload) event.preventDefault();
  });
  log.result = String(run(win));
  await new Promise((resolve) => setTimeout(resolve, 0));
  return log;
}

(async () => {
  const out = {};
  out.taken_over = await scenario({ listen: true });
  out.held_by_beforeunload = await scenario({ beforeunload: true });
  out.accepted = await scenario({ accept: true });
  out.declined = await scenario({ accept: false });
  out.rejected = await scenario({ accept: true,
      answer: () => Promise.reject("The workspace changed. Request the action again.") });
  process.stdout.write(JSON.stringify(out));
})();
)js";

// Runs kHarness under node on the real script and reads back, per scenario, the events, invoke
// calls, alerts, confirms and return value. The test is skipped where /usr/bin/node does not
// exist. stderr is merged into the output, so a node failure shows up in the parse assertion's
// message.
TEST(LeaveScriptTest, BehavesInAPage) {
  const char* node = "/usr/bin/node";
  if (!std::filesystem::exists(node)) GTEST_SKIP() << "node is not installed";
  const auto dir =
      std::filesystem::temp_directory_path() / ("leave_script_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "script.js", std::ios::binary) << leave_request_script("4242-7");
  std::ofstream(dir / "harness.js", std::ios::binary) << kHarness;
  const std::string command = std::string(node) + " " + (dir / "harness.js").string() + " " +
                              (dir / "script.js").string() + " 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
  }
  std::filesystem::remove_all(dir);
  // Passing false means no exception: bad output yields a discarded value, and the assertion below
  // prints that output.
  auto parsed = nlohmann::json::parse(output, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << output;

  const nlohmann::json invoked_once = nlohmann::json::array(
      {{{"command", "native_leave_complete"}, {"args", {{"nonce", "4242-7"}}}}});
  const nlohmann::json native_event = {
      {"type", "lumvane:native-leave"}, {"cancelable", true},     {"bubbles", false},
      {"detail", {"complete"}},         {"complete", "function"}, {"custom", true}};
  const nlohmann::json unload_event = {
      {"type", "beforeunload"}, {"cancelable", true}, {"custom", false}};
  const std::string confirm_text =
      "Continue closing or reloading Lumvane? Make sure your work has finished saving.";

  const auto& taken = parsed["taken_over"];
  EXPECT_EQ(taken["result"], "undefined");
  EXPECT_EQ(taken["events"], nlohmann::json::array({native_event}));
  // The page called complete twice and both calls reached invoke, so any de-duplication is left to
  // the native side.
  EXPECT_EQ(taken["invoked"].size(), 2u);  // the page called complete twice
  EXPECT_EQ(taken["invoked"][0], invoked_once[0]);
  EXPECT_TRUE(taken["alerts"].empty());
  EXPECT_TRUE(taken["confirms"].empty());

  const auto& held = parsed["held_by_beforeunload"];
  // The custom event goes first. Nothing cancels it here, so a plain beforeunload event follows;
  // cancelling that gives an alert and no invoke.
  EXPECT_EQ(held["events"], nlohmann::json::array({native_event, unload_event}));
  EXPECT_EQ(held["alerts"], nlohmann::json::array({"Save your changes or discard them in the "
                                                   "editor before closing or reloading Lumvane."}));
  EXPECT_TRUE(held["confirms"].empty());
  EXPECT_TRUE(held["invoked"].empty());

  const auto& accepted = parsed["accepted"];
  // Without a listener or a cancelled beforeunload the user is asked; accepting invokes once and
  // declining invokes nothing.
  EXPECT_EQ(accepted["confirms"], nlohmann::json::array({confirm_text}));
  EXPECT_EQ(accepted["invoked"], invoked_once);
  EXPECT_TRUE(accepted["alerts"].empty());

  const auto& declined = parsed["declined"];
  EXPECT_EQ(declined["confirms"], nlohmann::json::array({confirm_text}));
  EXPECT_TRUE(declined["invoked"].empty());
  EXPECT_TRUE(declined["alerts"].empty());

  const auto& rejected = parsed["rejected"];
  EXPECT_EQ(rejected["invoked"], invoked_once);
  // A rejected invoke shows its error text after "The workspace stayed open.".
  EXPECT_EQ(rejected["alerts"], nlohmann::json::array({"The workspace stayed open. The workspace "
                                                       "changed. Request the action again."}));
}

// ------------------------------------------------------- native_leave_complete

struct Completion : Fixture {
  // ask calls request on main and rebuilds the nonce it issued: after request the sequence is n,
  // so the nonce is pid-(n-1).
  std::shared_ptr<FakeWindow> main = app.add_window("main", kWorkspace);
  std::string ask(LeaveAction action) {
    EXPECT_TRUE(request(*main, action));
    return kPid + "-" + std::to_string(leave->sequence.load() - 1);
  }
};

// Caller checks run before consume. An unreadable or unparsable address gives kUnavailable. A
// wrong label, scheme, host, credentials or the launcher page give kNotWorkspace. Because the same
// sentences come back with broken set, these checks are made before the lock is reached.
TEST(LeaveCompleteTest, CallerTestsComeFirst) {
  const std::string host(build_config::kAppHost);
  struct Case {
    const char* what;
    std::string label;
    std::optional<std::string> url;
    const char* sentence;
  };
  const char* kUnavailable = "The workspace is unavailable.";
  const char* kNotWorkspace = "Only the current Lumvane workspace can finish this action.";
  const std::vector<Case> cases = {
      {"unreadable", "main", std::nullopt, kUnavailable},
      {"unparsable", "main", "::", kUnavailable},
      {"not main", "pane", kWorkspace, kNotWorkspace},
      {"http", "main", "http://" + host + "/app", kNotWorkspace},
      {"other host", "main", "https://example.org/app", kNotWorkspace},
      {"credentials", "main", "https://u:p@" + host + "/app", kNotWorkspace},
      {"launcher", "main", "lumvane://localhost/index.html", kNotWorkspace},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Completion f;
    auto nonce = f.ask(LeaveAction::Close);
    // Even a broken lock is not reached by a caller on the wrong page.
    auto caller = f.app.add_window(c.label, c.url);
    auto answer = native_leave_complete(*caller->webview_, nonce);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), c.sentence);
    // A successful consume afterwards proves the refused completion left the request alone.
    EXPECT_TRUE(f.leave->consume(nonce, kWorkspace).ok()) << "nothing was consumed";
    f.leave->guarded().broken = true;
    auto broken = native_leave_complete(*caller->webview_, nonce);
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error(), c.sentence);
  }
}

TEST(LeaveCompleteTest, ConsumeSentencesReachThePage) {
  Completion f;
  // Before any request, the caller on the right page gets kExpired.
  auto never = native_leave_complete(*f.main->webview_, kPid + "-0");
  ASSERT_FALSE(never.ok());
  EXPECT_EQ(never.error(), kExpired);

  auto nonce = f.ask(LeaveAction::Reload);
  auto wrong = native_leave_complete(*f.main->webview_, nonce + "1");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), kChanged);

  // Moving main's page to a fragment changes its address, so the request no longer matches; it
  // stays and succeeds once the address is restored.
  f.main->webview_->current_url = kWorkspace + "#moved";
  auto moved = native_leave_complete(*f.main->webview_, nonce);
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error(), kChanged);

  f.main->webview_->current_url = kWorkspace;
  EXPECT_TRUE(native_leave_complete(*f.main->webview_, nonce).ok());
  // The successful call consumed the request, so a second call gets kExpired.
  auto twice = native_leave_complete(*f.main->webview_, nonce);
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error(), kExpired);

  // With the caller checks passed, a broken lock answers kCannotClose.
  f.leave->guarded().broken = true;
  auto broken = native_leave_complete(*f.main->webview_, nonce);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), kCannotClose);
}

TEST(LeaveCompleteTest, ReloadEvaluatesTheReloadScript) {
  Completion f;
  auto nonce = f.ask(LeaveAction::Reload);
  ASSERT_TRUE(native_leave_complete(*f.main->webview_, nonce).ok());
  // A reload evaluates this one script and sets no approval, requests no exit and closes nothing.
  EXPECT_EQ(f.main->webview_->evaluated.back(), "window.location.reload()");
  EXPECT_FALSE(f.leave->close_approved.load());
  EXPECT_FALSE(f.leave->exit_approved.load());
  EXPECT_TRUE(f.app.exit_requests.empty());
  EXPECT_EQ(f.main->close_calls, 0);
}

TEST(LeaveCompleteTest, AConfirmedReloadAnswersThePageFirstThroughTheCommandTable) {
  // What the page's call receives: null, before the reload script goes in,
  // since a reload that starts first cancels the answer on its way. A reload
  // the web view then refuses cannot change that answer; the request is gone
  // all the same.
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "reload refused" : "reload taken");
    Completion f;
    auto nonce = f.ask(LeaveAction::Reload);
    if (refused) f.main->webview_->failing.insert("eval");
    const size_t scripts_before = f.main->webview_->evaluated.size();

    struct Received {
      bool ok;
      webview::Json value;
      size_t scripts;  // what the page had been handed by then
    };
    std::vector<Received> received;
    // The responder records ok, the value, and how many scripts the page had received at the
    // moment of answering.
    webview::Invoke call{
        "native_leave_complete", webview::Payload{false, {{"nonce", nonce}}, {}}, f.main->webview_,
        webview::Responder([&](bool ok, webview::Json value) {
          received.push_back({ok, std::move(value), f.main->webview_->evaluated.size()});
        })};
    // dispatch_command returns true, but the answer comes from a queued task that only pump runs.
    ASSERT_TRUE(dispatch_command(call));
    EXPECT_TRUE(received.empty()) << "answered by its task, not by the table";
    f.app.pump();

    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(received[0].ok);
    EXPECT_EQ(received[0].value, nullptr);
    EXPECT_EQ(received[0].scripts, scripts_before) << "the answer came after the reload";
    if (refused) {
      // When the reload is refused, no script is recorded, yet the page was still answered ok with
      // null.
      EXPECT_EQ(f.main->webview_->evaluated.size(), scripts_before);
    } else {
      ASSERT_EQ(f.main->webview_->evaluated.size(), scripts_before + 1);
      EXPECT_EQ(f.main->webview_->evaluated.back(), "window.location.reload()");
    }
    // The request is consumed whether or not the reload was taken.
    EXPECT_EQ(f.leave->consume(nonce, kWorkspace).error(), kExpired);
  }
}

TEST(LeaveCompleteTest, ReloadIsAnsweredBeforeItStarts) {
  // A reload that starts before the page has its answer cancels the answer,
  // and the page would report a failure that did not happen.
  Completion f;
  auto nonce = f.ask(LeaveAction::Reload);
  std::optional<size_t> scripts_when_answered;
  // The third argument answers the page; for a reload it runs before the reload script is
  // evaluated.
  auto answer = native_leave_complete(*f.main->webview_, nonce, [&] {
    scripts_when_answered = f.main->webview_->evaluated.size();
  });
  ASSERT_TRUE(answer.ok());
  ASSERT_TRUE(scripts_when_answered) << "the reload ran without answering first";
  // Exactly one script follows the answer, and it is the reload.
  ASSERT_EQ(f.main->webview_->evaluated.size(), *scripts_when_answered + 1);
  EXPECT_EQ(f.main->webview_->evaluated.back(), "window.location.reload()");

  // Close and Quit answer as before: their action does not cancel the call.
  auto quit = f.ask(LeaveAction::Quit);
  bool called = false;
  ASSERT_TRUE(native_leave_complete(*f.main->webview_, quit, [&] { called = true; }).ok());
  EXPECT_FALSE(called);
}

TEST(LeaveCompleteTest, QuitApprovesTheExitOnly) {
  Completion f;
  auto nonce = f.ask(LeaveAction::Quit);
  ASSERT_TRUE(native_leave_complete(*f.main->webview_, nonce).ok());
  // Quit sets exit_approved alone and records one exit request of 0 without closing the window.
  EXPECT_TRUE(f.leave->exit_approved.load());
  EXPECT_FALSE(f.leave->close_approved.load());
  EXPECT_EQ(f.app.exit_requests, std::vector<int>{0});
  EXPECT_EQ(f.main->close_calls, 0);
}

TEST(LeaveCompleteTest, CloseApprovesBothThenCloses) {
  Completion f;
  auto nonce = f.ask(LeaveAction::Close);
  // Close sets both approvals and then closes the main window once.
  ASSERT_TRUE(native_leave_complete(*f.main->webview_, nonce).ok());
  EXPECT_TRUE(f.leave->close_approved.load());
  EXPECT_TRUE(f.leave->exit_approved.load());
  EXPECT_EQ(f.main->close_calls, 1);
}

TEST(LeaveCompleteTest, FailedCloseClearsBothApprovals) {
  Completion f;
  auto nonce = f.ask(LeaveAction::Close);
  // When the fake window refuses to close, the command fails with that sentence and clears both
  // approvals. The request is already consumed, so it reports kExpired afterwards.
  f.main->failing.insert("close");
  auto answer = native_leave_complete(*f.main->webview_, nonce);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "the window could not be closed");
  EXPECT_FALSE(f.leave->close_approved.load());
  EXPECT_FALSE(f.leave->exit_approved.load());
  EXPECT_EQ(f.leave->consume(nonce, kWorkspace).error(), kExpired);
}

}  // namespace
}  // namespace lumvane
