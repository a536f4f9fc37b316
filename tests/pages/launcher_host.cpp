// The launcher page as the product serves it (the real context: embedded
// files, their policy, the permission table) on our GTK backend, with a
// scripted open_workspace in place of the hand-over: the host holds each
// call and answers it when the scenario says so.
//
//   launcher_host <connect | no_bridge | csp>
//
// Checks print "FAIL: …"; the last line is "SCENARIO PASSED" (status 0) or
// "SCENARIO FAILED" (status 1).
#include <glib.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/webview/gtk/gtk_app.h"
#include "platform/webview/webview.h"
#include "src/context/context.h"

namespace {

using webview::Json;

// The status text expect_connecting requires while an attempt waits; the resolved case expects it
// to stay on the page afterwards.
constexpr std::string_view kConnecting = "Connecting to your workspace…";
// The sentence the error line must show when a rejection carries nothing usable: an empty message,
// an empty object, null or a number, as the rejections table lists.
constexpr std::string_view kFallback =
    "Lumvane could not connect. Check your connection and try again.";
// The sentence shown both right after loading and after a click when the page has no bridge
// object.
constexpr std::string_view kOutside = "Open Lumvane from the installed application.";

// State shared by the GLib callbacks, the invoke handler and every step; it lives in the single
// global g because the C-style callbacks carry no context of their own.
struct Host {
  std::string scenario;
  webview::App* app = nullptr;
  std::deque<webview::Responder> held;  // open_workspace calls not answered yet
  // Every open_workspace call on_invoke has seen, answered or not; wait_calls waits for at least a
  // count, while expect_calls needs it exactly.
  int calls = 0;
  // Text of each failed check; finish reads only whether this is empty to choose the verdict and
  // exit status.
  std::vector<std::string> failures;
  // Set by the first finished load of the main view, so the chosen scenario starts once even if
  // the page loads again.
  bool started = false;
};
Host g;

// Records and prints a failure but never stops anything: steps carry on, and only finish turns
// collected failures into status 1.
void check(bool ok, const std::string& what) {
  if (ok) return;
  g.failures.push_back(what);
  std::printf("FAIL: %s\n", what.c_str());
  std::fflush(stdout);
}

// Prints the verdict as the last line and asks the app to exit with 0 when no check failed, 1
// otherwise.
void finish() {
  std::printf("%s\n", g.failures.empty() ? "SCENARIO PASSED" : "SCENARIO FAILED");
  std::fflush(stdout);
  g.app->request_exit(g.failures.empty() ? 0 : 1);
}

// g_timeout_add takes only a raw pointer, so the callback is moved to the heap; the trampoline
// adopts it into a unique_ptr, freeing it after its single run, and G_SOURCE_REMOVE keeps the
// timeout from firing again.
void later(int ms, std::function<void()> fn) {
  g_timeout_add(
      ms,
      +[](gpointer data) -> gboolean {
        std::unique_ptr<std::function<void()>> next(static_cast<std::function<void()>*>(data));
        (*next)();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)));
}

// ------------------------------------------------------------------ steps
// A scenario is a list of steps; each calls `next` when it is done, or ends
// the scenario through finish() when it cannot go on.
using Next = std::function<void()>;
using Step = std::function<void(Next)>;

// The shared_ptr keeps the step list alive across the asynchronous hops, since every continuation
// captures it; when at equals the size the list is done and finish ends the scenario, so three
// steps run at 0, 1 and 2 and at 3 finishes.
void run_steps(std::shared_ptr<const std::vector<Step>> steps, size_t at = 0) {
  if (at == steps->size()) {
    finish();
    return;
  }
  // Each step starts from the event loop, so long lists never nest deeply.
  later(0, [steps, at] { (*steps)[at]([steps, at] { run_steps(steps, at + 1); }); });
}

void run_steps(std::vector<Step> steps) {
  run_steps(std::make_shared<const std::vector<Step>>(std::move(steps)));
}

// Returns null when no window is labelled "main", so callers can record a failure instead of
// dereferencing nothing.
std::shared_ptr<webview::WebView> main_view() {
  auto window = g.app->get_webview_window("main");
  return window ? window->webview() : nullptr;
}

