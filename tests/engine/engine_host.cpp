// A small application on the real GTK + WebKitGTK backend for tests that need
// the engine itself: it opens one window on a page of its own, runs one
// scenario against it and ends with status 0 when every check held.
//
//   engine_host <scenario>
//
// Checks print "FAIL: …" lines; the last line is "SCENARIO PASSED" or
// "SCENARIO FAILED". Scenarios about the end of the process print the run
// and window events they see ("run:Exit:0") and are judged by the caller
// (expect_exit.sh) on status and output.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/webview/acl.h"
#include "platform/webview/bridge_calls.h"
#include "platform/webview/gtk/gtk_app.h"
#include "platform/webview/plugins.h"
#include "platform/webview/serve.h"
#include "platform/webview/webview.h"

namespace {

using webview::Json;

// The page served as index.html for window "main". Its head script runs while the document is
// still loading and stores property descriptors of the bridge globals in window.__early, which
// scenario_globals reads back later; a descriptor is null when the property is absent. The links
// are found by id in the click and context-menu scenarios. "popup" ends in "?allow", the only
// query on_new_window lets through; the others point at addresses on_navigation refuses or, for
// ftp, at another scheme. The iframe loads frame.html from the same local origin.
constexpr std::string_view kIndex = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>engine host</title>
<script>
  // Runs while the document is still being parsed: what the page's own
  // scripts find when they start.
  window.__early = (function () {
    const describe = (object, key) => {
      const d = object ? Object.getOwnPropertyDescriptor(object, key) : undefined;
      return d ? { writable: !!d.writable, configurable: !!d.configurable, type: typeof d.value } : null;
    };
    const g = window.__DESKTOP__;
    return {
      readyState: document.readyState,
      invoke: g && g.core ? typeof g.core.invoke : 'missing',
      bridge: describe(window, '__DESKTOP__'),
      dialog: describe(g, 'dialog'),
      fs: describe(g, 'fs'),
      opener: describe(g, 'opener'),
      windowState: describe(g, 'windowState'),
    };
  })();
</script>
<style>a { display: block; font-size: 24px; margin: 8px; }</style>
</head><body>
<a id="blank" target="_blank" href="https://example.com/blank">blank</a>
<a id="plain" href="https://example.com/plain">plain</a>
<a id="ftp" target="_blank" href="ftp://example.com/file">ftp</a>
<a id="popup" target="_blank" href="testapp://localhost/frame.html?allow">popup</a>
<iframe id="same" src="frame.html"></iframe>
</body></html>
)html";

// Served as frame.html, both inside the index page's iframe and as a navigation target of several
// scenarios. Its script writes into its parent what typeof window.__DESKTOP__ gives inside the
// frame, so scenario_globals can expect the string "undefined". When frame.html is itself the top
// page, window.parent is the page itself.
constexpr std::string_view kFrame = R"html(<!doctype html>
<html><head><script>window.parent.__frameBridge = typeof window.__DESKTOP__;</script></head>
<body>frame</body></html>
)html";

// ------------------------------------------------------------ the page's side
class Assets final : public webview::AssetProvider {
 public:
  // Nothing to prepare: the two pages are compiled-in strings.
  void setup() override {}
  // Keys carry their leading slash, as "/index.html"; only the two pages are known, and every
  // other key gives nullopt.
  std::optional<std::vector<uint8_t>> get(std::string_view key) const override {
    std::string_view text;
    if (key == "/index.html")
      text = kIndex;
    else if (key == "/frame.html")
      text = kFrame;
    else
      return std::nullopt;
    // Copies the page's bytes into a new vector on each call; the views point at the constexpr
    // literals above.
    return std::vector<uint8_t>(text.begin(), text.end());
  }
  // No asset is listed by iteration; lookups go through get alone.
  std::vector<std::pair<std::string_view, std::span<const uint8_t>>> iter() const override {
    return {};
  }
  // No page gets content-security hashes from this provider.
  std::vector<webview::CspHash> csp_hashes(std::string_view) const override { return {}; }
};

std::shared_ptr<webview::acl::Authority> make_authority() {
  using namespace webview::acl;
  // Each call makes a new entry, since every entry is moved into the table. A glob that fails to
  // compile ends the process, as no command could be allowed without it.
  auto local_main = [] {
    ResolvedEntry entry;
    auto main = webview::Glob::compile("main");
    if (!main) base::fatal("glob: " + main.error());
    entry.windows.push_back(std::move(*main));
    return entry;
  };
  ResolvedTable table;
  table.app_acl = true;
  // "declined" and "plugin:test|nothing" are allowed yet no handler answers them, so
  // scenario_calls sees them pass the table and come back as "not found" rather than as refusals.
  for (const char* command : {"echo", "bytes", "declined", "later", "echo_size", "hold",
                              "plugin:test|ping", "plugin:test|nothing"}) {
    std::vector<ResolvedEntry> entries;
    entries.push_back(local_main());
    table.allowed_commands.emplace(command, std::move(entries));
  }
  // Starts from the same window glob as the local entries and adds the origin pattern on top of
  // it.
  ResolvedEntry remote = local_main();
  auto pattern = ExecutionContext::remote_pattern("http://127.0.0.1:*/*");
  if (!pattern) base::fatal("pattern: " + pattern.error());
  remote.context = std::move(*pattern);
  std::vector<ResolvedEntry> entries;
  entries.push_back(std::move(remote));
  table.allowed_commands.emplace("remote_echo", std::move(entries));
  // An empty Registry together with the table, handed out as a shared pointer.
  return std::make_shared<Authority>(Registry{}, std::move(table));
}

// ------------------------------------------------------------------ state
struct Host {
  // The name given on the command line. It picks the function in kScenarios and also changes what
  // setup and main do for "setup_fails" and for the two "engine_first" names.
  std::string scenario;
  // Set at the start of setup; every helper below dereferences it, so none of them may run before
  // setup.
  webview::App* app = nullptr;
  // Every failed check appends here; a non-empty list turns the verdict to SCENARIO FAILED and the
  // exit request to code 1.
  std::vector<std::string> failures;
  // Every URL the navigation hook was asked about, allowed or refused, in the order asked.
  std::vector<std::string> navigations;
  // Every URL the new-window hook was asked about, allowed or denied.
  std::vector<std::string> new_windows;
  int page_loads_finished = 0;
  // How many coming exit requests on_run_event prevents; each prevented request uses one.
  int prevent_next_exit = 0;
  // The same for close requests of any window, counted down in on_window_event.
  int prevent_next_close = 0;
  SoupServer* server = nullptr;
  // Set by start_server from the server's first URI; scenarios append paths such as "ping" or
  // "attachment?name=…" to it.
  std::string server_base;  // "http://127.0.0.1:<port>/"
  // Turns true on the first finished load of "main", the load that starts the scenario.
  bool started = false;
  // Taken with std::exchange, so each assignment runs at most once and the callback may set a new
  // one for the load after.
  std::function<void()> on_next_load;  // the next page load that finishes
  // The responder of the latest "hold" call, answered by scenario_late_answer after its page or
  // window has gone.
  std::optional<webview::Responder> held;
  // Run once, from on_run_event, right after an exit request has been prevented.
  std::function<void()> on_exit_prevented;
  // Counted by ThemeChanged events; scenario_window_queries expects exactly one after it changes
  // the setting.
  int theme_changes = 0;
  // Paths from DragDrop events, in arrival order.
  std::vector<std::string> drops;
  std::vector<std::string> loads;              // "Started <url>", "Finished <url>" of window "main"
  // Set by the soup handler for an /attachment request with "hold" in its query, and cleared once
  // scenario_download has sent the rest; nullptr while no held download waits.
  SoupServerMessage* held_download = nullptr;  // its second half is sent on request
  // Ids of menu events, from the menu bar and from the context menu's hook items alike.
  std::vector<std::string> menu_events;
  // Counted by the soup handler for the path "/early"; scenario_engine_first expects zero.
  int early_requests = 0;              // to the address connected to early
  std::vector<pid_t> spare_processes;  // web processes before the window
};
// The one shared state. GLib callbacks and the webview hooks here are plain functions or
// captureless lambdas, so they reach it as a global rather than through user data.
Host g;

// Records a failure without stopping the scenario, so one run can report several; the flush puts
// each line out at once, before a signal or an exit can end the process.
void check(bool ok, const std::string& what) {
  if (!ok) {
    g.failures.push_back(what);
    std::printf("FAIL: %s\n", what.c_str());
    std::fflush(stdout);
  }
}

// Prints the verdict and asks the app to exit with 0 or 1. The exit goes through request_exit, so
// it raises the same run events as any other exit and is prevented like them while
// prevent_next_exit is above zero.
void finish_scenario() {
  std::printf("%s\n", g.failures.empty() ? "SCENARIO PASSED" : "SCENARIO FAILED");
  std::fflush(stdout);
  g.app->request_exit(g.failures.empty() ? 0 : 1);
}

