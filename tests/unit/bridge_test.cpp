// The command bridge's check before every command and its hand-over, with a
// permission table made by hand.
#include "platform/webview/bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/webview/payload.h"
#include "platform/webview/plugins.h"

namespace webview::bridge {
namespace {

// Every bridge from make_bridge is built with this fixed key: 32 lower-case hex characters, like a
// fresh key. Tests can send the right key and can check that the key never shows up in a drop
// report.
constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";

// Builds one permission entry that grants the windows matching the glob. With a remote URL
// pattern, the entry also carries that pattern as its execution context; without one, no context
// is set, and such an entry is what lets local pages call.
acl::ResolvedEntry entry(const char* window, std::optional<std::string> remote = std::nullopt) {
  acl::ResolvedEntry e;
  auto glob = webview::Glob::compile(window);
  EXPECT_TRUE(glob.ok());
  e.windows.push_back(std::move(*glob));
  if (remote) {
    auto context = acl::ExecutionContext::remote_pattern(*remote);
    EXPECT_TRUE(context.ok());
    e.context = std::move(*context);
  }
  return e;
}

// Local pages in window "main" may call `open` and "plugin:p|cmd"; pages of
// https://app.example may call `leave` in window "main".
std::shared_ptr<acl::Authority> authority(bool app_acl = true) {
  acl::ResolvedTable table;
  // When app_acl is false, local pages may call any app command without an entry, while plugin
  // commands and remote pages are still judged by this table (see
  // WithoutAppPermissionsLocalAppCommandsPassUnchecked).
  table.app_acl = app_acl;
  // Appends rather than replaces, so one command can hold several entries; decide hands back the
  // entries that match, one each in these tests.
  auto add = [&](const char* command, acl::ResolvedEntry e) {
    table.allowed_commands[command].push_back(std::move(e));
  };
  add("open", entry("main"));
  add("plugin:p|cmd", entry("main"));
  add("leave", entry("main", "https://app.example/*"));
  return std::make_shared<acl::Authority>(acl::Registry{}, std::move(table));
}

// The bridge config is given in this order: the authority, the local scheme, the registered custom
// schemes, then the run's invoke key.
Bridge make_bridge(bool app_acl = true, std::vector<std::string> custom_schemes = {}) {
  return Bridge({authority(app_acl), "lumvane", std::move(custom_schemes), std::string(kKey)});
}

// The caller a local page in window "main" presents: the local scheme's localhost origin and
// "main" as both labels.
Caller local_main() { return {"lumvane://localhost", "main", "main"}; }

// Two keys made one after the other must differ, and each must be exactly 32 characters from the
// lower-case hex alphabet.
TEST(BridgeKey, FreshKeysAre128RandomBitsInHex) {
  std::string a = make_invoke_key(), b = make_invoke_key();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  Bridge bridge({nullptr, "lumvane", {}, ""});
  EXPECT_EQ(bridge.invoke_key().size(), 32u);
}

// Every placeholder is replaced, whether it stands in single or double quotes; a script without
// the placeholder comes back unchanged.
TEST(BridgeKey, PageScriptsGetTheKeyInEveryPlace) {
  Bridge bridge = make_bridge();
  std::string script = "a='__BRIDGE_INVOKE_KEY__';b=\"__BRIDGE_INVOKE_KEY__\";";
  EXPECT_EQ(bridge.render_page_script(script),
            "a='" + std::string(kKey) + "';b=\"" + std::string(kKey) + "\";");
  EXPECT_EQ(bridge.render_page_script("no key here"), "no key here");
}

TEST(BridgeKey, AWrongKeyIsDroppedAndReportedWithoutTheRightKey) {
  Bridge bridge = make_bridge();
  // Each near miss is a key a loose comparison might accept: another string, one character longer
  // than the real key, or the real key's first 31 characters.
  const std::string near_misses[] = {"not-the-key", "", std::string(kKey) + "0",
                                     std::string(kKey).substr(0, 31)};
  testing::internal::CaptureStderr();
  // admit refuses each of these, counts it in dropped_calls and writes its report to stderr, which
  // is captured here so the report can be checked.
  for (const std::string& key : near_misses) EXPECT_FALSE(bridge.admit(key)) << key;
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(bridge.dropped_calls(), std::size(near_misses));
  EXPECT_NE(err.find("bridge: dropped a call of a page with a wrong invoke key: \"not-the-key\""),
            std::string::npos)
      << err;
  // Only a key the page sent shows, never the run's own.
  EXPECT_EQ(err.find(std::string(kKey) + "\""), std::string::npos) << err;
  // The right key passes and leaves the drop count where it was.
  EXPECT_TRUE(bridge.admit(kKey));
  EXPECT_EQ(bridge.dropped_calls(), std::size(near_misses));
}

TEST(DropReport, ShowsTheKeyReceivedOnOneLine) {
  struct Case {
    std::string key;
    std::string shown;
  };
  // The received key is quoted, newline and escape bytes become \x escapes with two lower-case hex
  // digits so the report stays on one line, and a 300-character key is cut to its first 128
  // characters followed by "...".
  const Case cases[] = {
      {"not-the-key", "\"not-the-key\""},
      {"", "\"\""},
      {"line\nbreak\x1b[31m", "\"line\\x0abreak\\x1b[31m\""},
      {std::string(300, 'k'), "\"" + std::string(128, 'k') + "...\""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dropped_call_line(c.key),
              "bridge: dropped a call of a page with a wrong invoke key: " + c.shown)
        << c.key;
}

// A page looping on wrong keys writes one line a second, each counting the
// calls dropped in silence before it; a line stderr cannot take now is
// counted the same way.
TEST(BoundedLine, AtMostOneLineASecondWithACount) {
  using namespace std::chrono_literals;
  std::vector<std::string> lines;
  bool writable = true;
  // The sink returns whether it wrote the line; while writable is false it writes nothing and
  // returns false, which the report counts like a silenced line.
  BoundedLine report([&](std::string_view line) {
    if (writable) lines.emplace_back(line);
    return writable;
  });
  // event takes its time explicitly, so a fixed time point makes the one-second window exact
  // without waiting.
  const BoundedLine::Clock::time_point t0{};
  // Of the 1000 events at t0, only the first is written; the other 999 are counted in silence.
  for (int i = 0; i < 1000; ++i) report.event(t0, "a");
  // At 999 ms the one-second window is still open, so this event is silent too and the count
  // reaches 1000.
  report.event(t0 + 999ms, "b");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "a\n");
  // Exactly one second after the last line written, a line goes out again and carries the 1000
  // silent events in its suffix.
  report.event(t0 + 1s, "c");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "c (and 1000 more since the line before)\n");