// Runs a script in the main view and hands `then` its parsed result; a missing view or a failed
// script is recorded and ends the scenario through finish, so `then` only ever sees results of
// scripts that ran.
void evaluate(const std::string& script, std::function<void(Json)> then) {
  auto view = main_view();
  if (!view) {
    check(false, "no main web view");
    finish();
    return;
  }
  webview::gtk::evaluate(*view, script, [then](base::Result<std::string> result) {
    if (!result) {
      check(false, "script failed: " + result.error());
      finish();
      return;
    }
    then(Json::parse(*result, nullptr, false));
  });
}

// Repeats `probe` until it reports true or the tries run out, then `done`.
void poll(std::function<void(std::function<void(bool)>)> probe, std::function<void(bool)> done,
          int left = 500) {
  // The probe answers asynchronously; each false answer schedules another try 20 ms later with one
  // fewer left, so the default 500 tries give up after roughly ten seconds and then call
  // done(false).
  probe([probe, done, left](bool ok) {
    if (ok || left == 0) {
      done(ok);
      return;
    }
    later(20, [probe, done, left] { poll(probe, done, left - 1); });
  });
}

// Starts an asynchronous page script that ends by setting window.__result,
// and waits for it.
void page_async(const std::string& body, std::function<void(Json)> then) {
  // Clearing window.__result first keeps a value from an earlier page script from ending the wait
  // at once; the catch turns a thrown error into an object, so a failing body still ends the poll.
  evaluate("window.__result = undefined; (async () => {" + body +
               "})().catch(e => { window.__result = {error: String(e)}; }); null",
           [then](Json) {
             // Shared so the value the last probe read is still there when the done callback runs.
             auto result = std::make_shared<Json>();
             poll(
                 [result](std::function<void(bool)> report) {
                   evaluate("window.__result === undefined ? null : window.__result",
                            [result, report](Json value) {
                              *result = value;
                              // The ternary maps undefined to null and the poll stops on the first
                              // non-null value, so a body that stores null or undefined is never
                              // seen as finished.
                              report(!value.is_null());
                            });
                 },
                 [result, then](bool ok) {
                   // After a timeout `then` still runs, with the last value read, which is then
                   // null.
                   check(ok, "the page script finished");
                   then(*result);
                 });
           });
}

// What a user sees of the launcher's three elements.
constexpr std::string_view kSnapshot = R"js((() => {
  const button = document.getElementById('open');
  const status = document.getElementById('status');
  const error = document.getElementById('error');
  const style = getComputedStyle(error);
  return {
    button: {text: button.textContent, disabled: button.disabled},
    status: {text: status.textContent, display: getComputedStyle(status).display},
    error: {text: error.textContent, hidden: error.hidden, display: style.display,
            elements: error.children.length, focusMatches: error.matches(':focus'),
            outline: [style.outlineStyle, style.outlineWidth, style.outlineColor, style.outlineOffset].join(' ')},
    focus: document.activeElement ? document.activeElement.id : null,
    bridge: typeof window.__DESKTOP__,
  };
})())js";

// Prints the whole snapshot before checking it, so a failing run's log shows the full page state;
// next is called whatever the checks find.
Step expect_page(std::string what, std::function<void(const Json&)> checks) {
  return [what, checks](Next next) {
    evaluate(std::string(kSnapshot), [what, checks, next](Json state) {
      std::printf("state (%s): %s\n", what.c_str(), state.dump().c_str());
      checks(state);
      next();
    });
  };
}

// Waits until the page's button is enabled again: the attempt has ended.
Step wait_attempt_over() {
  return [](Next next) {
    poll(
        [](std::function<void(bool)> report) {
          // Compared with false, so anything but a boolean false, such as a missing button, counts
          // as still busy.
          evaluate("document.getElementById('open').disabled",
                   [report](Json disabled) { report(disabled == false); });
        },
        [next](bool ok) {
          check(ok, "the attempt ended (the button is enabled again)");
          next();
        });
  };
}

// Waits until the native side has seen `count` open_workspace calls.
Step wait_calls(int count) {
  // The probe here is synchronous: it only reads the counter that on_invoke raises.
  return [count](Next next) {
    poll([count](std::function<void(bool)> report) { report(g.calls >= count); },
         [count, next](bool ok) {
           check(ok, "open_workspace call " + std::to_string(count) + " arrived");
           next();
         });
  };
}