// One output line per event, flushed at once so the order the caller reads is the order the events
// happened in.
void trace(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Null when no window is labelled "main" or it has no web view, for example after the window has
// closed.
std::shared_ptr<webview::WebView> main_view() {
  auto window = g.app->get_webview_window("main");
  return window ? window->webview() : nullptr;
}

// Runs a script and hands its JSON value to `then`.
void evaluate(const std::string& script, std::function<void(Json)> then) {
  // Without a main view the scenario fails and ends at once, and `then` is never called.
  auto view = main_view();
  if (!view) {
    check(false, "no main web view");
    finish_scenario();
    return;
  }
  // A script error also ends the scenario without calling `then`, so `then` only ever sees a
  // successful evaluation.
  webview::gtk::evaluate(*view, script, [then](base::Result<std::string> result) {
    if (!result) {
      check(false, "script failed: " + result.error());
      finish_scenario();
      return;
    }
    then(Json::parse(*result, nullptr, false));
  });
}

// Runs next on the main loop 25 ms from now: the pace of every poll here.
void after_a_tick(std::function<void()> next) {
  // GLib wants a C function, so the lambda becomes one through unary + and the work travels as a
  // heap std::function in the user data. The callback runs it once, frees it and returns
  // G_SOURCE_REMOVE so the timer does not repeat. Every poll in this file waits in steps of this
  // 25 ms tick.
  g_timeout_add(
      25,
      +[](gpointer data) -> gboolean {
        auto* call = static_cast<std::function<void()>*>(data);
        (*call)();
        delete call;
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(next)));
}

// Starts an asynchronous page script that ends by setting window.__result,
// then polls for it.
void run_page_script(const std::string& body, std::function<void(Json)> then, int polls = 400) {
  // The body runs inside an async function and the evaluated script itself ends in null, so
  // evaluate returns at once instead of waiting on the promise. __result is reset first so a value
  // left by an earlier script is not read, and a thrown error becomes {error: …}. The body must
  // set a non-null __result, since null is what the poll reads as not yet. The default 400 polls
  // give the page about 10 s (400 × 25 ms); scenario_bench passes 4000, about 100 s.
  evaluate("window.__result = undefined; (async () => {" + body +
               "})().catch(e => { window.__result = {error: String(e)}; }); null",
           [then, polls](Json) {
             // The poll function holds its own shared_ptr, so each rescheduled tick can call it
             // again after run_page_script has returned.
             auto poll = std::make_shared<std::function<void(int)>>();
             *poll = [then, poll](int left) {
               evaluate("window.__result === undefined ? null : window.__result",
                        [then, poll, left](Json value) {
                          // Any non-null value ends the poll, {error: …} included, which then
                          // fails the caller's own checks.
                          if (!value.is_null()) {
                            then(value);
                          } else if (left == 0) {
                            check(false, "the page script never finished");
                            finish_scenario();
                          } else {
                            after_a_tick([poll, left] { (*poll)(left - 1); });
                          }
                        });
             };
             (*poll)(polls);
           });
}

// Puts a value into a script as a JavaScript literal: every occurrence of `token` is replaced by
// the value's JSON text, so strings arrive quoted and escaped. Each search resumes after the text
// just inserted, so a token that appears inside the value is not replaced again. Example: token
// "__KEY__" and value "k1" turn "postMessage(__KEY__)" into "postMessage(\"k1\")".
std::string with_value(std::string script, std::string_view token, const Json& value) {
  std::string text = value.dump();
  for (size_t at = script.find(token); at != std::string::npos;
       at = script.find(token, at + text.size()))
    script.replace(at, token.size(), text);
  return script;
}

// Judges one {ok, v} object made by the page's settle helper. A missing name gives a null Json,
// which fails is_object; a missing ok defaults to the opposite of the expected one, so it fails
// too; v must be present and equal to the expected value.
void expect_answer(const Json& results, const char* name, bool ok, const Json& value) {
  const Json& got = results.contains(name) ? results[name] : Json();
  bool same =
      got.is_object() && got.value("ok", !ok) == ok && got.contains("v") && got["v"] == value;
  check(same, std::string(name) + ": expected " + (ok ? "resolve " : "reject ") + value.dump() +
                  ", got " + got.dump());
}

// -------------------------------------------------------------- scenarios
void scenario_globals() {
  // Reads what the early script recorded and what the iframe wrote into its parent. frame is null,
  // failing its check, when the iframe had written nothing by then.
  evaluate(
      "({early: window.__early, frame: window.__frameBridge === undefined ? null : "
      "window.__frameBridge})",
      [](Json v) {
        const Json& early = v["early"];
        // "loading" shows the early script ran before parsing ended, the moment at which the
        // page's own scripts would look.
        check(early["readyState"] == "loading", "page scripts ran before the document was parsed");
        check(early["invoke"] == "function",
              "core.invoke is a function before the page's scripts: " + early.dump());
        // Comparing with false needs both fields present and false; a missing descriptor is null
        // and fails is_object.
        check(early["bridge"].is_object() && early["bridge"]["writable"] == false &&
                  early["bridge"]["configurable"] == false,
              "__DESKTOP__ is read-only: " + early.dump());
        // Each of these must be an object held in a non-writable property of __DESKTOP__;
        // configurable is not checked for them.
        for (const char* name : {"dialog", "fs", "opener", "windowState"}) {
          const Json& d = early[name];
          check(d.is_object() && d["type"] == "object" && d["writable"] == false,
                std::string(name) + " is a read-only object property: " + early.dump());
        }
        check(v["frame"] == "undefined", "an embedded frame has no bridge object: " + v.dump());
        finish_scenario();
      });
}

void scenario_calls() {
  // Each call awaits the one before, so the answers are judged one by one against fixed texts;
  // settle turns each outcome into {ok, v} for expect_answer.
  run_page_script(R"js(
    const core = window.__DESKTOP__.core;
    const settle = p => p.then(v => ({ok: true, v}), e => ({ok: false, v: e}));
    const out = {};
    out.echo = await settle(core.invoke('echo', {a: 1, s: 'x'}));
    out.noargs = await settle(core.invoke('echo'));
    out.bytes = await settle(core.invoke('bytes', new Uint8Array([1, 2, 3])));
    out.refused = await settle(core.invoke('forbidden', {}));
    out.pluginRefused = await settle(core.invoke('plugin:opener|open_url', {url: 'https://example.com/'}));
    out.pluginAllowed = await settle(core.invoke('plugin:test|ping', {}));
    out.notFound = await settle(core.invoke('declined', {}));
    out.pluginNotFound = await settle(core.invoke('plugin:test|nothing', {}));
    out.channel = await settle(core.invoke('plugin:__bridge__|fetch', {id: 12345}));
    out.async = await settle(core.invoke('later', {n: 5}));
    out.big = await settle(core.invoke('echo', {data: 'x'.repeat(2 * 1024 * 1024)}));
    out.chunk = await settle(core.invoke('echo_size', {bytes: Array.from({length: 65536}, (_, i) => i & 255)}));
    out.unicode = await settle(core.invoke('echo', {s: 'caf\u00e9 \u2026 \u00b7'}));
    out.empty = await settle(core.invoke('', {}));
    out.dot = await settle(core.invoke('.', {}));
    out.dotdot = await settle(core.invoke('..', {}));
    window.__result = out;
  )js",
                  [](Json r) {
                    expect_answer(r, "echo", true, Json{{"a", 1}, {"s", "x"}});
                    // echo answers with its payload, so a call without arguments must resolve to
                    // null.
                    expect_answer(r, "noargs", true, nullptr);
                    // on_invoke answers "bytes" with the byte count when the payload arrived as
                    // bytes and with "json" otherwise, so 3 shows the Uint8Array was sent as three
                    // raw bytes.
                    expect_answer(r, "bytes", true, 3);
                    // A refusal names the full command, plugin prefix included.
                    expect_answer(r, "refused", false, "Command forbidden not allowed by ACL");
                    expect_answer(r, "pluginRefused", false,
                                  "Command plugin:opener|open_url not allowed by ACL");
                    expect_answer(r, "pluginAllowed", true, "pong");
                    expect_answer(r, "notFound", false, "Command declined not found");
                    // A missing plugin command is reported by its bare name, without the
                    // "plugin:test|" prefix.
                    expect_answer(r, "pluginNotFound", false, "Command nothing not found");
                    // The bridge's own channel fetch passes, but no channel data exists under id
                    // 12345.
                    expect_answer(r, "channel", false, "channel data not found");
                    // "later" is answered from a worker with n + 1, so 5 must come back as 6.
                    expect_answer(r, "async", true, 6);
                    // The 2 MiB string puts the arguments over the 1048576-byte limit named in the
                    // answer.
                    expect_answer(
                        r, "big", false,
                        "The command's arguments are too large (more than 1048576 bytes).");
                    // 65536 byte values come back as 65536 whether they arrive as binary or as a
                    // JSON array, since echo_size counts either.
                    expect_answer(r, "chunk", true, 65536);
                    expect_answer(r, "unicode", true, Json{{"s", "caf\u00e9 \u2026 \u00b7"}});
                    // The empty name leaves two spaces between "Command" and "not".
                    expect_answer(r, "empty", false, "Command  not allowed by ACL");
                    expect_answer(r, "dot", false, "Command . not allowed by ACL");
                    expect_answer(r, "dotdot", false, "Command .. not allowed by ACL");
                    finish_scenario();
                  });
}

void scenario_iframe() {
  // The real key, read from the native side, so the frame's refusal can only come from its origin:
  // a srcdoc frame sandboxed without allow-same-origin has an opaque origin.
  std::string key = webview::gtk::bridge_stats(*g.app).invoke_key;
  // The frame gets the key only by postMessage after it reports ready, so the key is never in its
  // markup. Its fetch posts straight to the bridge's ipc URL with the key header, and the top page
  // then makes an ordinary call to compare with.
  run_page_script(
      with_value(R"js(
    const frame = document.createElement('iframe');
    frame.sandbox = 'allow-scripts';
    frame.srcdoc = `<script>
      window.addEventListener('message', async (e) => {
        const r = await fetch('ipc://localhost/?echo', {method: 'POST',
            headers: {'Content-Type': 'application/json', 'X-Bridge-Key': e.data}, body: '{}'})
          .then(async res => ({status: res.status, body: await res.text()}), err => ({error: String(err)}));
        parent.postMessage({answer: r, bridge: typeof window.__DESKTOP__}, '*');
      });
      parent.postMessage('ready', '*');
    <\/script>`;
    const answer = new Promise(resolve => {
      window.addEventListener('message', e => {
        if (e.data === 'ready') frame.contentWindow.postMessage(__KEY__, '*');
        else resolve(e.data);
      });
    });
    document.body.appendChild(frame);
    const fromFrame = await answer;
    const fromTop = await window.__DESKTOP__.core.invoke('echo', {top: true});
    window.__result = {fromFrame, fromTop};
  )js",
                 "__KEY__", key),
      [](Json r) {
        const Json& frame = r["fromFrame"];
        check(frame["bridge"] == "undefined", "the frame has no bridge object");
        // A refusal to a direct fetch is HTTP 400 with the message as a JSON string body, the same
        // text invoke would reject with.
        check(frame["answer"]["status"] == 400 &&
                  frame["answer"]["body"] == "\"Command echo not allowed by ACL\"",
              "a call from a cross-origin frame is refused: " + r.dump());
        check(r["fromTop"] == Json{{"top", true}}, "the top page's call passes: " + r.dump());
        finish_scenario();
      });
}

// Our own stderr lines, read back from a file of our own: capture_stderr()
// before the scenario causes them, captured_lines() after, which puts stderr
// back, echoes the lines with the prefix and counts them. False (the scenario
// has failed and finished) when stderr could not be captured.
int g_saved_stderr = -1;
// Between capture_stderr and captured_lines, the temporary file that holds fd 2; g_saved_stderr
// keeps the real stderr meanwhile.
FILE* g_captured = nullptr;

// Keeps a duplicate of the real stderr and points fd 2 at an anonymous temporary file, so lines
// written by any code in the process, the bridge included, land there.
bool capture_stderr() {
  g_saved_stderr = dup(STDERR_FILENO);
  g_captured = std::tmpfile();
  if (g_saved_stderr < 0 || !g_captured || dup2(fileno(g_captured), STDERR_FILENO) < 0) {
    check(false, "stderr could not be captured");
    finish_scenario();
    return false;
  }
  return true;
}

// Puts the real stderr back first, so the echoed lines reach the caller. Lines are read in pieces
// of up to 1023 characters; a longer line is read as several pieces, and only a piece that starts
// with the prefix counts. Lines without the prefix are dropped rather than echoed.
uint64_t captured_lines(std::string_view prefix) {
  dup2(g_saved_stderr, STDERR_FILENO);
  std::rewind(g_captured);
  uint64_t lines = 0;
  char line[1024];
  while (std::fgets(line, sizeof line, g_captured)) {
    if (!std::string_view(line).starts_with(prefix)) continue;
    ++lines;
    std::fputs(line, stderr);
  }
  return lines;
}

// A call without the right key gets nothing from the bridge, whatever its
// address: its fetch fails as one to an address nobody serves, and the bridge
// keeps nothing of it.
void scenario_fake_key() {
  // The bridge's lines are read back from a file of our own.
  if (!capture_stderr()) return;
  std::string unserved = g.server_base;
  unserved.replace(unserved.rfind(':'), std::string::npos, ":1/");  // nothing listens there
  // Each wrong call must fail exactly as the fetch to the unserved address does, error name and
  // message alike. The flood's thousand answers are reduced to their distinct values, which must
  // be that one failure.
  run_page_script(
      with_value(R"js(
    const call = (url, headers) => fetch(url, {method: 'POST',
        headers: Object.assign({'Content-Type': 'application/json'}, headers), body: '{}'})
      .then(r => 'answered ' + r.status, e => e.name + ': ' + e.message);
    const wrong = {'X-Bridge-Key': 'not-the-key'};
    const out = {
      wrong: await call('ipc://localhost/?echo', wrong),
      missing: await call('ipc://localhost/?echo', {}),
      bare: await call('ipc://localhost/', wrong),
      otherHost: await call('ipc://other/x', wrong),
      dots: await call('ipc://localhost/..', wrong),
      unserved: await call(__UNSERVED__, {}),
    };
    // A page that loops on wrong keys leaves nothing behind.
    const flood = [];
    for (let i = 0; i < 1000; i++) flood.push(call('ipc://localhost/?echo', wrong));
    out.flood = [...new Set(await Promise.all(flood))];
    out.after = await window.__DESKTOP__.core.invoke('echo', {after: 1});
    window.__result = out;
  )js",
                 "__UNSERVED__", unserved),
      [](Json r) {
        // The reference failure; every other answer is compared with it as a whole string.
        const Json failure = r["unserved"];
        check(failure.is_string() && failure.get<std::string>().starts_with("TypeError"),
              "an unserved address fails as a network error: " + r.dump());
        for (const char* name : {"wrong", "missing", "bare", "otherHost", "dots"})
          check(r[name] == failure, std::string(name) + ": no answer of ours: " + r.dump());
        check(r["flood"] == Json::array({failure}), "every flooded call alike: " + r.dump());
        check(r["after"] == Json{{"after", 1}}, "the bridge still answers: " + r.dump());
        auto stats = webview::gtk::bridge_stats(*g.app);
        // 5 single wrong calls plus the 1000 of the flood; the unserved fetch never reaches the
        // bridge, and the last call, with the right key, is answered rather than dropped.
        check(stats.dropped_calls == 1005,
              "the bridge dropped every call: " + std::to_string(stats.dropped_calls));
        check(stats.pending_calls == 0,
              "no dropped call is kept: " + std::to_string(stats.pending_calls));
        // Far fewer lines than calls: one a second at most.
        uint64_t lines = captured_lines("bridge: ");
        // At least one line, and at most one for every ten dropped calls: 1005 drops allow 100
        // lines.
        check(lines >= 1 && lines * 10 <= stats.dropped_calls,
              "the dropped calls' lines are bounded: " + std::to_string(lines));
        finish_scenario();
      });
}

// Many calls with ~1 MiB bodies at once to the channel-data fetch, which
// passes from any page: every call is answered, those that would take the
// calls in flight over the budget with the bridge's sentence, and the budget
// holds throughout and is whole again at the end.
void scenario_bridge_flood() {
  // Each of the 100 calls carries a pad 64 bytes under 1 MiB, so one call stays within the
  // argument limit while many together exceed the in-flight budget. Id 1 holds no channel data, so
  // a call within the budget is answered "channel data not found" and one over it is rejected with
  // busy_message(); any other answer lands in `other`. The echo afterwards shows the bridge still
  // answers.
  run_page_script(
      with_value(R"js(
    const core = window.__DESKTOP__.core;
    const pad = 'x'.repeat(1024 * 1024 - 64);
    const calls = [];
    for (let i = 0; i < 100; i++)
      calls.push(core.invoke('plugin:__bridge__|fetch', {id: 1, pad}).then(
          v => ({ok: true, v}), e => ({ok: false, v: e})));
    const answers = await Promise.all(calls);
    const out = {busy: 0, notFound: 0, other: []};
    for (const a of answers) {
      if (!a.ok && a.v === __BUSY__) out.busy++;
      else if (!a.ok && a.v === 'channel data not found') out.notFound++;
      else out.other.push(a);
    }
    out.after = await core.invoke('echo', {after: 1});
    window.__result = out;
  )js",
                 "__BUSY__", webview::bridge::busy_message()),
      [](Json r) {
        // Read once for the trace line, and read again below before the budget checks.
        auto stats = webview::gtk::bridge_stats(*g.app);
        trace("flood: " + std::to_string(r["busy"].get<int>()) + " over the budget, " +
              std::to_string(r["notFound"].get<int>()) + " answered; at most " +
              std::to_string(stats.peak_bytes_in_flight) + " bytes in flight");
        check(r["other"] == Json::array() && r["busy"].get<int>() + r["notFound"].get<int>() == 100,
              "every call answered, with the sentence or as usual: " + r.dump());
        // Both kinds must appear: some calls over the budget and some within it.
        check(r["busy"].get<int>() > 0, "the budget was reached: " + r.dump());
        check(r["notFound"].get<int>() > 0, "calls within it were answered: " + r.dump());
        check(r["after"] == Json{{"after", 1}}, "the bridge still answers: " + r.dump());
        stats = webview::gtk::bridge_stats(*g.app);
        // The peak the bridge recorded over the whole flood, not only the state at the end.
        check(stats.peak_bytes_in_flight <= webview::bridge::kMaxInFlightBytes,
              "the budget held: " + std::to_string(stats.peak_bytes_in_flight));
        check(stats.pending_calls == 0 && stats.bytes_in_flight == 0,
              "nothing is left in flight: " + std::to_string(stats.pending_calls) + " calls, " +
                  std::to_string(stats.bytes_in_flight) + " bytes");
        finish_scenario();
      });
}