  // At 3 s "d" is refused by the sink and counted as 1. A failed write does not open a new window,
  // so "e" at the same instant is written and reports that 1.
  writable = false;
  report.event(t0 + 3s, "d");
  writable = true;
  report.event(t0 + 3s, "e");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "e (and 1 more since the line before)\n");
  // events() counts every event, written or silent: 1000 + b + c + d + e = 1004.
  EXPECT_EQ(report.events(), 1004u);
}

// A burst inside one second: its first event has the line, and the count of
// the rest follows a second later, once, even if nothing else comes.
TEST(BoundedLine, ABurstsSilentTailIsCountedASecondLater) {
  using namespace std::chrono_literals;
  std::vector<std::string> lines;
  // Scheduled flushes are recorded with their delay instead of being run, so the test decides when
  // each one fires.
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> later;
  auto report = std::make_unique<BoundedLine>([&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  });
  report->set_later([&](std::chrono::milliseconds delay, std::function<void()> fn) {
    later.emplace_back(delay, std::move(fn));
  });
  const BoundedLine::Clock::time_point t0 = BoundedLine::Clock::now();
  report->event(t0, "first");
  // The first silent event at 250 ms schedules the flush for the end of the window, 1 s - 250 ms =
  // 750 ms later; the other 198 schedule nothing.
  for (int i = 0; i < 199; ++i) report->event(t0 + 250ms, "dropped");
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(later.size(), 1u) << "one flush for the whole burst";
  EXPECT_EQ(later[0].first, 750ms);
  later[0].second();
  ASSERT_EQ(lines.size(), 2u);
  // The flush line repeats the text of the last silent event and counts the other 198 of the 199.
  EXPECT_EQ(lines[1], "dropped (and 198 more since the line before)\n");
  later[0].second();  // nothing left to count
  EXPECT_EQ(lines.size(), 2u);

  // A flush that outlives its line does nothing.
  report->event(t0 + 2s, "again");
  report->event(t0 + 2s, "again");
  ASSERT_EQ(later.size(), 2u);
  // The report is destroyed before its pending flush runs; the flush must then write nothing, so
  // there are still three lines.
  report.reset();
  later[1].second();
  EXPECT_EQ(lines.size(), 3u);
}