// A call of a command that the permission table refuses: once its answer is
// back, every call the page made before it has reached the native side.
Step settle() {
  // Both outcomes of the refused call map to null, so only its arrival matters; steps place this
  // before expect_calls so a count is not read while a page call is still on its way.
  return [](Next next) {
    page_async(R"js(
      await window.__DESKTOP__.core.invoke('pages_marker').then(() => null, () => null);
      window.__result = true;)js",
               [next](Json) { next(); });
  };
}

// Exact equality, unlike wait_calls: a surplus call fails here.
Step expect_calls(int count, std::string what) {
  return [count, what](Next next) {
    check(g.calls == count, what + ": " + std::to_string(g.calls) +
                                " open_workspace calls, expected " + std::to_string(count));
    next();
  };
}

Step click() {
  return [](Next next) {
    evaluate("document.getElementById('open').click(); null", [next](Json) { next(); });
  };
}

// Held calls are answered oldest first; an empty queue is recorded as a failure but the scenario
// goes on.
Step answer(bool ok, Json value) {
  return [ok, value](Next next) {
    if (g.held.empty()) {
      check(false, "no held open_workspace call to answer");
      next();
      return;
    }
    webview::Responder responder = g.held.front();
    g.held.pop_front();
    if (ok)
      responder.resolve(value);
    else
      responder.reject(value);
    next();
  };
}

void expect_failed(const Json& s, const std::string& sentence) {
  check(s["error"]["text"] == sentence, "the error line reads " + Json(sentence).dump());
  check(s["error"]["hidden"] == false && s["error"]["display"] != "none",
        "the error line is shown");
  // A rejection value containing markup must end up as text, so the error line may have no child
  // elements.
  check(s["error"]["elements"] == 0, "the sentence is text, not markup");
  check(s["focus"] == "error", "the error line has the focus");
  check(s["button"]["text"] == "Try again" && s["button"]["disabled"] == false,
        "the button is enabled and reads \"Try again\"");
  check(s["status"]["text"] == "" && s["status"]["display"] == "none",
        "the status line is empty and takes no room");
}

// The button text is a parameter because the first attempt keeps "Open workspace" and every later
// one keeps "Try again".
void expect_connecting(const Json& s, const std::string& button_text) {
  check(s["status"]["text"] == kConnecting && s["status"]["display"] != "none",
        "the status line shows the connecting text");
  check(s["error"]["hidden"] == true && s["error"]["display"] == "none",
        "the error line is hidden");
  check(s["button"]["disabled"] == true, "the button is disabled while connecting");
  check(s["button"]["text"] == button_text, "the button still reads " + Json(button_text).dump());
}