// Whatever a page hands to invoke, it gets a promise back, and every failure
// rejects it: nothing throws at the caller.
void scenario_invoke_rejects() {
  // Each case runs inside try, so a synchronous throw is recorded as threw and a value that is not
  // a promise as notAPromise; only a rejection can match the expected texts. The cases cover names
  // and arguments that cannot become text or JSON, and a name that is not a string.
  run_page_script(
      R"js(
    const core = window.__DESKTOP__.core;
    const cyclic = {};
    cyclic.self = cyclic;
    const cases = {
      loneSurrogate: () => core.invoke('echo', {s: 'a\ud800b'}),
      loneSurrogateName: () => core.invoke('echo\udc00', {}),
      cyclic: () => core.invoke('echo', cyclic),
      bigint: () => core.invoke('echo', {n: 1n}),
      throwingGetter: () => core.invoke('echo', {get x() { throw new Error('no'); }}),
      throwingToJSON: () => core.invoke('echo', {toJSON() { throw new Error('no'); }}),
      hostileProxy: () => core.invoke('echo', new Proxy({}, {
        getPrototypeOf() { throw new Error('no'); }, get() { throw new Error('no'); } })),
      notAName: () => core.invoke(7, {}),
    };
    const out = {};
    for (const [name, call] of Object.entries(cases)) {
      let promise;
      try {
        promise = call();
      } catch (e) {
        out[name] = {threw: String(e)};
        continue;
      }
      if (!(promise instanceof Promise)) {
        out[name] = {notAPromise: typeof promise};
        continue;
      }
      out[name] = await promise.then(v => ({resolved: v}), e => ({rejected: String(e)}));
    }
    out.after = await core.invoke('echo', {after: 1});
    window.__result = out;
  )js",
      [](Json r) {
        const std::string name_text = "The command name must be well-formed text.";
        const std::string args_text = "The command's arguments cannot be sent as JSON.";
        const std::map<std::string, std::string> expected = {
            // Sent escaped, refused by the native side's reader.
            {"loneSurrogate", "the command's arguments are not valid JSON"},
            {"loneSurrogateName", name_text},
            {"cyclic", args_text},
            {"bigint", args_text},
            {"throwingGetter", args_text},
            {"throwingToJSON", args_text},
            {"hostileProxy", args_text},
            {"notAName", "The command name must be a string."},
        };
        // For each case the whole outcome must be {rejected: text}; a resolve, a throw or another
        // message fails.
        for (const auto& [name, text] : expected)
          check(r[name] == Json{{"rejected", text}},
                name + " rejects its promise with \"" + text + "\": " + r[name].dump());
        check(r["after"] == Json{{"after", 1}}, "the bridge still answers: " + r.dump());
        finish_scenario();
      });
}

// {"a", "b"} gives "[a, b]" and an empty list "[]"; used only in check texts.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += (out.empty() ? "" : ", ") + line;
  return "[" + out + "]";
}

// Polls `done` once per tick and calls `then` when it holds or after `left` polls, about 10 s by
// default (400 × 25 ms). `then` runs either way, so callers test the condition again with check.
// When `done` already holds, `then` runs at once without a tick.
void wait_for(std::function<bool()> done, std::function<void()> then, int left = 400) {
  if (done() || left == 0) {
    then();
    return;
  }
  after_a_tick([done, then, left] { wait_for(done, then, left - 1); });
}

// The last GtkApplicationWindow among the toplevels, which is the shell's main window here;
// dialogs, the drag source, menus and engine popups are plain windows and are skipped. Null before
// the window exists.
GtkWindow* app_window() {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (GTK_IS_APPLICATION_WINDOW(l->data)) found = GTK_WINDOW(l->data);
  g_list_free(all);
  return found;
}

// Keys through the X server, as the user types them. Without a window
// manager the keyboard follows the pointer: it goes over the window first,
// and the keys go once the window has the focus.
void send_keys(const std::string& keys) {
  // The pointer goes to screen point 200,200 first; a failed mousemove is ignored, as the focus
  // wait below decides.
  GError* error = nullptr;
  if (!g_spawn_command_line_sync("xdotool mousemove 200 200", nullptr, nullptr, nullptr, &error))
    g_clear_error(&error);
  // Waits up to about 10 s for the window to become active; if it never does, the check records it
  // but the keys are still sent.
  wait_for([] { return app_window() && gtk_window_is_active(app_window()); },
           [keys] {
             check(app_window() && gtk_window_is_active(app_window()), "the window has the focus");
             GError* error = nullptr;
             // Started without waiting, so the main loop keeps running to handle the keys and
             // whatever they set off.
             if (!g_spawn_command_line_async(("xdotool key " + keys).c_str(), &error)) {
               check(false, "xdotool");
               g_clear_error(&error);
             }
           });
}

// Real clicks through the X server: a script's click() would be stopped by
// the popup rule and prove nothing.
void click_element(const std::string& id, bool ctrl, std::function<void()> then) {
  // The point is 5 px inside the element's left edge and halfway down, in the view's coordinates.
  // It becomes a screen point by adding the window's origin on screen and the view's offset inside
  // the window. With ctrl, the key is held down around the click. The command runs to its end
  // before `then`, so the click has been sent when `then` starts.
  evaluate("(() => { const r = document.getElementById('" + id +
               "').getBoundingClientRect(); return {x: r.left + 5, y: r.top + r.height / 2}; })()",
           [ctrl, then](Json rect) {
             auto view = main_view();
             GtkWidget* widget = nullptr;
             for (GList* l = gtk_window_list_toplevels(); l; l = l->next) {
               if (GTK_IS_APPLICATION_WINDOW(l->data)) widget = GTK_WIDGET(l->data);
             }
             if (!widget) {
               check(false, "no window");
               finish_scenario();
               return;
             }
             GtkWidget* web = gtk_bin_get_child(GTK_BIN(widget));
             int ox = 0, oy = 0, wx = 0, wy = 0;
             gdk_window_get_origin(gtk_widget_get_window(widget), &ox, &oy);
             gtk_widget_translate_coordinates(web, widget, 0, 0, &wx, &wy);
             int x = ox + wx + rect["x"].get<int>();
             int y = oy + wy + rect["y"].get<int>();
             std::string command = "xdotool mousemove " + std::to_string(x) + " " +
                                   std::to_string(y) +
                                   (ctrl ? " keydown ctrl click 1 keyup ctrl" : " click 1");
             GError* error = nullptr;
             if (!g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, nullptr, &error)) {
               check(false, std::string("xdotool: ") + (error ? error->message : "?"));
               g_clear_error(&error);
             }
             then();
           });
}

void scenario_blank_link() {
  // The three clicks run one after another. The target _blank https link and the ctrl-click on the
  // plain link must reach neither the new-window hook nor the navigation hook. The ftp link,
  // clicked last, must reach the new-window hook. The page must still be index.html at the end.
  click_element("blank", false, [] {
    click_element("plain", true, [] {
      // A link of another scheme is not taken over: its real click reaches
      // the new-window hook, which shows the clicks above went through.
      click_element("ftp", false, [] {
        wait_for([] { return !g.new_windows.empty(); },
                 [] {
                   check(g.new_windows == std::vector<std::string>{"ftp://example.com/file"},
                         "only the ftp link asked for a new window");
                   // g.navigations holds every URL the hook saw, allowed or not, so any entry with
                   // that host means a click reached it.
                   for (const auto& url : g.navigations)
                     check(url.find("example.com") == std::string::npos, "no navigation to " + url);
                   evaluate("location.href", [](Json href) {
                     check(href.is_string() && href.get<std::string>().ends_with("/index.html"),
                           "the page stayed: " + href.dump());
                     finish_scenario();
                   });
                 });
      });
    });
  });
}

void scenario_bench() {
  // The test server's catch-all answer, "{}" with an Access-Control-Allow-Origin header, so the
  // page on the local scheme may read it.
  std::string ping = g.server_base + "ping";
  // 50 warm-up rounds of each kind, then 40 batches of 25 calls each; a batch's time is divided by
  // 25, and the median batch, in milliseconds, is multiplied by 1000 to give microseconds. 4000
  // polls give the script about 100 s.
  run_page_script(
      with_value(R"js(
    const core = window.__DESKTOP__.core;
    const median = a => { a.sort((x, y) => x - y); return a[a.length >> 1]; };
    const bridgeCall = () => core.invoke('echo', {});
    const httpCall = async () => (await fetch(__PING__, {method: 'POST', body: '{}'})).text();
    for (let i = 0; i < 50; i++) { await bridgeCall(); await httpCall(); }
    // The engine's clock ticks in whole milliseconds: time batches of calls.
    const batches = 40, per = 25;
    const bridge = [], http = [];
    for (let b = 0; b < batches; b++) {
      let t = performance.now();
      for (let i = 0; i < per; i++) await bridgeCall();
      bridge.push((performance.now() - t) / per);
      t = performance.now();
      for (let i = 0; i < per; i++) await httpCall();
      http.push((performance.now() - t) / per);
    }
    window.__result = {bridge_us: median(bridge) * 1000, http_us: median(http) * 1000};
  )js",
                 "__PING__", ping),
      [](Json r) {
        std::printf("bridge round trip: %.0f us (median of 40 batches of 25 calls)\n",
                    r["bridge_us"].get<double>());
        std::printf("fetch to a local HTTP server: %.0f us (median of 40 batches of 25 calls)\n",
                    r["http_us"].get<double>());
        finish_scenario();
      },
      4000);
}

// No verdict line: the caller judges the status and the run events traced by on_run_event.
void scenario_exit_code() {
  // From a worker, as an asynchronous command would.
  g.app->spawn([] { g.app->request_exit(7); });
}

// The first request, code 5, meets the counter at 1 and is prevented. A request that comes after
// the counter has been used is let through; the caller reads both in the traced events.
void scenario_exit_prevented() {
  g.prevent_next_exit = 1;
  g.app->request_exit(5);
  g.app->spawn([] { g.app->request_exit(6); });
}

void scenario_close_last() {
  // Closes the only window; the caller judges what the traced events and the status show after
  // that.
  auto window = g.app->get_webview_window("main");
  check(window && window->close().ok(), "close() accepted");
}

void scenario_close_prevented() {
  // The first CloseRequested uses the counter and is prevented; the second finds it at zero.
  g.prevent_next_close = 1;
  auto window = g.app->get_webview_window("main");
  (void)window->close();
  (void)window->close();
}

// What the process does with the signal is judged by the caller from the status and the traced
// events.
void scenario_sigterm() { std::raise(SIGTERM); }

// Ctrl+Q typed through the X server once the window has the focus; the caller judges the outcome.
void scenario_quit_key() { send_keys("ctrl+q"); }

void scenario_window_queries() {
  auto window = g.app->get_webview_window("main");
  check(window->label() == "main", "label");
  check(window->webview()->label() == "main", "web view label");
  check(window->is_visible().ok() && *window->is_visible(), "visible");
  check(window->is_decorated().ok() && *window->is_decorated(), "decorated");
  // Without a window manager nothing maximizes the window, so it must report false.
  check(window->is_maximized().ok() && !*window->is_maximized(),
        "not maximized (no window manager)");
  auto size = window->inner_size();
  check(size.ok() && size->width == 640 && size->height == 480,
        "inner size is the configured one: " +
            (size.ok() ? std::to_string(size->width) + "x" + std::to_string(size->height)
                       : size.error()));
  // The setting changes on the main thread and the count is checked on the very next line, so the
  // ThemeChanged event must be delivered during g_object_set itself.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  check(g.theme_changes == 1, "a theme change reaches the window's handlers");
  // From a worker, a query hops to the main thread and waits.
  g.app->spawn([window] {
    auto url = window->webview()->url();
    bool ok = url.ok() && url->href().ends_with("/index.html");
    (void)g.app->run_on_main([ok] {
      check(ok, "a worker reads the address through the main thread");
      auto monitors = g.app->monitors();
      check(monitors.ok() && !monitors->empty(), "monitors");
      finish_scenario();
    });
  });
}