TEST(BridgeOrigin, LocalOrRemoteFromTheOriginHeader) {
  struct Case {
    const char* origin;
    std::vector<std::string> custom_schemes;
    bool local;
    const char* url;  // remote: what the authority is given
  };
  // A page is local if its scheme, lower-cased, is the local scheme and its host is exactly
  // "localhost", with any port, or if its scheme is a registered custom scheme other than the
  // local one. Otherwise the origin is remote, and http(s) origins are handed to the authority
  // with a trailing slash.
  const Case cases[] = {
      {"lumvane://localhost", {}, true, ""},
      {"LUMVANE://localhost", {}, true, ""},                      // schemes are lower-cased
      {"lumvane://localhost:8080", {}, true, ""},                 // the port does not matter
      {"lumvane://LOCALHOST", {}, false, "lumvane://LOCALHOST"},  // an opaque host keeps case
      {"lumvane://other", {}, false, "lumvane://other"},
      // The local scheme is local by its host alone, even when it is
      // handed in among the registered schemes.
      {"lumvane://other", {"lumvane"}, false, "lumvane://other"},
      {"lumvane://localhost", {"lumvane"}, true, ""},
      {"extra://anything", {"extra"}, true, ""},  // a scheme the app serves pages from
      {"extra://anything", {}, false, "extra://anything"},
      {"http://lumvane.localhost", {}, false, "http://lumvane.localhost/"},
      {"https://app.example", {}, false, "https://app.example/"},
      {"ipc://localhost", {}, false, "ipc://localhost"},
      {"null", {}, false, "null"},
      {"", {}, false, ""},
  };
  for (const Case& c : cases) {
    // The origin is classified with no authority at all.
    Bridge bridge({nullptr, "lumvane", c.custom_schemes, std::string(kKey)});
    acl::PageOrigin origin = bridge.page_origin(c.origin);
    EXPECT_EQ(origin.local, c.local) << c.origin;
    if (!c.local) {
      EXPECT_EQ(origin.url, c.url) << c.origin;
    }
  }
}

