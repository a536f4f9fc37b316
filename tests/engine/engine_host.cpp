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
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/webview/acl.h"
#include "platform/webview/gtk/gtk_app.h"
#include "platform/webview/plugins.h"
#include "platform/webview/serve.h"
#include "platform/webview/webview.h"

namespace {

using webview::Json;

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
<iframe id="same" src="frame.html"></iframe>
</body></html>
)html";

constexpr std::string_view kFrame = R"html(<!doctype html>
<html><head><script>window.parent.__frameBridge = typeof window.__DESKTOP__;</script></head>
<body>frame</body></html>
)html";

// ------------------------------------------------------------ the page's side
class Assets final : public webview::AssetProvider {
 public:
  void setup() override {}
  std::optional<std::vector<uint8_t>> get(std::string_view key) const override {
    std::string_view text;
    if (key == "/index.html") text = kIndex;
    else if (key == "/frame.html") text = kFrame;
    else return std::nullopt;
    return std::vector<uint8_t>(text.begin(), text.end());
  }
  std::vector<std::pair<std::string_view, std::span<const uint8_t>>> iter() const override {
    return {};
  }
  std::vector<webview::CspHash> csp_hashes(std::string_view) const override { return {}; }
};

std::shared_ptr<webview::acl::Authority> make_authority() {
  using namespace webview::acl;
  auto local_main = [] {
    ResolvedEntry entry;
    auto main = url::Glob::compile("main");
    if (!main) base::fatal("glob: " + main.error());
    entry.windows.push_back(std::move(*main));
    return entry;
  };
  ResolvedTable table;
  table.app_acl = true;
  for (const char* command : {"echo", "bytes", "declined", "later", "echo_size", "plugin:test|ping",
                              "plugin:test|nothing"}) {
    std::vector<ResolvedEntry> entries;
    entries.push_back(local_main());
    table.allowed_commands.emplace(command, std::move(entries));
  }
  return std::make_shared<Authority>(Registry{}, std::move(table));
}

// ------------------------------------------------------------------ state
struct Host {
  std::string scenario;
  webview::App* app = nullptr;
  std::vector<std::string> failures;
  std::vector<std::string> navigations;
  std::vector<std::string> new_windows;
  int page_loads_finished = 0;
  int prevent_next_exit = 0;
  int prevent_next_close = 0;
  SoupServer* server = nullptr;
  std::string server_base;  // "http://127.0.0.1:<port>/"
  bool started = false;
};
Host g;

void check(bool ok, const std::string& what) {
  if (!ok) {
    g.failures.push_back(what);
    std::printf("FAIL: %s\n", what.c_str());
    std::fflush(stdout);
  }
}

void finish_scenario() {
  std::printf("%s\n", g.failures.empty() ? "SCENARIO PASSED" : "SCENARIO FAILED");
  std::fflush(stdout);
  g.app->request_exit(g.failures.empty() ? 0 : 1);
}