// An answer for a page that has gone is dropped without harm, whether the
// page navigated away or its window closed.
void scenario_late_answer() {
  // Two answers for pages that have gone. First a held call is answered after its page has
  // navigated away, and the new page must still work. Then a second held call is kept while the
  // window closes; closing the last window raises an exit request, which is prevented once so the
  // answer can be sent from a worker before finish_scenario ends the run.
  evaluate("window.__DESKTOP__.core.invoke('hold', {}); null", [](Json) {
    wait_for([] { return g.held.has_value(); },
             [] {
               check(g.held.has_value(), "the held call arrived");
               g.on_next_load = [] {
                 // Answered on the main thread once frame.html has finished loading in place of
                 // the page that made the call.
                 g.held->resolve("too late");  // its page is gone
                 g.held.reset();
                 run_page_script(
                     "window.__result = await window.__DESKTOP__.core.invoke('echo', {after: 1});",
                     [](Json r) {
                       check(r == Json{{"after", 1}}, "the new page's calls work: " + r.dump());
                       evaluate("window.__DESKTOP__.core.invoke('hold', {}); null", [](Json) {
                         wait_for([] { return g.held.has_value(); },
                                  [] {
                                    // Holds the exit that closing the last window raises;
                                    // on_run_event then calls on_exit_prevented. finish_scenario's
                                    // own request later finds the counter at zero.
                                    g.prevent_next_exit = 1;
                                    // Once the window is gone and the exit it raised was held:
                                    g.on_exit_prevented = [] {
                                      // From a worker, as an asynchronous command would.
                                      webview::Responder held = *g.held;
                                      // Copied out and reset on the main thread, so the worker
                                      // works on its own copy and never touches g.held.
                                      g.held.reset();
                                      // The worker answers into the closed window, then asks the
                                      // main thread to finish.
                                      g.app->spawn([held] {
                                        held.resolve("too late");
                                        (void)g.app->run_on_main(finish_scenario);
                                      });
                                    };
                                    (void)g.app->get_webview_window("main")->close();
                                  });
                       });
                     });
               };
               (void)main_view()->navigate("frame.html");
             });
  });
}

// Records and traces every menu event id, whether it came from the menu bar or from the context
// menu's hook items.
void on_menu_event(webview::App&, const webview::MenuEvent& event) {
  g.menu_events.push_back(event.id);
  trace("menu:" + event.id);
  // The Window menu's Close Window, by its key.
  if (event.id == "ping") send_keys("ctrl+w");
}

void scenario_menu() {
  using webview::MenuItem;
  using webview::Predefined;
  // A menu bar with a custom item on Ctrl+K plus predefined items; "Ping_me" is passed as it
  // stands.
  webview::MenuBar bar;
  bar.menus.push_back(
      {"Test",
       {MenuItem::text_item("ping", "Ping_me", "CmdOrCtrl+K"), MenuItem::separator(),
        MenuItem::standard(Predefined::HideOthers), MenuItem::standard(Predefined::CloseWindow)}});
  bar.menus.push_back(
      {"Edit", {MenuItem::standard(Predefined::Undo), MenuItem::standard(Predefined::Copy)}});
  // Installed from a worker: the menu is built on the main thread.
  g.app->spawn([bar] {
    // set_menu is called from a worker, once with the menu and once with a copy whose first item
    // has an accelerator that must be refused. The results go to the main thread for checking. The
    // scenario ends when Ctrl+K raises "ping", which types Ctrl+W; the caller judges the traced
    // events.
    auto installed = g.app->set_menu(bar);
    webview::MenuBar broken = bar;
    broken.menus[0].items[0].accelerator = "CmdOrCtrl+Nope";
    auto refused = g.app->set_menu(broken);
    (void)g.app->run_on_main(
        [ok = installed.ok(), refused = refused.ok() ? std::string() : refused.error()] {
          check(ok, "the menu is installed");
          check(refused == "invalid accelerator: CmdOrCtrl+Nope",
                "a bad accelerator is refused: " + refused);
          // The refused menu left the first one in place: its key still works.
          send_keys("ctrl+k");
        });
  });
}

// The last visible toplevel of the given type, or null; used for message boxes and replace
// confirmations.
GtkWidget* find_visible(GType type) {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, type) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      found = GTK_WIDGET(l->data);
  g_list_free(all);
  return found;
}

void scenario_dialogs() {
  // A save dialog waits for the user, so asking for one on the main thread must fail rather than
  // block the loop that would show it.
  auto here = g.app->save_dialog("x");
  check(!here.ok(), "the save dialog refuses to wait on the main thread");
  // A fresh folder to choose in; when it cannot be made, /tmp is used instead.
  char* made = g_dir_make_tmp("engine-host-XXXXXX", nullptr);
  std::string dir = made ? made : "/tmp";
  g_free(made);

  // The worker blocks in each dialog in turn while the main thread, below, drives them: the first
  // is cancelled, the second answered with the folder and "chosen.txt". Only once both have
  // answered are the results sent back to the main thread.
  g.app->spawn_blocking([dir] {
    auto first = g.app->save_dialog("report.pdf");
    auto second = g.app->save_dialog("a.txt");
    (void)g.app->run_on_main([first, second, dir] {
      // A cancelled dialog is a successful answer that holds no path.
      check(first.ok() && !first->has_value(), "a cancelled save dialog answers nothing");
      check(second.ok() && second->has_value() && **second == dir + "/chosen.txt",
            "the chosen place: " + (second.ok() ? second->value_or("(none)") : second.error()));
      // A message box from the main thread must show with this title and text, neither modal nor
      // attached to a window; it is destroyed here since nobody answers it.
      g.app->message_box("Box title", "Box text");
      wait_for([] { return find_visible(GTK_TYPE_MESSAGE_DIALOG) != nullptr; },
               [] {
                 GtkWidget* box = find_visible(GTK_TYPE_MESSAGE_DIALOG);
                 check(box != nullptr, "the message box shows");
                 if (box) {
                   char* text = nullptr;
                   g_object_get(box, "text", &text, nullptr);
                   check(text && std::string(text) == "Box text", "its text");
                   g_free(text);
                   check(std::string(gtk_window_get_title(GTK_WINDOW(box))) == "Box title",
                         "its title");
                   check(!gtk_window_get_modal(GTK_WINDOW(box)), "not modal");
                   check(gtk_window_get_transient_for(GTK_WINDOW(box)) == nullptr,
                         "attached to no window");
                   gtk_widget_destroy(box);
                 }
                 finish_scenario();
               });
    });
  });

  // Each dialog is told apart by the name it offers.
  auto chooser = [](const char* name) -> GtkWidget* {
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
      GtkWidget* w = GTK_WIDGET(l->data);
      if (!GTK_IS_FILE_CHOOSER_DIALOG(w) || !gtk_widget_get_visible(w)) continue;
      char* current = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(w));
      if (current && std::string(current) == name) found = w;
      g_free(current);
    }
    g_list_free(all);
    return found;
  };
  // The first dialog is answered before the second is looked for, since the worker opens the
  // second only after the first has returned.
  wait_for([chooser] { return chooser("report.pdf") != nullptr; },
           [chooser, dir] {
             GtkWidget* dialog = chooser("report.pdf");
             check(dialog != nullptr, "the save dialog shows, offering the suggested name");
             if (dialog) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
             wait_for([chooser] { return chooser("a.txt") != nullptr; },
                      [chooser, dir] {
                        GtkWidget* again = chooser("a.txt");
                        check(again != nullptr, "the second save dialog shows");
                        if (!again) return;
                        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(again), dir.c_str());
                        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(again), "chosen.txt");
                        // The dialog checks the place it was given before it answers.
                        auto in_dir = [again, dir] {
                          char* folder =
                              gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(again));
                          bool there = folder && dir == folder;
                          g_free(folder);
                          return there;
                        };
                        wait_for(in_dir, [again] {
                          gtk_dialog_response(GTK_DIALOG(again), GTK_RESPONSE_ACCEPT);
                        });
                      });
           });
}

// A page's request for a new window that the hook allows opens a plain
// window of the engine's own: no label, not one of the shell's windows, its
// navigations decided by the opener's hook.
void scenario_popup() {
  // A visible toplevel that is not an application window and whose child is a WebKitWebView: the
  // engine's window for an allowed new window, never the shell's main window.
  auto popup_window = []() -> GtkWidget* {
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
      GtkWidget* w = GTK_WIDGET(l->data);
      if (GTK_IS_WINDOW(w) && !GTK_IS_APPLICATION_WINDOW(w) && gtk_widget_get_visible(w) &&
          GTK_IS_BIN(w) && WEBKIT_IS_WEB_VIEW(gtk_bin_get_child(GTK_BIN(w))))
        found = w;
    }
    g_list_free(all);
    return found;
  };
  // Target _blank and the "?allow" query make on_new_window answer Allow.
  click_element("popup", false, [popup_window] {
    wait_for(
        [popup_window] { return popup_window() != nullptr; },
        [popup_window] {
          check(g.new_windows == std::vector<std::string>{"testapp://localhost/frame.html?allow"},
                "the hook was asked once");
          GtkWidget* popup = popup_window();
          check(popup != nullptr, "the new window opened");
          auto windows = g.app->webview_windows();
          // The shell still lists only "main": the popup was not made one of its windows.
          check(windows.size() == 1 && windows[0]->label() == "main",
                "it is none of the shell's windows");
          if (!popup) {
            finish_scenario();
            return;
          }
          // Its navigations are the opener's to decide, its first load
          // included.
          static const std::string first = "testapp://localhost/frame.html?allow";
          // Statics, so the lambdas below can use them without capturing.
          static const std::string away = "https://example.com/from-the-new-window";
          auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(popup)));
          // How often the navigation hook has been asked about this URL so far.
          auto seen = [](const std::string& url) {
            return std::count(g.navigations.begin(), g.navigations.end(), url);
          };
          // Waits until the hook has seen the popup's first URL and the popup has stopped loading.
          wait_for([view, seen] { return seen(first) > 0 && !webkit_web_view_is_loading(view); },
                   [popup, view, seen] {
                     check(seen(first) == 1, "its first load was decided by the opener's hook: " +
                                                 joined(g.navigations));
                     // The popup navigates itself to an address on_navigation refuses, as it
                     // contains "example.com". The script runs straight on the popup's own web
                     // view, since the shell's evaluate only reaches "main".
                     std::string script = "location.href = '" + away + "'";
                     webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr,
                                                         nullptr, nullptr, nullptr);
                     wait_for([seen] { return seen(away) > 0; },
                              [popup, view, seen] {
                                check(seen(away) == 1, "its page's navigation asked the hook: " +
                                                           joined(g.navigations));
                                const char* uri = webkit_web_view_get_uri(view);
                                // Refused, the popup must still show its first URL.
                                check(uri && first == uri,
                                      std::string("refused, it stays on its page: ") +
                                          (uri ? uri : "(none)"));
                                // Destroyed here so the popup does not outlive the scenario's
                                // checks.
                                gtk_widget_destroy(popup);
                                finish_scenario();
                              });
                   });
        });
  });
}

// A page of another origin is judged by its origin: the table's remote
// entry lets it through, the local-only command not.
void scenario_remote() {
  g.on_next_load = [] {
    run_page_script(R"js(
      const core = window.__DESKTOP__.core;
      const settle = p => p.then(v => ({ok: true, v}), e => ({ok: false, v: e}));
      window.__result = {
        remote: await settle(core.invoke('remote_echo', {r: 1})),
        local: await settle(core.invoke('echo', {})),
      };
    )js",
                    [](Json r) {
                      expect_answer(r, "remote", true, Json{{"r", 1}});
                      expect_answer(r, "local", false, "Command echo not allowed by ACL");
                      finish_scenario();
                    });
  };
  (void)main_view()->navigate(g.server_base + "remote.html");
}