// ------------------------------------------------------------- scenarios
void scenario_connect() {
  // Loading the page starts the first attempt by itself; the settle and count of one that follow
  // the click prove a click while an attempt waits adds no call.
  std::vector<Step> steps = {
      wait_calls(1),
      settle(),
      expect_calls(1, "loading the page"),
      expect_page("first attempt", [](const Json& s) { expect_connecting(s, "Open workspace"); }),
      click(),
      settle(),
      expect_calls(1, "a click while the first attempt waits"),
      answer(false,
             "Lumvane is temporarily unavailable. Your saved work is safe. Try again shortly."),
      wait_attempt_over(),
      expect_page(
          "rejected with a sentence",
          [](const Json& s) {
            expect_failed(
                s,
                "Lumvane is temporarily unavailable. Your saved work is safe. Try again shortly.");
            // The focus outline only shows while the view itself has
            // the keyboard focus.
            if (s["error"]["focusMatches"] == true)
              check(s["error"]["outline"] == "solid 2px rgb(214, 43, 21) 4px",
                    "the focused error line carries the outline: " + s["error"]["outline"].dump());
          }),
      click(),
      expect_page("the next click", [](const Json& s) { expect_connecting(s, "Try again"); }),
      wait_calls(2),
  };

  // Each further rejection, and what the error line must then read.
  const std::vector<std::pair<Json, std::string>> rejections = {
      {"<em>Not</em> markup", "<em>Not</em> markup"},
      {Json{
           {"name", "Error"},
           {"message", "Lumvane could not connect. Check your internet connection and try again."}},
       "Lumvane could not connect. Check your internet connection and try again."},
      {Json{{"message", ""}}, std::string(kFallback)},
      {Json::object(), std::string(kFallback)},
      {nullptr, std::string(kFallback)},
      {42, std::string(kFallback)},
  };
  // The count of calls so far: two after the steps above, one more per rejection, so the six
  // rejections take it to 8 before the final resolve.
  int call = 2;
  for (const auto& [value, sentence] : rejections) {
    // Each round answers the one held call, waits for the page to finish handling it, checks the
    // error line, then clicks and waits for the next call, so exactly one call is held whenever
    // answer runs.
    steps.push_back(answer(false, value));
    steps.push_back(wait_attempt_over());
    const std::string expected = sentence;  // clang 14 cannot capture a structured binding
    steps.push_back(expect_page("rejected with " + value.dump(),
                                [expected](const Json& s) { expect_failed(s, expected); }));
    steps.push_back(click());
    steps.push_back(wait_calls(++call));
  }
  // A resolved call: the window would now leave the page; until then the page
  // stays as it was, with the button usable.
  steps.push_back(answer(true, nullptr));
  steps.push_back(wait_attempt_over());
  steps.push_back(expect_page("resolved", [](const Json& s) {
    check(s["status"]["text"] == kConnecting, "the status line keeps the connecting text");
    check(s["error"]["hidden"] == true, "the error line stays hidden");
    check(s["button"]["disabled"] == false && s["button"]["text"] == "Try again",
          "the button is enabled, its text unchanged");
  }));
  // A last settle before counting lets any stray call arrive, so the total of one call per attempt
  // is checked against everything the page sent.
  steps.push_back(settle());
  steps.push_back(expect_calls(call, "the whole run, one call per attempt"));
  run_steps(std::move(steps));
}

void scenario_no_bridge() {
  run_steps({
      expect_page("after loading",
                  [](const Json& s) {
                    check(s["bridge"] == "undefined", "the page has no bridge object");
                    // With no bridge the page shows the outside-the-application sentence as soon
                    // as it loads, with the failed layout expect_failed describes.
                    expect_failed(s, std::string(kOutside));
                  }),
      // Clear what the first attempt left, so the click must show it again.
      [](Next next) {
        evaluate(
            "(() => { const e = document.getElementById('error'); e.textContent = ''; e.hidden = "
            "true;"
            " e.blur(); })(); null",
            [next](Json) { next(); });
      },
      click(),
      expect_page("after a click", [](const Json& s) { expect_failed(s, std::string(kOutside)); }),
      expect_calls(0, "without the bridge object"),
  });
}

// Builds a policy hash source: 'sha256-' followed by the base64 of the 32-byte digest of the exact
// bytes, so a one-byte change gives a different source.
std::string sha256_source(const std::vector<uint8_t>& text) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, text.data(), static_cast<gssize>(text.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* base64 = g_base64_encode(digest, length);
  std::string source = std::string("'sha256-") + base64 + "'";
  g_free(base64);
  return source;
}

// Splits the header on ';' and each directive on whitespace; empty directives are skipped, a
// repeated name appends to the same list, and source order is kept, so comparing two results also
// compares order.
std::map<std::string, std::vector<std::string>> parse_policy(const std::string& header) {
  std::map<std::string, std::vector<std::string>> directives;
  std::stringstream all(header);
  std::string directive;
  while (std::getline(all, directive, ';')) {
    std::stringstream words(directive);
    std::string name, source;
    if (!(words >> name)) continue;
    auto& sources = directives[name];
    while (words >> source) sources.push_back(source);
  }
  return directives;
}