TEST(BridgeCheck, DecisionsByCommandOriginAndLabels) {
  using K = Decision::Kind;
  struct Case {
    const char* command;
    Caller caller;
    K kind;
    const char* plugin;
    const char* routed;  // the command handed over, or the refusal text
  };
  // "mainx" checks that the window glob "main" is matched whole, not as a prefix.
  const Caller local_other{"lumvane://localhost", "mainx", "mainx"};
  const Caller app_main{"https://app.example", "main", "main"};
  // Same host as app_main over http: the entry's pattern names https, so this call is refused.
  const Caller app_http{"http://app.example", "main", "main"};
  const Caller elsewhere{"https://evil.example", "other", "other"};
  const Caller no_window{"lumvane://localhost", "", ""};
  // Command names match exactly, so case and a trailing space both cause a refusal. A plugin
  // command passes only under its full granted name, and is then routed as its plugin id plus its
  // command part.
  const Case cases[] = {
      {"open", local_main(), K::App, "", "open"},
      {"open", local_other, K::Refuse, "", "Command open not allowed by ACL"},
      {"open", no_window, K::Refuse, "", "Command open not allowed by ACL"},
      {"open", app_main, K::Refuse, "", "Command open not allowed by ACL"},
      {"Open", local_main(), K::Refuse, "", "Command Open not allowed by ACL"},
      {"open ", local_main(), K::Refuse, "", "Command open  not allowed by ACL"},
      {"leave", app_main, K::App, "", "leave"},
      {"leave", app_http, K::Refuse, "", "Command leave not allowed by ACL"},
      {"leave", local_main(), K::Refuse, "", "Command leave not allowed by ACL"},
      {"undefined_anywhere", local_main(), K::Refuse, "",
       "Command undefined_anywhere not allowed by ACL"},
      {"plugin:p|cmd", local_main(), K::Plugin, "p", "cmd"},
      {"plugin:p|cmd|extra", local_main(), K::Refuse, "",
       "Command plugin:p|cmd|extra not allowed by ACL"},
      {"plugin:p|other", local_main(), K::Refuse, "", "Command plugin:p|other not allowed by ACL"},
      {"plugin:p", local_main(), K::Refuse, "", "Command plugin:p not allowed by ACL"},
      {"plugin:", local_main(), K::Refuse, "", "Command plugin: not allowed by ACL"},
      {"", local_main(), K::Refuse, "", "Command  not allowed by ACL"},
      {".", local_main(), K::Refuse, "", "Command . not allowed by ACL"},
      {"..", local_main(), K::Refuse, "", "Command .. not allowed by ACL"},
      // The channel machinery passes from any page and any window.
      {"plugin:__bridge__|fetch", elsewhere, K::ChannelFetch, "", ""},
      {"plugin:__bridge__|fetch", {"null", "", ""}, K::ChannelFetch, "", ""},
      {"plugin:__bridge__|fetchx", elsewhere, K::Refuse, "",
       "Command plugin:__bridge__|fetchx not allowed by ACL"},
  };
  // A Refuse decision's text quotes the command exactly as the caller sent it, including empty
  // names and trailing spaces.
  Bridge bridge = make_bridge();
  for (const Case& c : cases) {
    Decision d = bridge.decide(c.command, c.caller);
    EXPECT_EQ(d.kind, c.kind) << c.command << " from " << c.caller.origin;
    if (c.kind == K::Refuse) {
      EXPECT_EQ(d.error, c.routed) << c.command;
    }
    if (c.kind == K::App || c.kind == K::Plugin) {
      EXPECT_EQ(d.command, c.routed) << c.command;
      EXPECT_EQ(d.plugin, c.plugin) << c.command;
      EXPECT_EQ(d.entries.size(), 1u) << c.command;
    }
  }
}

TEST(BridgeCheck, WithoutAppPermissionsLocalAppCommandsPassUnchecked) {
  Bridge bridge = make_bridge(/*app_acl=*/false);
  // Even window "other", which no entry names, passes when app permissions are off.
  EXPECT_EQ(bridge.decide("anything", local_main()).kind, Decision::Kind::App);
  EXPECT_EQ(bridge.decide("anything", {"lumvane://localhost", "other", "other"}).kind,
            Decision::Kind::App);
  // Plugin commands and remote pages are still judged by the table.
  EXPECT_EQ(bridge.decide("plugin:p|other", local_main()).kind, Decision::Kind::Refuse);
  EXPECT_EQ(bridge.decide("anything", {"https://app.example", "main", "main"}).kind,
            Decision::Kind::Refuse);
}