// Files dragged onto a window that asks the shell to take them reach the
// window's handlers, not the page.
void drag_file_onto_page(std::function<void()> then) {
  // A drag source of our own, in a window beside the main one.
  GtkWidget* source_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // An event box gives the drag source a window of its own to take input; 100 × 100, so the drag
  // can start 50 px in, at its centre.
  GtkWidget* source = gtk_event_box_new();
  gtk_widget_set_size_request(source, 100, 100);
  gtk_container_add(GTK_CONTAINER(source_window), source);
  // One target, text/uri-list, started by button 1, with copy as the only action.
  static const GtkTargetEntry kTargets[] = {{const_cast<char*>("text/uri-list"), 0, 0}};
  gtk_drag_source_set(source, GDK_BUTTON1_MASK, kTargets, 1, GDK_ACTION_COPY);
  // Answers the drop target's request with one file URI; scenario_file_drop_shell expects it to
  // arrive as a path with a real space in place of %20.
  auto give_file =
      +[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
        const char* uris[] = {"file:///tmp/dropped%20file.txt", nullptr};
        gtk_selection_data_set_uris(data, const_cast<char**>(uris));
      };
  g_signal_connect(source, "drag-data-get", G_CALLBACK(give_file), nullptr);
  // Placed at screen point 900,600, apart from the drop point in the main window.
  gtk_window_move(GTK_WINDOW(source_window), 900, 600);
  gtk_widget_show_all(source_window);
  // Screen coordinates mean something only once the source is mapped.
  wait_for([source] { return gtk_widget_get_mapped(source); },
           [source, then] {
             int sx = 0, sy = 0;
             gdk_window_get_origin(gtk_widget_get_window(source), &sx, &sy);
             GtkWindow* main = app_window();
             GtkWidget* web = gtk_bin_get_child(GTK_BIN(main));
             int ox = 0, oy = 0, wx = 0, wy = 0;
             gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(main)), &ox, &oy);
             gtk_widget_translate_coordinates(web, GTK_WIDGET(main), 0, 0, &wx, &wy);
             // The drop point is 200,200 inside the main view, in screen coordinates.
             int tx = ox + wx + 200, ty = oy + wy + 200;
             // One xdotool run does press, move and release: the button goes down on the source,
             // the pointer moves to the target in ten equal steps with pauses between them, and
             // the button is released after a last pause. Step 5 of 10, for example, is halfway:
             // sx + 50 + (tx − sx − 50) × 5 / 10.
             std::string command = "sh -c 'xdotool mousemove " + std::to_string(sx + 50) + " " +
                                   std::to_string(sy + 50) + " mousedown 1 sleep 0.2";
             for (int step = 1; step <= 10; ++step)
               command += " mousemove " + std::to_string(sx + 50 + (tx - sx - 50) * step / 10) +
                          " " + std::to_string(sy + 50 + (ty - sy - 50) * step / 10) +
                          " sleep 0.05";
             command += " sleep 0.3 mouseup 1'";
             GError* error = nullptr;
             // Started without waiting, because the main loop must keep running during the drag to
             // answer drag-data-get and take the drop.
             if (!g_spawn_command_line_async(command.c_str(), &error)) {
               check(false, "xdotool");
               g_clear_error(&error);
             }
             // `then` runs right after the command starts, before the drop; callers wait for the
             // drop themselves.
             then();
           });
}

void scenario_file_drop_shell() {
  // The page accepts drops itself: its dragover handler prevents the default so it is a drop
  // target, and its drop handler counts drops in window.__drops. The shell must still take the
  // file and the page see no drop.
  evaluate(
      "window.__drops = []; document.addEventListener('dragover', e => e.preventDefault());"
      "document.addEventListener('drop', e => { e.preventDefault(); window.__drops.push(1); }); "
      "null",
      [](Json) {
        drag_file_onto_page([] {
          wait_for([] { return !g.drops.empty(); },
                   [] {
                     check(g.drops == std::vector<std::string>{"/tmp/dropped file.txt"},
                           "the shell took the file");
                     evaluate("window.__drops.length", [](Json n) {
                       check(n == 0, "the page saw no drop");
                       finish_scenario();
                     });
                   });
        });
      });
}

// A page left with a thousand calls pending after wrong keys, and a stderr
// that nobody drains: the terminate path still ends the process.
void scenario_drop_flood() {
  // The fetches are started and not awaited, so __result is set while all of them are still
  // pending.
  run_page_script(R"js(
    for (let i = 0; i < 1000; i++)
      fetch('ipc://localhost/?echo', {method: 'POST',
          headers: {'Content-Type': 'application/json', 'X-Bridge-Key': 'not-the-key'}, body: '{}'});
    window.__result = true;
  )js",
                  [](Json) {
                    // Waits until the bridge has dropped all 1000, then raises SIGTERM; the caller
                    // judges that the process ended.
                    wait_for(
                        [] { return webview::gtk::bridge_stats(*g.app).dropped_calls == 1000; },
                        [] { std::raise(SIGTERM); });
                  });
}

// Calls `then` once the main web view's current load has ended, committed or
// not (the engine's own FINISHED, which the page-load hook may not pass on).
void after_load_ends(std::function<void()> then) {
  // Kept on the heap because the handler outlives this call; it holds `then` and the handler's id,
  // so the handler can disconnect itself.
  struct Once {
    std::function<void()> then;
    gulong id = 0;
  };
  auto* once = new Once{std::move(then)};
  // The web view inside the application window, connected to directly so a load the page-load hook
  // does not report is still seen.
  GtkWidget* view = gtk_bin_get_child(GTK_BIN(app_window()));
  once->id =
      g_signal_connect(view, "load-changed",
                       G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent load, gpointer data) {
                         // Every other load event is ignored; only FINISHED ends a load, committed
                         // or not.
                         if (load != WEBKIT_LOAD_FINISHED) return;
                         auto* once = static_cast<Once*>(data);
                         g_signal_handler_disconnect(view, once->id);
                         // `then` is moved out before the Once is freed and called last, so it may
                         // start another load or connect another handler.
                         auto then = std::move(once->then);
                         delete once;
                         then();
                       }),
                       once);
}

// The save dialog offering `name` (any save dialog when null).
GtkWidget* find_chooser(const char* name) {
  // A null name matches any visible file chooser dialog; otherwise the dialog's current name must
  // equal it. With several matches the last in the toplevel list is returned.
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (!GTK_IS_FILE_CHOOSER_DIALOG(w) || !gtk_widget_get_visible(w)) continue;
    char* current = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(w));
    if (!name || (current && std::string(current) == name)) found = w;
    g_free(current);
  }
  g_list_free(all);
  return found;
}

// Loads that never commit leave the page and start no page load: a 204
// answer, and a response that becomes a download. A real navigation still
// starts one.
void scenario_no_commit() {
  // Cleared before the navigation to /nocontent at the end of this function, so every entry after
  // it comes from the loads under test.
  g.loads.clear();  // the first page's
  // Registered before that navigation starts. The 204 answer leaves index.html in place and must
  // record no Started or Finished entry.
  after_load_ends([] {
    check(g.loads.empty(), "a 204 answer is no page load: " + joined(g.loads));
    (void)main_view()->navigate(g.server_base + "attachment?name=no-commit.bin");
    // The attachment response becomes a download, found by its save dialog; cancelling it and
    // waiting until no download is under way leaves the list to be judged.
    wait_for(
        [] { return find_chooser(nullptr) != nullptr; },
        [] {
          GtkWidget* dialog = find_chooser(nullptr);
          check(dialog != nullptr, "the download asks where to save it");
          if (dialog) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
          wait_for(
              [] { return webview::gtk::downloads_under_way(*g.app) == 0; },
              [] {
                check(g.loads.empty(), "a download is no page load: " + joined(g.loads));
                auto url = main_view()->url();
                check(url.ok() && url->href().ends_with("/index.html"), "the page stayed");
                // A real navigation, to frame.html, must record exactly one Started and one
                // Finished; on_next_load fires on that Finished.
                g.on_next_load = [] {
                  std::string frame = "testapp://localhost/frame.html";
                  check(
                      g.loads == std::vector<std::string>{"Started " + frame, "Finished " + frame},
                      "a real navigation starts and finishes one page load: " + joined(g.loads));
                  finish_scenario();
                };
                (void)main_view()->navigate("frame.html");
              });
        });
  });
  (void)main_view()->navigate(g.server_base + "nocontent");
}

// The bytes the server sends for a download, in two halves.
const std::string& download_body() {
  // 256 KiB of a fixed pattern, built once. Static storage lets the soup server send it with
  // SOUP_MEMORY_STATIC; its bytes are compared with the saved file, and half its size picks out
  // the partial file.
  static const std::string body = [] {
    std::string out(256 * 1024, '\0');
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return out;
  }();
  return body;
}

// The names directly inside `dir`, sorted; a folder that cannot be opened gives an empty list
// through the error_code overload rather than an exception.
std::vector<std::string> folder_entries(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string file_text(const std::filesystem::path& path) {
  // The whole file as bytes; a file that cannot be opened reads as empty.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where the engine puts a download nobody handles.
bool in_default_places(const std::string& name) {
  std::error_code ec;
  // The user's Downloads folder when GLib knows one, and the home folder; the error_code overloads
  // turn failures into false.
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return (downloads && std::filesystem::exists(std::filesystem::path(downloads) / name, ec)) ||
         std::filesystem::exists(std::filesystem::path(g_get_home_dir()) / name, ec);
}

// A link to an attachment: the save dialog offers the server's name,
// cleaned; nothing is written before the user chooses; Cancel leaves
// nothing; the chosen place gets the file only once it is complete.
void scenario_download() {
  // A fresh folder. Its path and the offered name are statics, so the captureless lambdas given to
  // wait_for can read them.
  char* made = g_dir_make_tmp("engine-download-XXXXXX", nullptr);
  static std::string dir;
  dir = made ? made : "";
  g_free(made);
  static std::string offered;  // the name the server suggests, cleaned
  std::string pid = std::to_string(getpid());
  // The server is asked for "report|<pid>.bin" ("%7C" in the link), and the dialog must offer it
  // with "|" turned into "_". The pid keeps the name apart from files other runs left in Downloads
  // or home.
  offered = "report_" + pid + ".bin";
  std::string link = g.server_base + "attachment?name=report%7C" + pid + ".bin";
  // Clicks a link the page makes itself, so the request comes from the page.
  auto click = [](const std::string& href) {
    evaluate(with_value("(() => { const a = document.createElement('a'); a.href = __HREF__;"
                        " document.body.append(a); a.click(); return null; })()",
                        "__HREF__", href),
             [](Json) {});
  };
  // Checks the chosen folder, and both the cleaned and the raw name in the default places.
  auto nothing_written = [pid](const char* when) {
    check(folder_entries(dir).empty(),
          std::string("nothing in the folder ") + when + ": " + joined(folder_entries(dir)));
    for (const std::string& name : {offered, "report|" + pid + ".bin"})
      check(!in_default_places(name), std::string("nothing in Downloads or home ") + when);
  };

  // First round: the dialog is cancelled, and nothing may be written anywhere before or after.
  click(link);
  wait_for(
      [] { return find_chooser(offered.c_str()) != nullptr; },
      [=] {
        GtkWidget* dialog = find_chooser(offered.c_str());
        check(dialog != nullptr, "the save dialog offers the cleaned name " + offered);
        nothing_written("while the dialog is up");
        if (dialog) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        wait_for(
            [] { return webview::gtk::downloads_under_way(*g.app) == 0; },
            [=] {
              nothing_written("after Cancel");
              // Again, with the second half of the body held back until the file
              // has reached the disk.
              click(link + "&hold=1");
              // Second round: "hold=1" makes the server send half the body and keep the message in
              // g.held_download; the wait needs both the dialog and that message.
              wait_for(
                  [] { return find_chooser(offered.c_str()) != nullptr && g.held_download; },
                  [=] {
                    GtkWidget* again = find_chooser(offered.c_str());
                    check(again != nullptr && g.held_download, "the second download asks again");
                    if (!again || !g.held_download) {
                      finish_scenario();
                      return;
                    }
                    nothing_written("before the choice");
                    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(again), dir.c_str());
                    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(again), "chosen.bin");
                    auto in_dir = [again] {
                      char* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(again));
                      bool there = folder && dir == folder;
                      g_free(folder);
                      return there;
                    };
                    wait_for(in_dir, [again] {
                      gtk_dialog_response(GTK_DIALOG(again), GTK_RESPONSE_ACCEPT);
                      // The first half lands in a folder of its own beside the chosen
                      // place; the chosen place stays empty.
                      auto partial = [] {
                        // Looks one level down in dir for a file exactly half the body's size and
                        // returns the name of the folder holding it, or "" while there is none.
                        for (const auto& name : folder_entries(dir)) {
                          std::filesystem::path folder = std::filesystem::path(dir) / name;
                          for (const auto& file : folder_entries(folder.string())) {
                            std::error_code ec;
                            // On failure file_size returns static_cast<uintmax_t>(-1) and sets ec,
                            // so a failed read never counts as the partial file.
                            if (std::filesystem::file_size(folder / file, ec) ==
                                    download_body().size() / 2 &&
                                !ec)
                              return name;
                          }
                        }
                        return std::string();
                      };
                      wait_for(
                          [partial] { return !partial().empty(); },
                          [partial] {
                            std::string folder = partial();
                            // While the download waits for its second half, dir must hold the
                            // partial folder and nothing else.
                            check(!folder.empty() &&
                                      folder_entries(dir) == std::vector<std::string>{folder},
                                  "the partial file is kept apart: " + joined(folder_entries(dir)));
                            const std::string& body = download_body();
                            SoupMessageBody* out =
                                soup_server_message_get_response_body(g.held_download);
                            // The rest of the body, from the middle to the end, appended without a
                            // copy since download_body is static.
                            soup_message_body_append(out, SOUP_MEMORY_STATIC,
                                                     body.data() + body.size() / 2,
                                                     body.size() - body.size() / 2);
                            // Marks the body complete and unpauses the message, so libsoup sends
                            // the remainder and ends the response.
                            soup_message_body_complete(out);
                            soup_server_message_unpause(g.held_download);
                            // Cleared so no later check sees a message that has already been
                            // finished.
                            g.held_download = nullptr;
                            wait_for([] { return webview::gtk::downloads_under_way(*g.app) == 0; },
                                     [] {
                                       // Once the download has ended, the partial folder must be
                                       // gone and the chosen file present and complete.
                                       check(folder_entries(dir) ==
                                                 std::vector<std::string>{"chosen.bin"},
                                             "only the chosen file is left: " +
                                                 joined(folder_entries(dir)));
                                       check(file_text(std::filesystem::path(dir) / "chosen.bin") ==
                                                 download_body(),
                                             "the chosen file is complete");
                                       check(!in_default_places(offered),
                                             "nothing in Downloads or home");
                                       std::error_code ec;
                                       std::filesystem::remove_all(dir, ec);
                                       finish_scenario();
                                     });
                          });
                    });
                  });
            });
      });
}