void scenario_csp() {
  // The two scripts are read from the embedded assets so the hashes match the bytes the product
  // serves.
  auto assets = lumvane::embedded_assets();
  auto launcher = assets->get("/launcher.js");
  auto files = assets->get("/mobile-files.js");
  if (!launcher || !files) {
    check(false, "the embedded scripts are there");
    finish();
    return;
  }
  const std::string launcher_hash = sha256_source(*launcher);
  const std::string files_hash = sha256_source(*files);

  // What the engine does with the policy it got: inline scripts run only
  // when their text is exactly one of the two embedded scripts. Violation
  // events arrive in order, so a script that is surely blocked after each
  // one tells whether that one was. Each event carries the policy as the
  // engine enforces it.
  std::string launcher_text(launcher->begin(), launcher->end());
  std::string files_text(files->begin(), files->end());
  std::string script = R"js(
    const texts = __TEXTS__;
    const violations = [];
    const errors = [];
    const policies = new Set();
    document.addEventListener('securitypolicyviolation', e => {
      violations.push(e.effectiveDirective);
      policies.add(e.originalPolicy);
    }, true);
    window.addEventListener('error', e => errors.push(String(e.message)));
    let sentinel = 0;
    const blocked = async (text) => {
      const before = violations.length;
      const s = document.createElement('script');
      s.textContent = text;
      document.body.appendChild(s);
      const mark = document.createElement('script');
      const seen = new Promise(resolve => mark.addEventListener('securitypolicyviolation', resolve));
      mark.textContent = '/* sentinel ' + (++sentinel) + ' */';
      document.body.appendChild(mark);
      await seen;
      return violations.length - before - 1 === 1;
    };
    const out = {};
    out.inline = await blocked('window.__inlineRan = true;');
    out.inlineRan = window.__inlineRan === true;
    out.launcher = await blocked(texts.launcher);
    out.launcherErrors = errors.slice();
    out.files = await blocked(texts.files);
    out.filesChanged = await blocked(texts.files + '\n');
    out.launcherChanged = await blocked(texts.launcher + ' ');
    out.directives = Array.from(new Set(violations));
    out.policies = Array.from(policies);

    // The bridge is reached through the scheme source alone; the plain-web
    // pseudo-host of the same name is nobody's and stays blocked.
    const settle = async () => {
      const mark = document.createElement('script');
      const seen = new Promise(resolve => mark.addEventListener('securitypolicyviolation', resolve));
      mark.textContent = '/* sentinel ' + (++sentinel) + ' */';
      document.body.appendChild(mark);
      await seen;
    };
    const connects = () => violations.filter(d => d === 'connect-src').length;
    let before = connects();
    out.bridgeAnswer = await window.__DESKTOP__.core.invoke('plugin:__bridge__|fetch', {id: 0})
        .then(() => 'resolved', e => String(e));
    await settle();
    out.bridgeBlocked = connects() > before;
    before = connects();
    out.pseudoHost = await fetch('http://ipc.localhost/', {method: 'POST', body: '{}'})
        .then(() => 'answered', e => e.name);
    await settle();
    out.pseudoHostBlocked = connects() > before;
    out.ipcOrigin = new URL('ipc://localhost/?x').origin;
    window.__result = out;)js";
  // The texts are inserted as a JSON object, which makes any quotes or line breaks in the scripts
  // a valid script literal; the token appears once in the script.
  const std::string token = "__TEXTS__";
  script.replace(script.find(token), token.size(),
                 Json{{"launcher", launcher_text}, {"files", files_text}}.dump());
  page_async(script, [launcher_hash, files_hash](Json r) {
    std::printf("inline scripts: %s\n", r.dump().c_str());
    // The set keeps distinct originalPolicy strings, so one entry means every violation reported
    // the same enforced policy.
    check(r["policies"].size() == 1, "one policy is enforced");
    if (r["policies"].size() == 1) {
      auto enforced = parse_policy(r["policies"][0].get<std::string>());
      // The expected policy is the configured one with script-src replaced by 'self' and the two
      // hashes in that order; the other directives must match exactly.
      auto expected = parse_policy(*g.app->context().config.security.csp);
      expected["script-src"] = {"'self'", launcher_hash, files_hash};
      check(enforced == expected,
            "the policy is the configured one with the two script hashes, in order: expected "
            "script-src "
            "'self' " +
                launcher_hash + " " + files_hash);
    }
    check(r["inline"] == true && r["inlineRan"] == false,
          "an inline script of the page's own is blocked");
    check(r["launcher"] == false, "an inline copy of the launcher script is allowed by its hash");
    // It runs into the launcher's own declarations: proof that it ran.
    bool redeclared = false;
    // The errors were copied right after the launcher copy ran, so a redeclaration message here
    // comes from that copy.
    for (const auto& e : r["launcherErrors"])
      redeclared |= e.get<std::string>().find("duplicate variable") != std::string::npos;
    check(redeclared, "the allowed launcher copy ran (its declarations clash with the page's)");
    check(r["files"] == false, "an inline copy of the file hand-off script is allowed by its hash");
    check(r["filesChanged"] == true && r["launcherChanged"] == true,
          "a copy one byte off is blocked");
    // The violations were made distinct in the page script, so this asserts that no directive
    // other than script-src-elem fired.
    check(r["directives"] == Json::array({"script-src-elem"}),
          "the script policy is what blocks them");
    check(r["bridgeAnswer"] == "channel data not found" && r["bridgeBlocked"] == false,
          "the page reaches the bridge: " + r.dump());
    check(r["pseudoHost"] == "TypeError" && r["pseudoHostBlocked"] == true,
          "the policy blocks the plain-web pseudo-host: " + r.dump());
    finish();
  });
}