TEST(BridgeSplit, PluginCommandNames) {
  struct Case {
    const char* name;
    bool plugin;
    const char* id;
    const char* command;
  };
  // The prefix "plugin:" must start the name and is case-sensitive. The plugin id runs to the
  // first '|' and the command part to the next '|', with anything after it dropped; a part that is
  // absent comes back empty.
  const Case cases[] = {
      {"plugin:p|cmd", true, "p", "cmd"},
      {"plugin:p|cmd|x", true, "p", "cmd"},
      {"plugin:p", true, "p", ""},
      {"plugin:", true, "", ""},
      {"plugin:|cmd", true, "", "cmd"},
      {"plugin:p||", true, "p", ""},
      {"open", false, "", ""},
      {"Plugin:p|cmd", false, "", ""},
      {" plugin:p|cmd", false, "", ""},
  };
  for (const Case& c : cases) {
    auto split = split_plugin_command(c.name);
    ASSERT_EQ(split.has_value(), c.plugin) << c.name;
    if (!split) continue;
    EXPECT_EQ(split->plugin, c.id) << c.name;
    EXPECT_EQ(split->command, c.command) << c.name;
  }
}

// ------------------------------------------------------------- hand-over
struct Answer {
  // Counts the responder's answers, so a test can check that a call was answered exactly once.
  int answers = 0;
  bool ok = false;
  Json value;
};

// Builds an Invoke with no command name, the given JSON arguments, no web view, and a responder
// that records into answer. The answer is captured by reference, so it must outlive the call.
Invoke call(Answer& answer, Json args = Json::object()) {
  Payload payload;
  payload.json = std::move(args);
  return Invoke{"", std::move(payload), nullptr, Responder([&answer](bool ok, Json value) {
                  ++answer.answers;
                  answer.ok = ok;
                  answer.value = std::move(value);
                })};
}

TEST(BridgeDispatch, PluginCommandsReachTheirRouterWithTheCommandPart) {
  Bridge bridge = make_bridge();
  std::vector<std::string> seen;
  Plugin p;
  p.name = "p";
  p.on_command = [&](Invoke& invoke) {
    seen.push_back(invoke.command);
    if (invoke.command != "cmd") return false;
    invoke.responder.resolve(invoke.payload.json["x"]);
    return true;
  };
  Plugin q;
  q.name = "q";  // no router
  // q is listed first and has no router, so dispatch must pick the plugin by name rather than by
  // position.
  std::vector<Plugin> plugins{q, p};

  Answer ok;
  bridge.dispatch(bridge.decide("plugin:p|cmd", local_main()), call(ok, {{"x", 5}}), plugins,
                  nullptr);
  EXPECT_EQ(seen, std::vector<std::string>{"cmd"});
  EXPECT_EQ(ok.answers, 1);
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.value, 5);

  struct Case {
    Decision decision;
    const char* text;
  };
  // Decision fields in order: kind, plugin, command, error, entries. Routing failures quote only
  // the command part, whether the router declines, is missing, or the plugin is missing.
  Decision declined{Decision::Kind::Plugin, "p", "nope", "", {}};
  Decision no_router{Decision::Kind::Plugin, "q", "cmd", "", {}};
  Decision no_plugin{Decision::Kind::Plugin, "missing", "cmd", "", {}};
  for (const Case& c :
       {Case{declined, "Command nope not found"}, Case{no_router, "Command cmd not found"},
        Case{no_plugin, "Command cmd not found"}}) {
    Answer answer;
    bridge.dispatch(c.decision, call(answer), plugins, nullptr);
    EXPECT_EQ(answer.answers, 1) << c.text;
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, c.text);
  }
}