// ------------------------------------------- downloads from a server that misbehaves
// A server of its own, on raw sockets, for what a well-behaved HTTP server
// never does: a body cut short, a connection reset mid-body. Each connection
// carries one request, answered on a thread of the service.
struct RawServer {
  // A threaded socket service on loopback; base is set by start_raw_server.
  GSocketService* service = nullptr;
  std::string base;  // "http://127.0.0.1:<port>/"
  // Counts download requests; atomic because raw_request runs on service threads while scenarios
  // read it on the main thread.
  std::atomic<int> downloads{0};
};
RawServer raw;

constexpr size_t kMiB = 1024 * 1024;

const std::string& raw_body() {
  // 4 MiB of a fixed pattern, built once; C++ runs the initializer a single time even when several
  // service threads ask first. /cut and /reset send its first half.
  static const std::string body = [] {
    std::string out(4 * kMiB, '\0');
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>((i * 13 + i / 509) & 0xff);
    return out;
  }();
  return body;
}

std::string gzipped(const std::string& text) {
  // gzip at the default level (-1): the text goes through a converter stream into a growable
  // memory stream, and closing the converter stream flushes the gzip trailer before the data is
  // read. The objects are released after the result has been copied out.
  GZlibCompressor* gzip = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, -1);
  GOutputStream* memory = g_memory_output_stream_new_resizable();
  GOutputStream* out = g_converter_output_stream_new(memory, G_CONVERTER(gzip));
  g_output_stream_write_all(out, text.data(), text.size(), nullptr, nullptr, nullptr);
  g_output_stream_close(out, nullptr, nullptr);
  std::string result(
      static_cast<const char*>(g_memory_output_stream_get_data(G_MEMORY_OUTPUT_STREAM(memory))),
      g_memory_output_stream_get_data_size(G_MEMORY_OUTPUT_STREAM(memory)));
  g_object_unref(out);
  g_object_unref(memory);
  g_object_unref(gzip);
  return result;
}

// Runs on a service thread for one connection. It reads until the blank line that ends the headers
// or 64 KiB, and gives up without an answer when the peer closes or a read fails first. A request
// body is never read.
gboolean raw_request(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer) {
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) return TRUE;
    request.append(buffer, static_cast<size_t>(n));
  }
  // From "GET /cut?name=x.bin HTTP/1.1" the target is "/cut?name=x.bin", the path "/cut" and the
  // name "x.bin": everything after "name=", as it stands, with no URL decoding.
  size_t start = request.find(' ') + 1;
  std::string target = request.substr(start, request.find(' ', start) - start);
  std::string path = target.substr(0, target.find('?'));
  std::string name = target.find("name=") == std::string::npos
                         ? "file.bin"
                         : target.substr(target.find("name=") + 5);
  // write_all blocks this thread until every byte is written or the write fails; the result is not
  // checked by the paths below.
  auto send = [out](std::string_view bytes) {
    return g_output_stream_write_all(out, bytes.data(), bytes.size(), nullptr, nullptr, nullptr);
  };
  const std::string& body = raw_body();
  // The head shared by the download paths; each adds its own length and the blank line.
  std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
      "Content-Disposition: attachment; filename=\"" +
      name + "\"\r\nConnection: close\r\n";
  std::string_view whole = body, half = whole.substr(0, whole.size() / 2);
  // Every download path but /gzip announces the full 4 MiB as Content-Length, whatever it then
  // sends.
  if (path == "/cut" || path == "/reset" || path == "/held" || path == "/whole") {
    ++raw.downloads;
    send(head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    if (path == "/cut") {
      send(half);  // and a clean close: the engine reports no error
    } else if (path == "/reset") {
      // After half the body, linger on with a zero timeout makes the close below reset the
      // connection instead of ending it in order.
      send(half);
      linger reset{1, 0};
      setsockopt(g_socket_get_fd(g_socket_connection_get_socket(connection)), SOL_SOCKET, SO_LINGER,
                 &reset, sizeof reset);
    } else {
      send(whole);  // "/held" blocks here until the client reads or goes
    }
  } else if (path == "/gzip") {
    ++raw.downloads;
    // Encoded once and kept; Content-Length is the encoded size, while the decoded body is 4 MiB.
    static const std::string encoded = gzipped(body);
    send(head + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(encoded.size()) +
         "\r\n\r\n" + encoded);
  } else if (path == "/workspace.html") {
    // The page scenario_download_queue loads from this server, so its iframes' "/held" URLs come
    // here.
    constexpr std::string_view kPage = "<!doctype html><title>workspace</title><body>workspace";
    send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
         std::to_string(kPage.size()) + "\r\nConnection: close\r\n\r\n" + std::string(kPage));
  } else {  // the page's own requests: an autosave, say
    send(
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n"
        "Connection: close\r\n\r\nsaved");
  }
  // Every answered path ends by closing the connection, which for /reset sends the reset.
  g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
  // TRUE tells the service the connection was handled here.
  return TRUE;
}

void start_raw_server() {
  // Up to 64 connections are served at once, each on its own thread, so ten held downloads still
  // leave threads for the page's other requests.
  raw.service = g_threaded_socket_service_new(64);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  GSocketAddress* bound = nullptr;
  GError* error = nullptr;
  // Port 0 lets the system choose; the chosen port is read back from the bound address.
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(raw.service), address, G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &error))
    base::fatal(std::string("raw test server: ") + error->message);
  raw.base = "http://127.0.0.1:" +
             std::to_string(g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound))) + "/";
  g_object_unref(bound);
  g_object_unref(address);
  g_object_unref(loopback);
  // raw_request answers each accepted connection.
  g_signal_connect(raw.service, "run", G_CALLBACK(raw_request), nullptr);
  g_socket_service_start(raw.service);
}

int visible_choosers() {
  // Visible file chooser dialogs; scenario_download_queue needs exactly one at a time.
  int n = 0;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) ++n;
  g_list_free(all);
  return n;
}

// Answers the save dialog offering `offered` with `folder`/`name`, agreeing
// to replace the file there, then calls `then`.
void choose_place(const std::string& offered, const std::string& folder, const std::string& name,
                  std::function<void()> then) {
  // The same steps as the other save dialogs: find it by the offered name, set folder and name,
  // wait until the folder reads back, accept. Then the replace confirmation is accepted;
  // scenario_download_cut writes the target first, so there is always a file to replace. `then`
  // runs after the confirmation, or after the wait gives up.
  wait_for([offered] { return find_chooser(offered.c_str()) != nullptr; },
           [=] {
             GtkWidget* dialog = find_chooser(offered.c_str());
             check(dialog != nullptr, "the save dialog offers " + offered);
             if (!dialog) {
               finish_scenario();
               return;
             }
             gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
             gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), name.c_str());
             // The accept waits until the dialog reports the folder just set.
             auto in_folder = [dialog, folder] {
               char* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
               bool there = current && folder == current;
               g_free(current);
               return there;
             };
             wait_for(in_folder, [dialog, then] {
               gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
               // The dialog asks before it replaces a file: "Replace".
               wait_for([] { return find_visible(GTK_TYPE_MESSAGE_DIALOG) != nullptr; },
                        [then] {
                          GtkWidget* confirm = find_visible(GTK_TYPE_MESSAGE_DIALOG);
                          check(confirm != nullptr, "the dialog asks to replace the file");
                          if (confirm)
                            gtk_dialog_response(GTK_DIALOG(confirm), GTK_RESPONSE_ACCEPT);
                          then();
                        });
             });
           });
}

// "Title: text" of the visible message box, or "" when none shows; compared whole in
// scenario_download_cut.
std::string message_box_text() {
  GtkWidget* box = find_visible(GTK_TYPE_MESSAGE_DIALOG);
  if (!box) return "";
  char* text = nullptr;
  g_object_get(box, "text", &text, nullptr);
  std::string out = text ? text : "";
  g_free(text);
  return std::string(gtk_window_get_title(GTK_WINDOW(box))) + ": " + out;
}

// Like the click in scenario_download, but the link is removed again after the click.
void click_link(const std::string& href) {
  evaluate(with_value("(() => { const a = document.createElement('a'); a.href = __HREF__;"
                      " document.body.append(a); a.click(); a.remove(); return null; })()",
                      "__HREF__", href),
           [](Json) {});
}

// A download that did not arrive whole never takes the place of the file
// the user agreed to replace: its partial data goes and the user is told,
// once. One that did (here gzip-encoded, where the announced length is the
// encoded body's and the engine counts decoded bytes) is saved.
void scenario_download_cut() {
  // One case per raw server path, with whether its body arrives whole.
  struct Case {
    const char* path;
    bool whole;
  };
  // "cut" and "reset" deliver half of an announced 4 MiB; "gzip" delivers an encoded body shorter
  // than the decoded bytes the engine counts; "whole" delivers everything.
  static const Case kCases[] = {{"cut", false}, {"reset", false}, {"gzip", true}, {"whole", true}};
  char* made = g_dir_make_tmp("engine-download-cut-XXXXXX", nullptr);
  // A static, so the self-calling `next` reaches the folder without capturing it.
  static std::string dir;
  dir = made ? made : "";
  g_free(made);
  static constexpr std::string_view kOld = "the user's own file";
  // `next` runs one case and calls itself with the next index once that case's checks are done, so
  // the cases run strictly in order on the main loop; past the last case the folder is removed and
  // the scenario ends.
  auto next = std::make_shared<std::function<void(size_t)>>();
  *next = [next](size_t index) {
    if (index == std::size(kCases)) {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
      finish_scenario();
      return;
    }
    const Case& c = kCases[index];
    std::string name = std::string(c.path) + ".bin";
    std::filesystem::path target = std::filesystem::path(dir) / name;
    {
      // The user's file is written before the download, so the dialog has a file to replace and a
      // failed download can be seen to leave it alone.
      std::ofstream old(target, std::ios::binary);
      old << kOld;
    }
    // Offered under a different name from the target, so find_chooser picks out this case's
    // dialog.
    std::string offered = "offered-" + name;
    click_link(raw.base + c.path + "?name=" + offered);
    choose_place(offered, dir, name, [=] {
      wait_for(
          [] { return webview::gtk::downloads_under_way(*g.app) == 0; },
          [=] {
            check(webview::gtk::downloads_under_way(*g.app) == 0, name + ": the download ended");
            std::vector<std::string> targets;
            // Each case leaves exactly its own target, so after case index i the folder holds the
            // targets of cases 0 to i, sorted: after "gzip", index 2, that is cut.bin, gzip.bin
            // and reset.bin.
            for (size_t i = 0; i <= index; ++i)
              targets.push_back(std::string(kCases[i].path) + ".bin");
            std::sort(targets.begin(), targets.end());
            check(folder_entries(dir) == targets,
                  name + ": no partial folder is left: " + joined(folder_entries(dir)));
            // The text the failure box must show for this target name.
            std::string expected_box =
                "Download failed: \xE2\x80\x9C" + name + "\xE2\x80\x9D could not be downloaded.";
            auto judge = [=] {
              if (c.whole) {
                check(file_text(target) == raw_body(), name + ": saved whole");
                check(message_box_text().empty(),
                      name + ": nothing to tell: " + message_box_text());
              } else {
                check(file_text(target) == kOld, name + ": the user's file is untouched");
                check(message_box_text() == expected_box,
                      name + ": the user is told: \"" + message_box_text() + "\"");
                // Every visible message box is counted and destroyed, so none is left for the next
                // case; exactly one must have shown.
                GList* all = gtk_window_list_toplevels();
                int boxes = 0;
                for (GList* l = all; l; l = l->next)
                  if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
                    ++boxes, gtk_widget_destroy(GTK_WIDGET(l->data));
                g_list_free(all);
                check(boxes == 1, name + ": told once, not " + std::to_string(boxes) + " times");
              }
              (*next)(index + 1);
            };
            // A whole download shows no box, so it is judged at once; a failed one waits for the
            // box first.
            if (c.whole)
              judge();
            else
              wait_for([] { return find_visible(GTK_TYPE_MESSAGE_DIALOG) != nullptr; }, judge);
          });
    });
  };
  (*next)(0);
}