// The scenario names main accepts; on_page_load looks the chosen one up with at(), which main has
// already checked.
const std::map<std::string, void (*)()> kScenarios = {
    {"connect", scenario_connect},
    {"no_bridge", scenario_no_bridge},
    {"csp", scenario_csp},
};

// ------------------------------------------------------------- handlers
bool on_invoke(webview::Invoke& invoke) {
  // Any other command is left to the rest of the invoke path, where the permission table decides;
  // settle relies on its refused command going there.
  if (invoke.command != "open_workspace") return false;
  ++g.calls;
  std::printf("open_workspace call %d\n", g.calls);
  std::fflush(stdout);
  // The responder is stored unanswered, so the page's promise stays pending until an answer step
  // pops it.
  g.held.push_back(invoke.responder);
  return true;
}

base::Result<void> setup(webview::App& app) {
  g.app = &app;
  webview::WindowBuilder builder;
  // Only the first configured window is built; on_page_load then acts only for the view labelled
  // "main".
  builder.config = app.context().config.windows.front();
  builder.on_page_load = [](webview::WebView& view, const webview::PageLoadEvent& event) {
    // Only a finished load of the main view counts, so earlier load stages and other views never
    // start the scenario.
    if (event.kind != webview::PageLoadEvent::Kind::Finished || view.label() != "main") return;
    if (g.started) return;
    g.started = true;
    std::printf("loaded %s\n", event.url.c_str());
    kScenarios.at(g.scenario)();
  };
  auto window = app.build_window(std::move(builder));
  // A window that cannot be built fails setup with its error rather than leaving a run with no
  // page.
  if (!window) return std::move(window).take_error();
  return base::ok();
}

void on_run_event(webview::App&, webview::RunEvent&) {}

}  // namespace

int main(int argc, char** argv) {
  // Usage errors exit with 2, start-up failures with 101, and a scenario with 0 or 1, so the
  // caller can tell them apart.
  if (argc != 2 || !kScenarios.count(argv[1])) {
    std::fprintf(stderr, "usage: launcher_host <connect | no_bridge | csp>\n");
    return 2;
  }
  g.scenario = argv[1];

  auto built = lumvane::build_context(lumvane::embedded_assets());
  if (!built) {
    std::fprintf(stderr, "launcher host has no context: %s\n", built.error().c_str());
    return 101;
  }
  webview::Context context = std::move(built).value();
  // The configuration's global-bridge setting off: the page gets no bridge
  // object, as when it is opened outside the application.
  if (g.scenario == "no_bridge") context.config.with_global_bridge = false;

  webview::Builder builder;
  builder.invoke_handler(on_invoke).setup(setup).enable_default_menu(false);
  auto application = webview::gtk::build_application(std::move(builder), std::move(context));
  if (!application) {
    std::fprintf(stderr, "launcher host could not start: %s\n", application.error().c_str());
    return 101;
  }
  // Every scenario ends on its own; this only bounds a hung one.
  g_timeout_add_seconds(
      90,
      +[](gpointer) -> gboolean {
        // A hung scenario is recorded as a failure and ended through finish like any other, so the
        // verdict line is still printed.
        check(false, "the scenario did not end in time");
        finish();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  (*application)->run(on_run_event);
}