void trace(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::shared_ptr<webview::WebView> main_view() {
  auto window = g.app->get_webview_window("main");
  return window ? window->webview() : nullptr;
}

// Runs a script and hands its JSON value to `then`.
void evaluate(const std::string& script, std::function<void(Json)> then) {
  auto view = main_view();
  if (!view) {
    check(false, "no main web view");
    finish_scenario();
    return;
  }
  webview::gtk::evaluate(*view, script, [then](base::Result<std::string> result) {
    if (!result) {
      check(false, "script failed: " + result.error());
      finish_scenario();
      return;
    }
    then(Json::parse(*result, nullptr, false));
  });
}

// Starts an asynchronous page script that ends by setting window.__result,
// then polls for it.
void run_page_script(const std::string& body, std::function<void(Json)> then, int polls = 400) {
  evaluate("window.__result = undefined; (async () => {" + body + "})().catch(e => { window.__result = {error: String(e)}; }); null",
           [then, polls](Json) {
             auto poll = std::make_shared<std::function<void(int)>>();
             *poll = [then, poll](int left) {
               evaluate("window.__result === undefined ? null : window.__result",
                        [then, poll, left](Json value) {
                          if (!value.is_null()) {
                            then(value);
                          } else if (left == 0) {
                            check(false, "the page script never finished");
                            finish_scenario();
                          } else {
                            g_timeout_add(25, +[](gpointer data) -> gboolean {
                              auto* next = static_cast<std::function<void()>*>(data);
                              (*next)();
                              delete next;
                              return G_SOURCE_REMOVE;
                            }, new std::function<void()>([poll, left] { (*poll)(left - 1); }));
                          }
                        });
             };
             (*poll)(polls);
           });
}

std::string with_value(std::string script, std::string_view token, const Json& value) {
  std::string text = value.dump();
  for (size_t at = script.find(token); at != std::string::npos; at = script.find(token, at + text.size()))
    script.replace(at, token.size(), text);
  return script;
}

void expect_answer(const Json& results, const char* name, bool ok, const Json& value) {
  const Json& got = results.contains(name) ? results[name] : Json();
  bool same = got.is_object() && got.value("ok", !ok) == ok && got.contains("v") && got["v"] == value;
  check(same, std::string(name) + ": expected " + (ok ? "resolve " : "reject ") + value.dump() +
                  ", got " + got.dump());
}

// -------------------------------------------------------------- scenarios
void scenario_globals() {
  evaluate("({early: window.__early, frame: window.__frameBridge === undefined ? null : window.__frameBridge})",
           [](Json v) {
             const Json& early = v["early"];
             check(early["readyState"] == "loading", "page scripts ran before the document was parsed");
             check(early["invoke"] == "function", "core.invoke is a function before the page's scripts: " + early.dump());
             check(early["bridge"].is_object() && early["bridge"]["writable"] == false &&
                       early["bridge"]["configurable"] == false,
                   "__DESKTOP__ is read-only: " + early.dump());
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
    window.__result = out;
  )js",
                  [](Json r) {
                    expect_answer(r, "echo", true, Json{{"a", 1}, {"s", "x"}});
                    expect_answer(r, "noargs", true, nullptr);
                    expect_answer(r, "bytes", true, 3);
                    expect_answer(r, "refused", false, "Command forbidden not allowed by ACL");
                    expect_answer(r, "pluginRefused", false,
                                  "Command plugin:opener|open_url not allowed by ACL");
                    expect_answer(r, "pluginAllowed", true, "pong");
                    expect_answer(r, "notFound", false, "Command declined not found");
                    expect_answer(r, "pluginNotFound", false, "Command nothing not found");
                    expect_answer(r, "channel", false, "channel data not found");
                    expect_answer(r, "async", true, 6);
                    expect_answer(r, "big", false,
                                  "The command's arguments are too large (more than 1048576 bytes).");
                    expect_answer(r, "chunk", true, 65536);
                    expect_answer(r, "unicode", true, Json{{"s", "caf\u00e9 \u2026 \u00b7"}});
                    finish_scenario();
                  });
}

void scenario_iframe() {
  std::string key = webview::gtk::bridge_stats(*g.app).invoke_key;
  run_page_script(with_value(R"js(
    const frame = document.createElement('iframe');
    frame.sandbox = 'allow-scripts';
    frame.srcdoc = `<script>
      window.addEventListener('message', async (e) => {
        const r = await fetch('ipc://localhost/echo', {method: 'POST',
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
  )js", "__KEY__", key),
                  [](Json r) {
                    const Json& frame = r["fromFrame"];
                    check(frame["bridge"] == "undefined", "the frame has no bridge object");
                    check(frame["answer"]["status"] == 400 &&
                              frame["answer"]["body"] == "\"Command echo not allowed by ACL\"",
                          "a call from a cross-origin frame is refused: " + r.dump());
                    check(r["fromTop"] == Json{{"top", true}}, "the top page's call passes: " + r.dump());
                    finish_scenario();
                  });
}

void scenario_fake_key() {
  run_page_script(R"js(
    let settled = false;
    fetch('ipc://localhost/echo', {method: 'POST',
        headers: {'Content-Type': 'application/json', 'X-Bridge-Key': 'not-the-key'}, body: '{}'})
      .then(() => { settled = 'resolved'; }, () => { settled = 'rejected'; });
    let missing = false;
    fetch('ipc://localhost/echo', {method: 'POST', headers: {'Content-Type': 'application/json'}, body: '{}'})
      .then(() => { missing = 'resolved'; }, () => { missing = 'rejected'; });
    for (let i = 0; i < 20; i++) await window.__DESKTOP__.core.invoke('echo', {i});
    window.__result = {settled, missing};
  )js",
                  [](Json r) {
                    check(r["settled"] == false, "a call with a wrong key gets no answer: " + r.dump());
                    check(r["missing"] == false, "a call without a key gets no answer: " + r.dump());
                    check(webview::gtk::bridge_stats(*g.app).dropped_calls == 2,
                          "the bridge dropped both calls");
                    finish_scenario();
                  });
}

// Real clicks through the X server: a script's click() would be stopped by
// the popup rule and prove nothing.
void click_element(const std::string& id, bool ctrl, std::function<void()> then) {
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
             std::string command = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                                   (ctrl ? " keydown ctrl click 1 keyup ctrl" : " click 1");
             GError* error = nullptr;
             if (!g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, nullptr, &error)) {
               check(false, std::string("xdotool: ") + (error ? error->message : "?"));
               g_clear_error(&error);
             }
             then();
           });
}

void wait_for(std::function<bool()> done, std::function<void()> then, int left = 400) {
  if (done() || left == 0) {
    then();
    return;
  }
  g_timeout_add(25, +[](gpointer data) -> gboolean {
    auto* next = static_cast<std::function<void()>*>(data);
    (*next)();
    delete next;
    return G_SOURCE_REMOVE;
  }, new std::function<void()>([done, then, left] { wait_for(done, then, left - 1); }));
}

void scenario_blank_link() {
  click_element("blank", false, [] {
    click_element("plain", true, [] {
      // A link of another scheme is not taken over: its real click reaches
      // the new-window hook, which shows the clicks above went through.
      click_element("ftp", false, [] {
        wait_for([] { return !g.new_windows.empty(); }, [] {
          check(g.new_windows == std::vector<std::string>{"ftp://example.com/file"},
                "only the ftp link asked for a new window");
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
  std::string ping = g.server_base + "ping";
  run_page_script(with_value(R"js(
    const core = window.__DESKTOP__.core;
    const median = a => { a.sort((x, y) => x - y); return a[a.length >> 1]; };
    for (let i = 0; i < 50; i++) { await core.invoke('echo', {}); await fetch(__PING__, {method: 'POST', body: '{}'}); }
    const bridge = [], http = [];
    for (let i = 0; i < 1000; i++) {
      let t = performance.now(); await core.invoke('echo', {}); bridge.push(performance.now() - t);
      t = performance.now(); await (await fetch(__PING__, {method: 'POST', body: '{}'})).text(); http.push(performance.now() - t);
    }
    window.__result = {bridge_us: median(bridge) * 1000, http_us: median(http) * 1000};
  )js", "__PING__", ping), [](Json r) {
    std::printf("bridge round trip (median of 1000): %.0f us\n", r["bridge_us"].get<double>());
    std::printf("fetch to a local HTTP server (median of 1000): %.0f us\n", r["http_us"].get<double>());
    finish_scenario();
  }, 4000);
}

void scenario_exit_code() {
  // From a worker, as an asynchronous command would.
  g.app->spawn([] { g.app->request_exit(7); });
}

void scenario_exit_prevented() {
  g.prevent_next_exit = 1;
  g.app->request_exit(5);
  g.app->spawn([] { g.app->request_exit(6); });
}

void scenario_close_last() {
  auto window = g.app->get_webview_window("main");
  check(window && window->close().ok(), "close() accepted");
}

void scenario_close_prevented() {
  g.prevent_next_close = 1;
  auto window = g.app->get_webview_window("main");
  (void)window->close();
  (void)window->close();
}

void scenario_sigterm() { std::raise(SIGTERM); }

void scenario_quit_key() {
  // Without a window manager the keyboard follows the pointer.
  GError* error = nullptr;
  if (!g_spawn_command_line_sync("xdotool mousemove 100 100 key ctrl+q", nullptr, nullptr, nullptr,
                                 &error)) {
    check(false, "xdotool");
    g_clear_error(&error);
    finish_scenario();
  }
}

void scenario_window_queries() {
  auto window = g.app->get_webview_window("main");
  check(window->label() == "main", "label");
  check(window->webview()->label() == "main", "web view label");
  check(window->is_visible().ok() && *window->is_visible(), "visible");
  check(window->is_decorated().ok() && *window->is_decorated(), "decorated");
  check(window->is_maximized().ok() && !*window->is_maximized(), "not maximized (no window manager)");
  auto size = window->inner_size();
  check(size.ok() && size->width == 640 && size->height == 480,
        "inner size is the configured one: " +
            (size.ok() ? std::to_string(size->width) + "x" + std::to_string(size->height) : size.error()));
  // From a worker, a query hops to the main thread and waits.
  g.app->spawn([window] {
    auto url = window->webview()->url();
    bool ok = url.ok() && url->ends_with("/index.html");
    (void)g.app->run_on_main([ok] {
      check(ok, "a worker reads the address through the main thread");
      auto monitors = g.app->monitors();
      check(monitors.ok() && !monitors->empty(), "monitors");
      finish_scenario();
    });
  });
}

const std::map<std::string, void (*)()> kScenarios = {
    {"globals", scenario_globals},
    {"calls", scenario_calls},
    {"iframe", scenario_iframe},
    {"fake_key", scenario_fake_key},
    {"blank_link", scenario_blank_link},
    {"bench", scenario_bench},
    {"exit_code", scenario_exit_code},
    {"exit_prevented", scenario_exit_prevented},
    {"close_last", scenario_close_last},
    {"close_prevented", scenario_close_prevented},
    {"sigterm", scenario_sigterm},
    {"quit_key", scenario_quit_key},
    {"window_queries", scenario_window_queries},
    {"setup_fails", nullptr},
};

// ------------------------------------------------------------- handlers
bool on_invoke(webview::Invoke& invoke) {
  const std::string& command = invoke.command;
  const Json& args = invoke.payload.json;
  if (command == "echo") {
    invoke.responder.resolve(invoke.payload.json);
    return true;
  }
  if (command == "bytes") {
    invoke.responder.resolve(invoke.payload.is_bytes ? Json(invoke.payload.bytes.size()) : Json("json"));
    return true;
  }
  if (command == "echo_size") {
    invoke.responder.resolve(args.is_object() && args.contains("bytes") ? args["bytes"].size() : 0);
    return true;
  }
  if (command == "later") {
    int n = args.value("n", 0);
    g.app->spawn([responder = invoke.responder, n] { responder.resolve(n + 1); });
    return true;
  }
  return false;
}

void on_window_event(webview::Window& window, webview::WindowEvent& event) {
  using Kind = webview::WindowEvent::Kind;
  if (event.kind == Kind::CloseRequested) {
    trace("window:CloseRequested:" + window.label());
    if (g.prevent_next_close > 0) {
      --g.prevent_next_close;
      event.prevent_close();
      trace("window:close prevented");
    }
  } else if (event.kind == Kind::Destroyed) {
    trace("window:Destroyed:" + window.label());
  }
}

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
      }
      break;
    case Kind::Exit:
      trace("run:Exit:" + code);
      break;
  }
  (void)app;
}

base::Result<void> setup(webview::App& app) {
  g.app = &app;
  if (g.scenario == "setup_fails") return base::err("the test asked for it");
  webview::WindowBuilder builder;
  builder.config.label = "main";
  builder.config.url = "index.html";
  builder.config.title = "engine host";
  builder.config.width = 640;
  builder.config.height = 480;
  builder.config.create = false;
  builder.on_navigation = [](const url::Url& url) {
    g.navigations.push_back(url.href());
    return url.href().find("example.com") == std::string::npos;
  };
  builder.on_new_window = [](const url::Url& url, const webview::WindowFeatures&) {
    g.new_windows.push_back(url.href());
    return webview::NewWindowResponse::Deny;
  };
  builder.on_page_load = [](webview::WebView& view, const webview::PageLoadEvent& event) {
    if (event.kind != webview::PageLoadEvent::Kind::Finished || view.label() != "main") return;
    if (g.started) return;
    g.started = true;
    kScenarios.at(g.scenario)();
  };
  auto window = app.build_window(std::move(builder));
  if (!window) return std::move(window).take_error();
  return {};
}

void start_server() {
  g.server = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(
      g.server, nullptr,
      +[](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer) {
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
        soup_server_message_set_status(message, 200, nullptr);
        soup_server_message_set_response(message, "application/json", SOUP_MEMORY_STATIC, "{}", 2);
      },
      nullptr, nullptr);
  GError* error = nullptr;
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

  webview::Plugin test_plugin;
  test_plugin.name = "test";
  test_plugin.on_command = [](webview::Invoke& invoke) {
    if (invoke.command != "ping") return false;
    invoke.responder.resolve("pong");
    return true;
  };
  webview::Builder builder;
  builder.plugin(webview::opener_plugin())
      .plugin(webview::fs_plugin())
      .plugin(webview::dialog_plugin())
      .plugin(std::move(test_plugin))
      .invoke_handler(on_invoke)
      .on_window_event(on_window_event)
      .setup(setup);

  auto application = webview::gtk::build_application(std::move(builder), std::move(context));
  if (!application) {
    std::fprintf(stderr, "engine host could not start: %s\n", application.error().c_str());
    return 101;
  }
  start_server();
  (*application)->run(on_run_event);
}