// A page that starts many downloads at once: one save dialog at a time, one
// more download waits for it, the rest are cancelled at once with a bounded
// stderr line. Those waiting keep their connections open, yet the page's
// own requests and the bridge still get through.
void scenario_download_queue() {
  // Ten downloads are started together from a page on the raw server, with stderr captured to
  // count the lines about them.
  if (!capture_stderr()) return;
  static constexpr int kDownloads = 10;
  // Runs once workspace.html from the raw server has loaded, so the iframes' "/held" URLs reach
  // raw_request.
  g.on_next_load = [] {
    evaluate("for (let i = 0; i < " + std::to_string(kDownloads) +
                 "; i++) { const f = document.createElement('iframe');"
                 " f.src = '/held?name=queued-' + i + '.bin'; document.body.append(f); } null",
             [](Json) {});
    // All ten must reach the server while only two stay under way; up to 800 polls, about 20 s.
    wait_for(
        [] {
          return raw.downloads == kDownloads && webview::gtk::downloads_under_way(*g.app) == 2;
        },
        [] {
          check(raw.downloads == kDownloads,
                "every download was asked for: " + std::to_string(raw.downloads));
          check(webview::gtk::downloads_under_way(*g.app) == 2,
                "two wait for a choice, the rest went: " +
                    std::to_string(webview::gtk::downloads_under_way(*g.app)));
          check(visible_choosers() == 1,
                "one save dialog at a time: " + std::to_string(visible_choosers()));
          // With the held connections open, a request the page sends itself and a bridge call must
          // both be answered. remote_echo, because the page's origin is the raw server's.
          run_page_script(
              R"js(
                const saved = await fetch('/autosave', {method: 'POST', body: 'work'});
                window.__result = {
                  saved: await saved.text(),
                  bridge: await window.__DESKTOP__.core.invoke('remote_echo', {ok: 1}),
                };
              )js",
              [](Json r) {
                check(r == Json{{"saved", "saved"}, {"bridge", Json{{"ok", 1}}}},
                      "the page's own request and the bridge get through: " + r.dump());
                // Cancelling the first dialog must bring up the waiting download's dialog, a
                // different window.
                GtkWidget* first = find_chooser(nullptr);
                if (first) gtk_dialog_response(GTK_DIALOG(first), GTK_RESPONSE_CANCEL);
                // The waiting one gets its dialog once the first is answered.
                wait_for(
                    [first] {
                      GtkWidget* now = find_chooser(nullptr);
                      return now && now != first;
                    },
                    [first] {
                      GtkWidget* second = find_chooser(nullptr);
                      check(second && second != first && visible_choosers() == 1,
                            "the waiting download asks next");
                      if (second) gtk_dialog_response(GTK_DIALOG(second), GTK_RESPONSE_CANCEL);
                      wait_for([] { return webview::gtk::downloads_under_way(*g.app) == 0; },
                               [] {
                                 check(webview::gtk::downloads_under_way(*g.app) == 0 &&
                                           visible_choosers() == 0,
                                       "no download and no dialog is left");
                                 for (int i = 0; i < kDownloads; ++i)
                                   check(!in_default_places("queued-" + std::to_string(i) + ".bin"),
                                         "nothing written in Downloads or home");
                                 // The eight downloads cancelled at once must have logged at least
                                 // one line and fewer lines than there were of them.
                                 int lines = static_cast<int>(captured_lines("downloads: "));
                                 check(lines >= 1 && lines < kDownloads - 2,
                                       "the cancelled downloads' lines are bounded: " +
                                           std::to_string(lines));
                                 finish_scenario();
                               });
                    });
              },
              400);
        },
        800);
  };
  (void)main_view()->navigate(raw.base + "workspace.html");
}

// ------------------------------------------------------ the context menu
// The web view's own context menu as the user opens it (a right click
// through the X server) and chooses in it. The host's hook raises menu
// events for Back and Reload, leaves Stop out and keeps Forward.

// The context menu on screen, or null.
GtkMenu* context_menu() {
  // The menu shows inside a popup toplevel of its own; the visible one whose child is a visible
  // GtkMenu is taken, the last if there are several.
  GtkMenu* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (!gtk_widget_get_visible(w) || !GTK_IS_BIN(w)) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
    if (child && GTK_IS_MENU(child) && gtk_widget_get_visible(child)) found = GTK_MENU(child);
  }
  g_list_free(all);
  return found;
}

// Its items as "Label" or "(Label)" when insensitive, mnemonics dropped.
std::vector<std::string> context_items(GtkMenu* menu) {
  // "_Back" when insensitive becomes "(Back)"; separators and children that are not menu items are
  // skipped. Every underscore is dropped, not only the mnemonic one.
  std::vector<std::string> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* l = children; l; l = l->next) {
    if (!GTK_IS_MENU_ITEM(l->data) || GTK_IS_SEPARATOR_MENU_ITEM(l->data)) continue;
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(l->data));
    std::string text;
    for (const char* c = label ? label : ""; *c; ++c)
      if (*c != '_') text += *c;
    out.push_back(gtk_widget_is_sensitive(GTK_WIDGET(l->data)) ? text : "(" + text + ")");
  }
  g_list_free(children);
  return out;
}

// Matches labels the same way as context_items, the last match winning. A found item is activated
// and the menu closed after it; when none is found the check fails and the menu is closed anyway,
// so it does not stay up for the next right click.
void choose_in_context_menu(GtkMenu* menu, const std::string& wanted) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  GtkWidget* item = nullptr;
  for (GList* l = children; l; l = l->next) {
    if (!GTK_IS_MENU_ITEM(l->data)) continue;
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(l->data));
    std::string text;
    for (const char* c = label ? label : ""; *c; ++c)
      if (*c != '_') text += *c;
    if (text == wanted) item = GTK_WIDGET(l->data);
  }
  g_list_free(children);
  check(item != nullptr, "the context menu offers " + wanted);
  if (item)
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), item, TRUE);
  else
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
}

// Right-clicks the page at (x, y) of its view, then hands `then` the menu.
void right_click(int x, int y, std::function<void(GtkMenu*)> then) {
  // x and y are in the view's coordinates and become a screen point as in click_element; then
  // button 3 is clicked. The command finishes before the wait for the menu starts.
  GtkWidget* widget = GTK_WIDGET(app_window());
  GtkWidget* web = gtk_bin_get_child(GTK_BIN(widget));
  int ox = 0, oy = 0, wx = 0, wy = 0;
  gdk_window_get_origin(gtk_widget_get_window(widget), &ox, &oy);
  gtk_widget_translate_coordinates(web, widget, 0, 0, &wx, &wy);
  std::string command = "xdotool mousemove " + std::to_string(ox + wx + x) + " " +
                        std::to_string(oy + wy + y) + " click 3";
  GError* error = nullptr;
  if (!g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, nullptr, &error)) {
    check(false, "xdotool");
    g_clear_error(&error);
  }
  wait_for([] { return context_menu() != nullptr; },
           [then] {
             GtkMenu* menu = context_menu();
             check(menu != nullptr, "the context menu shows");
             if (!menu) {
               finish_scenario();
               return;
             }
             then(menu);
           });
}

// Right-clicks the element with this id in the main page.
void right_click_element(const std::string& id, std::function<void(GtkMenu*)> then) {
  // Uses the same point inside the element as click_element.
  evaluate("(() => { const r = document.getElementById('" + id +
               "').getBoundingClientRect(); return {x: r.left + 5, y: r.top + r.height / 2}; })()",
           [then](Json rect) { right_click(rect["x"].get<int>(), rect["y"].get<int>(), then); });
}

// The hook for the web view's own menu items: Back and Reload become menu events with the ids the
// scenarios look for, Stop is removed, and Forward gets the default choice, which the scenarios
// expect to leave the engine's item in place.
webview::ContextChoice host_context_choice(webview::ContextItem item) {
  using webview::ContextChoice;
  using webview::ContextItem;
  switch (item) {
    case ContextItem::Back:
      return {ContextChoice::Kind::MenuEvent, "ctx-back"};
    case ContextItem::Reload:
      return {ContextChoice::Kind::MenuEvent, "ctx-reload"};
    case ContextItem::Stop:
      return {ContextChoice::Kind::Remove, ""};
    case ContextItem::Forward:
      break;
  }
  // Reached for Forward and for any other item.
  return {};
}

// A 1x1 PNG, drawn large enough to be right-clicked.
constexpr std::string_view kImage =
    "data:image/png;base64,"
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
    "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// "Download Linked File" goes the download path: the save dialog, and
// nothing once it is cancelled.
void context_menu_download(std::function<void()> then) {
  // The /attachment link named context.bin, added by scenario_context_menu, is downloaded from the
  // menu; the dialog must offer that name and, once cancelled, leave no download under way.
  right_click_element("file", [then](GtkMenu* menu) {
    choose_in_context_menu(menu, "Download Linked File");
    wait_for([] { return find_chooser("context.bin") != nullptr; },
             [then] {
               GtkWidget* dialog = find_chooser("context.bin");
               check(dialog != nullptr, "the download asks where to save it");
               if (dialog) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
               wait_for([] { return webview::gtk::downloads_under_way(*g.app) == 0; }, then);
             });
  });
}

// On a page with a history, Back is enabled, and it raises its menu event
// rather than going back.
void context_menu_back() {
  // Cleared so only the Back event is judged.
  g.menu_events.clear();
  g.on_next_load = [] {
    // After frame.html has loaded, the history has one page behind and none ahead: Back enabled,
    // Forward disabled, Stop absent.
    right_click(300, 300, [](GtkMenu* menu) {
      check(context_items(menu) == std::vector<std::string>{"Back", "(Forward)", "Reload"},
            "Back is enabled after a navigation: " + joined(context_items(menu)));
      choose_in_context_menu(menu, "Back");
      wait_for([] { return !g.menu_events.empty(); },
               [] {
                 check(g.menu_events == std::vector<std::string>{"ctx-back"},
                       "Back raised the menu event: " + joined(g.menu_events));
                 auto url = main_view()->url();
                 // Still on frame.html after Back was chosen, so the hook's event replaced the
                 // engine's own action.
                 check(url.ok() && url->href().ends_with("/frame.html"),
                       "the page did not go back by itself");
                 finish_scenario();
               });
    });
  };
  (void)main_view()->navigate("frame.html");
}

// The history and reload items are the hook's: replaced in place (enabled as
// the engine's were) or left out; the link, image and download items reach
// the new-window hook and the download path.
void scenario_context_menu() {
  // The image and the link are put at the top of the body, and __marker is set so that a reload
  // would show as the marker gone.
  std::string script =
      "(() => { window.__marker = 1;"
      " const img = document.createElement('img'); img.id = 'image';"
      " img.src = __IMAGE__; img.width = 64; img.height = 64;"
      " const a = document.createElement('a'); a.id = 'file'; a.href = __FILE__;"
      " a.textContent = 'file'; document.body.prepend(img, a); return null; })()";
  script = with_value(script, "__IMAGE__", std::string(kImage));
  script = with_value(script, "__FILE__", g.server_base + "attachment?name=context.bin");
  evaluate(script, [](Json) {
    // An empty spot below the page's content.
    right_click(600, 420, [](GtkMenu* menu) {
      // No history yet, so Back and Forward are disabled; Stop is absent and Reload enabled.
      check(context_items(menu) == std::vector<std::string>{"(Back)", "(Forward)", "Reload"},
            "history and reload items: " + joined(context_items(menu)));
      choose_in_context_menu(menu, "Reload");
      wait_for([] { return !g.menu_events.empty(); },
               [] {
                 check(g.menu_events == std::vector<std::string>{"ctx-reload"},
                       "Reload raised the menu event: " + joined(g.menu_events));
                 evaluate("window.__marker === 1", [](Json same) {
                   check(same == true, "the page did not reload by itself");
                   // The two "Open … in New Window" items must reach the new-window hook with the
                   // link's URL and the image's data URL; the hook denies both, since neither has
                   // "?allow".
                   right_click_element("plain", [](GtkMenu* menu) {
                     choose_in_context_menu(menu, "Open Link in New Window");
                     right_click_element("image", [](GtkMenu* menu) {
                       choose_in_context_menu(menu, "Open Image in New Window");
                       wait_for([] { return g.new_windows.size() >= 2; },
                                [] {
                                  check(g.new_windows ==
                                            std::vector<std::string>{"https://example.com/plain",
                                                                     std::string(kImage)},
                                        "both asked the new-window hook: " + joined(g.new_windows));
                                  // Then the download item, and last the history case, which ends
                                  // the scenario.
                                  context_menu_download(context_menu_back);
                                });
                     });
                   });
                 });
               });
    });
  });
}