TEST(BridgeDispatch, AppCommandsReachTheHandlerWithTheFullName) {
  Bridge bridge = make_bridge();
  static std::vector<std::string> seen;
  seen.clear();
  // The handler captures nothing, so what it saw goes into a static vector, cleared above for each
  // run.
  CommandHandler handler = [](Invoke& invoke) {
    seen.push_back(invoke.command);
    if (invoke.command != "open") return false;
    invoke.responder.resolve(nullptr);
    return true;
  };
  Answer taken;
  bridge.dispatch(bridge.decide("open", local_main()), call(taken), {}, handler);
  EXPECT_EQ(taken.answers, 1);
  EXPECT_TRUE(taken.ok);

  Answer declined;
  // A handler that returns false leads to "not found" with the command's full name, as does having
  // no handler at all.
  bridge.dispatch(Decision{Decision::Kind::App, "", "leave", "", {}}, call(declined), {}, handler);
  EXPECT_EQ(declined.value, "Command leave not found");
  Answer no_handler;
  bridge.dispatch(Decision{Decision::Kind::App, "", "open", "", {}}, call(no_handler), {}, nullptr);
  EXPECT_EQ(no_handler.value, "Command open not found");
  EXPECT_EQ(seen, (std::vector<std::string>{"open", "leave"}));

  Answer refused;
  // A refused decision is answered with its refusal text and never reaches the handler.
  bridge.dispatch(bridge.decide("open", {"https://app.example", "main", "main"}), call(refused), {},
                  handler);
  EXPECT_EQ(refused.answers, 1);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "Command open not allowed by ACL");
  EXPECT_EQ(seen.size(), 2u);  // a refused call reaches no handler
}

TEST(BridgeDispatch, ChannelDataIsFetchedOnceById) {
  Bridge bridge = make_bridge();
  // put stores a value and returns its id. A fetch by that id takes the value, so a second fetch
  // finds nothing, and an id sent as a string is not accepted.
  uint64_t id = bridge.channels().put(Json{{"big", "value"}});
  // The fetch is decided from a remote origin with empty labels, and still passes.
  Decision fetch = bridge.decide(kChannelFetchCommand, {"https://elsewhere.example", "", ""});

  Answer first, second, bad;
  bridge.dispatch(fetch, call(first, {{"id", id}}), {}, nullptr);
  bridge.dispatch(fetch, call(second, {{"id", id}}), {}, nullptr);
  bridge.dispatch(fetch, call(bad, {{"id", "1"}}), {}, nullptr);
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.value, (Json{{"big", "value"}}));
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.value, "channel data not found");
  EXPECT_FALSE(bad.ok);
}

// ------------------------------------------------------------ the wire
TEST(BridgeWire, CommandNamesFromTheRequestAddress) {
  struct Case {
    const char* url;
    const char* command;  // null: no bridge address
  };
  const Case cases[] = {
      {"ipc://localhost/?open_workspace", "open_workspace"},
      {"ipc://localhost/?plugin%3Aopener%7Copen_url", "plugin:opener|open_url"},
      {"ipc://localhost/?open#frag", "open"},
      {"ipc://localhost/?%zzopen%4", "%zzopen%4"},  // not an escape: kept as written
      {"ipc://localhost/?caf%C3%A9", "caf\xc3\xa9"},
      // Names a path would lose to the URL parser.
      {"ipc://localhost/?.", "."},
      {"ipc://localhost/?..", ".."},
      {"ipc://localhost/?", ""},
      {"ipc://localhost/", ""},
      {"ipc://localhost/open", nullptr},
      {"ipc://localhost?open", nullptr},
      {"ipc://localhost:1/?open", nullptr},
      {"ipc://other/?open", nullptr},
      {"http://ipc.localhost/?open", nullptr},
  };
  for (const Case& c : cases) {
    auto command = command_from_url(c.url);
    ASSERT_EQ(command.ok(), c.command != nullptr) << c.url;
    if (c.command) {
      EXPECT_EQ(*command, c.command) << c.url;
    }
  }
}