// ------------------------------------------------------ engine-first start
// The web processes this host started: WebKitWebProcess below us in the
// process tree (the sandbox puts a bwrap or two between).
std::vector<pid_t> web_process_ids() {
  // Finds this host's web processes by walking up the parent chain of every matching process.
  const pid_t self = getpid();
  // In /proc/<pid>/stat the state and parent id follow the command name's closing parenthesis,
  // found with rfind since the name may itself contain one. A zombie or an unreadable entry gives
  // 0, which ends the walk.
  auto parent_of = [](pid_t pid) -> pid_t {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    return state == "Z" ? 0 : ppid;  // a zombie is gone already
  };
  std::vector<pid_t> found;
  // Every numeric entry in /proc is a process; the command name there is cut to 15 characters,
  // hence the shortened prefix.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    std::getline(comm, command);
    if (command.rfind("WebKitWebProces", 0) != 0) continue;
    pid_t pid = std::stoi(name);
    // Climbs at most 8 parents, stopping at pid 1 or 0. A WebKitWebProcess under two bwrap
    // processes under this host is found at the third step.
    for (pid_t up = pid, depth = 0; up > 1 && depth < 8; ++depth) {
      up = parent_of(up);
      if (up == self) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

std::string describe(const std::vector<pid_t>& pids) {
  // {101, 102} gives "2 ( 101 102 )".
  std::string text = std::to_string(pids.size()) + " (";
  for (pid_t pid : pids) text += " " + std::to_string(pid);
  return text + " )";
}

bool has(const std::vector<pid_t>& pids, pid_t pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// Once the first page has loaded, one web process runs, and it is the
// spare's, which ran before the window existed: the view took it over, so
// there is no second one even for a moment. Incognito, the spare's process
// is of no use and goes; the view's own is the one left. The early
// connection sent the server nothing.
void scenario_engine_first() {
  // "engine_first" builds the window while the spare's process can be taken over;
  // "engine_first_unused" builds it incognito, where the spare goes unused.
  const bool taken = g.scenario == "engine_first";
  auto verdict = [taken] {
    auto now = web_process_ids();
    check(now.size() == 1, "web processes after the first load: " + describe(now));
    if (now.size() == 1)
      check(has(g.spare_processes, now[0]) == taken, std::string("the one left should ") +
                                                         (taken ? "" : "not ") + "be the spare's " +
                                                         describe(g.spare_processes));
    check(g.early_requests == 0,
          "the early connection sent " + std::to_string(g.early_requests) + " requests");
    finish_scenario();
  };
  // With the spare taken over, one process must already be all there is at the first load;
  // incognito, the spare's process is given time to end first.
  if (taken) return verdict();
  wait_for([] { return web_process_ids().size() == 1; }, verdict);
}

// Maps each command-line name to the function the first finished load of "main" calls.
// "setup_fails" has no function: setup returns an error before any window is built, so it is never
// looked up. Both engine_first names share one function, which tells them apart by g.scenario.
const std::map<std::string, void (*)()> kScenarios = {
    {"globals", scenario_globals},
    {"calls", scenario_calls},
    {"iframe", scenario_iframe},
    {"fake_key", scenario_fake_key},
    {"bridge_flood", scenario_bridge_flood},
    {"invoke_rejects", scenario_invoke_rejects},
    {"blank_link", scenario_blank_link},
    {"bench", scenario_bench},
    {"exit_code", scenario_exit_code},
    {"exit_prevented", scenario_exit_prevented},
    {"close_last", scenario_close_last},
    {"close_prevented", scenario_close_prevented},
    {"sigterm", scenario_sigterm},
    {"quit_key", scenario_quit_key},
    {"window_queries", scenario_window_queries},
    {"late_answer", scenario_late_answer},
    {"menu", scenario_menu},
    {"dialogs", scenario_dialogs},
    {"popup", scenario_popup},
    {"remote", scenario_remote},
    {"file_drop_shell", scenario_file_drop_shell},
    {"drop_flood", scenario_drop_flood},
    {"no_commit", scenario_no_commit},
    {"download", scenario_download},
    {"download_cut", scenario_download_cut},
    {"download_queue", scenario_download_queue},
    {"context_menu", scenario_context_menu},
    {"engine_first", scenario_engine_first},
    {"engine_first_unused", scenario_engine_first},
    {"setup_fails", nullptr},
};

// ------------------------------------------------------------- handlers
bool on_invoke(webview::Invoke& invoke) {
  // The app's own command handler: true means the call was answered or kept, false leaves it
  // unanswered here, which scenario_calls sees for "declined" as "Command declined not found".
  const std::string& command = invoke.command;
  const Json& args = invoke.payload.json;
  // echo and remote_echo resolve with the payload as given, so a call without arguments resolves
  // to null.
  if (command == "echo" || command == "remote_echo") {
    invoke.responder.resolve(invoke.payload.json);
    return true;
  }
  if (command == "bytes") {
    invoke.responder.resolve(invoke.payload.is_bytes ? Json(invoke.payload.bytes.size())
                                                     : Json("json"));
    return true;
  }
  if (command == "echo_size") {
    const Json& bytes = args.is_object() && args.contains("bytes") ? args["bytes"] : Json();
    // Binary arguments count their bytes and a JSON array its elements: 65536 either way in
    // scenario_calls.
    invoke.responder.resolve(bytes.is_binary() ? bytes.get_binary().size() : bytes.size());
    return true;
  }
  if (command == "hold") {
    // A copy of the responder is kept and the call still counts as handled.
    g.held = invoke.responder;  // answered later, after its page has gone
    return true;
  }
  if (command == "later") {
    int n = args.value("n", 0);
    // Answered from a worker, as an asynchronous command would be; n is 0 when absent.
    g.app->spawn([responder = invoke.responder, n] { responder.resolve(n + 1); });
    return true;
  }
  return false;
}

// Traces close requests and destructions with the window's label for the caller, prevents as many
// close requests as prevent_next_close asks for, and collects drops and theme changes for the
// scenarios.
void on_window_event(webview::Window& window, webview::WindowEvent& event) {
  using Kind = webview::WindowEvent::Kind;
  if (event.kind == Kind::CloseRequested) {
    trace("window:CloseRequested:" + window.label());
    if (g.prevent_next_close > 0) {
      --g.prevent_next_close;
      event.prevent_close();
      trace("window:close prevented");
    }
  } else if (event.kind == Kind::DragDrop) {
    for (const auto& path : event.paths) g.drops.push_back(path);
  } else if (event.kind == Kind::ThemeChanged) {
    ++g.theme_changes;
  } else if (event.kind == Kind::Destroyed) {
    trace("window:Destroyed:" + window.label());
  }
}

// The code is "none" when the event carries none. ExitRequested is prevented while the counter is
// above zero; then on_exit_prevented, if set, is taken and run once. std::exchange clears it
// before the call, so the callback may set another.
void on_run_event(webview::App& app, webview::RunEvent& event) {
  using Kind = webview::RunEvent::Kind;
  std::string code = event.code ? std::to_string(*event.code) : "none";
  switch (event.kind) {
    case Kind::Ready:
      trace("run:Ready");
      break;
    case Kind::ExitRequested:
      trace("run:ExitRequested:" + code);
      if (g.prevent_next_exit > 0) {
        --g.prevent_next_exit;
        event.prevent_exit();
        trace("run:exit prevented");
        if (auto next = std::exchange(g.on_exit_prevented, nullptr)) next();
      }
      break;
    case Kind::Exit:
      trace("run:Exit:" + code);
      break;
  }
  (void)app;
}

base::Result<void> setup(webview::App& app) {
  // Set first: every hook and scenario reaches the app through g.
  g.app = &app;
  // The error ends setup before any window exists, for the caller to judge.
  if (g.scenario == "setup_fails") return base::err("the test asked for it");
  webview::WindowBuilder builder;
  builder.config.label = "main";
  builder.config.url = "index.html";
  builder.config.title = "engine host";
  builder.config.width = 640;
  builder.config.height = 480;
  builder.config.create = false;
  // Only "engine_first_unused" builds its view incognito.
  builder.config.incognito = g.scenario == "engine_first_unused";
  // Records every URL and refuses any that contains "example.com"; everything else is allowed.
  builder.on_navigation = [](const url::Url& url) {
    g.navigations.push_back(url.href());
    return url.href().find("example.com") == std::string::npos;
  };
  builder.on_context_menu = host_context_choice;
  // Records every request and allows only a URL whose query is exactly "?allow".
  builder.on_new_window = [](const url::Url& url, const webview::WindowFeatures&) {
    g.new_windows.push_back(url.href());
    return url.search() == "?allow" ? webview::NewWindowResponse::Allow
                                    : webview::NewWindowResponse::Deny;
  };
  // Loads of "main" are recorded as "Started <url>" and "Finished <url>". The first finished load
  // of "main" starts the scenario; each later one runs and clears on_next_load if one is set.
  // Loads of other views are neither recorded nor acted on.
  builder.on_page_load = [](webview::WebView& view, const webview::PageLoadEvent& event) {
    if (view.label() == "main")
      g.loads.push_back(
          (event.kind == webview::PageLoadEvent::Kind::Started ? "Started " : "Finished ") +
          event.url);
    if (event.kind != webview::PageLoadEvent::Kind::Finished || view.label() != "main") return;
    if (g.started) {
      if (auto next = std::exchange(g.on_next_load, nullptr)) next();
      return;
    }
    g.started = true;
    kScenarios.at(g.scenario)();
  };
  // For the engine_first names the window is built only once a web process exists, from a copy of
  // the builder kept in the callback; the processes seen at that moment are noted as the spare's.
  // setup returns success before the window exists, and a failed build ends the scenario.
  if (g.scenario.rfind("engine_first", 0) == 0) {
    // The window once the engine's first web process runs, noted as the
    // spare's.
    wait_for([] { return !web_process_ids().empty(); },
             [&app, builder] {
               g.spare_processes = web_process_ids();
               auto window = app.build_window(builder);
               check(window.ok(), "the main window");
               if (!window) finish_scenario();
             });
    return {};
  }
  // Other scenarios build at once, and a failed build fails setup with its error.
  auto window = app.build_window(std::move(builder));
  if (!window) return std::move(window).take_error();
  return {};
}

void start_server() {
  // One handler for every path, which tells the paths apart itself.
  g.server = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(
      g.server, nullptr,
      +[](SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query, gpointer) {
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
        // Counted, then answered like any other path, with "{}".
        if (std::string_view(path) == "/early") ++g.early_requests;
        if (std::string_view(path) == "/nocontent") {
          // 204 with no body, so the load ends without committing.
          soup_server_message_set_status(message, 204, nullptr);
          return;
        }
        if (std::string_view(path) == "/attachment") {
          // The name from the query goes into the header as it stands; a missing name gives
          // filename="".
          const char* name =
              query ? static_cast<const char*>(g_hash_table_lookup(query, "name")) : nullptr;
          std::string disposition =
              std::string("attachment; filename=\"") + (name ? name : "") + "\"";
          soup_message_headers_append(headers, "Content-Disposition", disposition.c_str());
          soup_message_headers_set_content_type(headers, "application/octet-stream", nullptr);
          soup_server_message_set_status(message, 200, nullptr);
          const std::string& body = download_body();
          // Without "hold" the whole body goes at once, from static storage.
          if (!query || !g_hash_table_lookup(query, "hold")) {
            soup_server_message_set_response(message, "application/octet-stream",
                                             SOUP_MEMORY_STATIC, body.data(), body.size());
            return;
          }
          // The first half now, the rest when the test asks for it.
          soup_message_headers_set_content_length(headers, static_cast<goffset>(body.size()));
          soup_message_body_append(soup_server_message_get_response_body(message),
                                   SOUP_MEMORY_STATIC, body.data(), body.size() / 2);
          g.held_download = message;
          return;
        }
        if (std::string_view(path) == "/remote.html") {
          static constexpr std::string_view kPage =
              "<!doctype html><html><head><title>remote</title></head><body>remote</body></html>";
          soup_server_message_set_status(message, 200, nullptr);
          soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, kPage.data(),
                                           kPage.size());
          return;
        }
        // Every other path, "ping" among them, answers "{}" and lets any origin read it.
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
        soup_server_message_set_status(message, 200, nullptr);
        soup_server_message_set_response(message, "application/json", SOUP_MEMORY_STATIC, "{}", 2);
      },
      nullptr, nullptr);
  GError* error = nullptr;
  // Loopback, IPv4 only, on a port the system picks.
  if (!soup_server_listen_local(g.server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error))
    base::fatal(std::string("test server: ") + error->message);
  GSList* uris = soup_server_get_uris(g.server);
  char* text = g_uri_to_string(static_cast<GUri*>(uris->data));
  g.server_base = text;
  g_free(text);
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

}  // namespace

int main(int argc, char** argv) {
  // Any argument count but one, or a name not in kScenarios, prints the usage and exits with 2.
  if (argc != 2 || !kScenarios.count(argv[1])) {
    std::fprintf(stderr, "usage: engine_host <scenario>\n");
    return 2;
  }
  g.scenario = argv[1];

  webview::Context context;
  context.config.product_name = "Engine Host";
  context.config.version = "1.0.0";
  context.config.identifier = "test.engine.host";
  context.config.local_scheme = "testapp";
  context.authority = make_authority();
  context.assets = std::make_unique<Assets>();
  context.page_scripts = webview::standard_page_scripts();

  // Answers only "ping", with "pong"; any other command of this plugin, such as "nothing", returns
  // false.
  webview::Plugin test_plugin;
  test_plugin.name = "test";
  test_plugin.on_command = [](webview::Invoke& invoke) {
    if (invoke.command != "ping") return false;
    invoke.responder.resolve("pong");
    return true;
  };
  // The engine-first start is asked to connect early to the test server.
  const bool early = g.scenario.rfind("engine_first", 0) == 0;
  // For the engine_first names the test server must run before the builder, so its address exists
  // for connect_early; the other scenarios start it after the application is built.
  if (early) start_server();
  webview::Builder builder;
  if (early) builder.connect_early(g.server_base + "early");
  builder.plugin(webview::opener_plugin())
      .plugin(webview::fs_plugin())
      .plugin(webview::dialog_plugin())
      .plugin(std::move(test_plugin))
      .invoke_handler(on_invoke)
      .on_window_event(on_window_event)
      .on_menu_event(on_menu_event)
      .setup(setup);

  // A failure to build prints the error and exits with 101.
  auto application = webview::gtk::build_application(std::move(builder), std::move(context));
  if (!application) {
    std::fprintf(stderr, "engine host could not start: %s\n", application.error().c_str());
    return 101;
  }
  if (!early) start_server();
  // The raw server runs in every scenario, though only the download scenarios send requests to it.
  start_raw_server();
  (*application)->run(on_run_event);
}