TEST(BridgeWire, PayloadsAsThePageSentThem) {
  auto bytes = [](std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  // Top-level members that are arrays of bytes become binary. [300] stays an array because 300 is
  // not a byte, and the nested c.d is left as it is.
  auto json =
      payload_from_body("application/json", bytes("{\"a\":[1,2],\"b\":[300],\"c\":{\"d\":[1]}}"));
  ASSERT_TRUE(json.ok());
  EXPECT_FALSE(json->is_bytes);
  // Byte arrays of the top-level object arrive as binary values.
  EXPECT_TRUE(json->json["a"].is_binary());
  EXPECT_TRUE(json->json["b"].is_array());
  EXPECT_EQ(binaries_as_arrays(json->json),
            (Json{{"a", {1, 2}}, {"b", {300}}, {"c", {{"d", {1}}}}}));

  // An empty JSON body is read as null rather than as an error.
  auto empty = payload_from_body("application/json", {});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->json.is_null());

  // The content type is judged by its media type alone, so parameters after ';' still give raw
  // bytes.
  auto raw = payload_from_body("application/octet-stream; charset=binary", {0, 255, 7});
  ASSERT_TRUE(raw.ok());
  EXPECT_TRUE(raw->is_bytes);
  EXPECT_EQ(raw->bytes, (std::vector<uint8_t>{0, 255, 7}));

  // Truncated JSON, a missing value and an invalid UTF-8 byte are each rejected.
  for (std::string_view bad : {"{", "{\"a\":}", "\xff", "[1,2"})
    EXPECT_FALSE(payload_from_body("application/json", bytes(bad)).ok()) << bad;
}

TEST(BridgeWire, AnswersResolveWith200AndRejectOtherwise) {
  // A resolved call gets status 200 with its value as the JSON body; a rejected one gets some
  // other status with its error as the JSON body.
  EncodedAnswer ok = encode_answer(true, Json{{"id", "x"}});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "{\"id\":\"x\"}");
  EncodedAnswer refused = encode_answer(false, "Command open not allowed by ACL");
  EXPECT_NE(refused.status, 200);
  EXPECT_EQ(refused.body, "\"Command open not allowed by ACL\"");
  EXPECT_EQ(encode_answer(true, nullptr).body, "null");
  // A handler's text with broken UTF-8 still makes an answer.
  EncodedAnswer broken = encode_answer(false, std::string("bad \xff byte"));
  // An invalid UTF-8 byte becomes the standard replacement character (U+FFFD), so the answer is
  // still valid JSON.
  EXPECT_EQ(broken.body, "\"bad \xef\xbf\xbd byte\"");
}

// The page script and the native side speak the same names.
TEST(BridgeWire, TheBridgeScriptUsesTheBridgesNames) {
  // The first of the five scripts is the bridge itself and must contain the placeholder and the
  // native side's names. Each later script, at index i, defines properties[i - 1].
  auto scripts = standard_page_scripts();
  ASSERT_EQ(scripts.size(), 5u);
  std::string_view bridge = scripts[0];
  EXPECT_NE(bridge.find(kKeyPlaceholder), std::string_view::npos);
  EXPECT_NE(bridge.find("'" + std::string(kKeyHeader) + "'"), std::string_view::npos);
  EXPECT_NE(bridge.find("'" + std::string(kIpcBase) + "'"), std::string_view::npos);
  EXPECT_NE(bridge.find("'" + std::string(kChannelFetchCommand) + "'"), std::string_view::npos);
  EXPECT_NE(bridge.find(kBytesContentType), std::string_view::npos);
  const char* properties[] = {"'dialog'", "'fs'", "'opener'", "'windowState'"};
  for (size_t i = 1; i < scripts.size(); ++i) {
    EXPECT_NE(scripts[i].find(properties[i - 1]), std::string_view::npos) << properties[i - 1];
    // Each does nothing without the bridge object.
    EXPECT_NE(scripts[i].find("if (!g || !g.core"), std::string_view::npos) << properties[i - 1];
  }
}

}  // namespace
}  // namespace webview::bridge
