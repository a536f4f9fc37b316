// The life of a page call on the bridge, from the request as the engine hands
// it over to the answer the page reads, through the fake backend, which
// feeds the same code as the real one.
#include "platform/webview/bridge_calls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/webview/bridge.h"
#include "platform/webview/fake/fake.h"
#include "platform/webview/payload.h"

namespace webview::bridge {
namespace {

using fake::Answer;
using fake::FakeApp;
using fake::FakeWindow;
using fake::PageRequest;
using fake::Upload;

constexpr const char* kApp = "https://app.example";

// What the handler saw, and the calls it holds.
struct Handled {
  std::vector<std::string> commands;
  std::vector<Payload> payloads;
  std::vector<Responder> held;
};
Handled* g_handled = nullptr;

bool handler(Invoke& invoke) {
  g_handled->commands.push_back(invoke.command);
  g_handled->payloads.push_back(invoke.payload);
  if (invoke.command == "echo") {
    invoke.responder.resolve(invoke.payload.json);
    return true;
  }
  if (invoke.command == "fail") {
    invoke.responder.reject(invoke.payload.json);
    return true;
  }
  if (invoke.command == "hold") {
    g_handled->held.push_back(invoke.responder);
    return true;
  }
  if (invoke.command == "drop") return true;  // takes it and keeps nothing
  if (invoke.command == "later") {
    invoke.webview->app().spawn([responder = invoke.responder] { responder.resolve("later"); });
    return true;
  }
  return false;
}

// The local page and pages of https://app.example may call these in window
// "main"; nothing else passes but the channel-data fetch.
std::shared_ptr<acl::Authority> authority() {
  acl::ResolvedTable table;
  table.app_acl = true;
  for (const char* command : {"echo", "fail", "hold", "drop", "later", "declined"}) {
    for (bool local : {true, false}) {
      acl::ResolvedEntry entry;
      entry.windows.push_back(*Glob::compile("main"));
      if (!local) {
        auto remote = acl::ExecutionContext::remote_pattern("https://app.example/*");
        entry.context = std::move(*remote);
      }
      table.allowed_commands[command].push_back(std::move(entry));
    }
  }
  return std::make_shared<acl::Authority>(acl::Registry{}, std::move(table));
}

class BridgeCalls : public ::testing::Test {
 protected:
  BridgeCalls() : app_(builder(), context()) {
    g_handled = &handled_;
    main_ = app_.add_window("main", std::string(kApp) + "/app");
  }
  ~BridgeCalls() override {
    handled_.held.clear();
    g_handled = nullptr;
  }
  static Builder builder() {
    Builder b;
    b.invoke_handler(handler);
    return b;
  }
  static Context context() {
    Context c;
    c.config.local_scheme = "lumvane";
    c.authority = authority();
    return c;
  }
  PageRequest call(std::string command, std::string body = "{}") {
    PageRequest request;
    request.command = std::move(command);
    request.body = std::move(body);
    return request;
  }
  std::shared_ptr<Answer> send(PageRequest request) {
    return app_.request(main_->webview(), std::move(request));
  }
  void expect_idle() {
    EXPECT_EQ(app_.calls().pending(), 0u);
    EXPECT_EQ(app_.calls().bytes_in_flight(), 0u);
  }

  Handled handled_;
  FakeApp app_;
  std::shared_ptr<FakeWindow> main_;
};

// A wrong key learns nothing: the request is finished at once with the
// engine's own failure, whatever it asks for, and nothing of it stays.
TEST_F(BridgeCalls, AWrongKeyIsReleasedAtOnceWithNothingOfOurs) {
  const std::string key = app_.bridge().invoke_key();
  struct Case {
    const char* what;
    std::optional<std::string> key;  // nullopt: no key header
    std::string command;
    std::string url;  // "" : the command's address
  };
  const Case cases[] = {
      {"another key", "not-the-key", "echo", ""},
      {"no key header", std::nullopt, "echo", ""},
      {"an empty key", "", "echo", ""},
      {"one digit short", key.substr(1), "echo", ""},
      {"one digit more", key + "0", "echo", ""},
      {"a command the table refuses", "not-the-key", "forbidden", ""},
      {"the channel-data fetch", "not-the-key", std::string(kChannelFetchCommand), ""},
      {"no bridge address", "not-the-key", "", "ipc://localhost/echo"},
  };
  testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PageRequest request = call(c.command);
    request.no_key = !c.key;
    if (c.key) request.key = *c.key;
    if (!c.url.empty()) request.url = c.url;
    Upload upload = app_.open_request(main_->webview(), std::move(request));
    EXPECT_FALSE(upload.send("{}")) << "its body is not read";
    const Answer& answer = *upload.answer();
    EXPECT_TRUE(answer.settled);
    EXPECT_TRUE(answer.network_error);
    EXPECT_EQ(answer.status, 0);
    EXPECT_TRUE(answer.headers.empty());
    EXPECT_TRUE(answer.body.empty());
    app_.pump();
    expect_idle();
  }
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(handled_.commands.empty());
  EXPECT_EQ(app_.bridge().dropped_calls(), std::size(cases));
  // The page's key still works.
  EXPECT_TRUE(send(call("echo"))->ok);
}

// A page looping on wrong keys: one line at once, and the count of the rest
// in one more line from the event loop, a second later.
TEST_F(BridgeCalls, AWrongKeyFloodIsCountedInOneMoreLine) {
  testing::internal::CaptureStderr();
  for (int i = 0; i < 100; ++i) {
    PageRequest request = call("echo");
    request.key = "not-the-key";
    EXPECT_TRUE(send(std::move(request))->network_error);
  }
  const std::string before = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  app_.pump();
  const std::string after = testing::internal::GetCapturedStderr();
  const std::string line =
      "bridge: dropped a call of a page with a wrong invoke key: \"not-the-key\"";
  EXPECT_EQ(before, line + "\n");
  EXPECT_EQ(after, line + " (and 98 more since the line before)\n");
}

TEST_F(BridgeCalls, OnlyAPostWithAnOriginFromOneOfOurWebViewsIsACall) {
  struct Case {
    const char* what;
    const char* method;
    bool origin;
    bool webview;
  };
  const Case cases[] = {
      {"a GET (an image, a navigation)", "GET", true, true},
      {"a PUT", "PUT", true, true},
      {"a lower-case post", "post", true, true},
      {"no Origin", "POST", false, true},
      {"no web view of ours", "POST", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PageRequest request = call("echo");
    request.method = c.method;
    request.no_origin = !c.origin;
    auto answer = app_.request(c.webview ? main_->webview() : nullptr, std::move(request));
    EXPECT_TRUE(answer->settled);
    EXPECT_TRUE(answer->network_error);
    EXPECT_TRUE(answer->body.empty());
    expect_idle();
  }
  EXPECT_TRUE(handled_.commands.empty());
}

// The permission check comes before the body: a refused call is answered
// with the refusal at once, and its body is never read.
TEST_F(BridgeCalls, RefusalsAreAnsweredBeforeTheBodyIsRead) {
  auto other = app_.add_window("other", std::string(kApp) + "/app");
  auto elsewhere = app_.add_window("main2", "https://evil.example/");
  struct Case {
    const char* what;
    std::shared_ptr<FakeWindow> window;
    std::string command;
    std::optional<std::string> url;
    std::string text;
  };
  const Case cases[] = {
      {"a command nobody grants", main_, "forbidden", {}, "Command forbidden not allowed by ACL"},
      {"a window without the grant", other, "echo", {}, "Command echo not allowed by ACL"},
      {"a page without the grant", elsewhere, "echo", {}, "Command echo not allowed by ACL"},
      {"a platform plugin's command",
       main_,
       "plugin:opener|open_url",
       {},
       "Command plugin:opener|open_url not allowed by ACL"},
      {"no command in the address", main_, "", "ipc://localhost/echo", "not a bridge address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PageRequest request = call(c.command);
    request.url = c.url;
    Upload upload = app_.open_request(c.window->webview(), std::move(request));
    ASSERT_TRUE(upload.answer()->settled);
    EXPECT_FALSE(upload.send("{}"));
    EXPECT_FALSE(upload.answer()->ok);
    EXPECT_EQ(upload.answer()->status, 400);
    EXPECT_EQ(upload.answer()->value, c.text);
    expect_idle();
  }
  EXPECT_TRUE(handled_.commands.empty());
}

// The bytes the engine gets back: the page script resolves on 200 with the
// JSON body and rejects on anything else; the CORS header names the caller.
TEST_F(BridgeCalls, TheAnswerAsItGoesBackToThePage) {
  struct Case {
    const char* command;
    std::string args;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"echo", R"({"a":[1,"x"],"s":"caf\u00e9 \u2026 \u00b7"})", 200,
       "{\"a\":[1,\"x\"],\"s\":\"caf\xc3\xa9 \xe2\x80\xa6 \xc2\xb7\"}"},
      {"echo", "", 200, "null"},
      {"echo", "7", 200, "7"},
      {"fail", R"("Choose a valid file name.")", 400, "\"Choose a valid file name.\""},
      {"fail", R"({"why":"no"})", 400, "{\"why\":\"no\"}"},
      {"declined", "{}", 400, "\"Command declined not found\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto answer = send(call(c.command, c.args));
    ASSERT_TRUE(answer->settled);
    EXPECT_FALSE(answer->network_error);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->body, c.body);
    EXPECT_EQ(answer->content_type, "application/json");
    EXPECT_EQ(answer->headers,
              (std::vector<std::pair<std::string, std::string>>{
                  {"Access-Control-Allow-Origin", kApp}, {"Cache-Control", "no-store"}}));
  }
  // From the local page: its own origin in the header.
  main_->webview_->current_url = "lumvane://localhost/index.html";
  auto local = send(call("echo"));
  EXPECT_EQ(local->headers.at(0).second, "lumvane://localhost");
  expect_idle();
}

TEST_F(BridgeCalls, ArgumentsArriveAsThePageSentThem) {
  // JSON in pieces cut anywhere.
  Upload split = app_.open_request(main_->webview(), call("echo"));
  for (std::string_view piece : {"{\"a\"", ":[1,\"", "x\"],\"b\":[1,", "2]}"})
    EXPECT_TRUE(split.send(piece));
  split.end();
  EXPECT_TRUE(split.answer()->ok);
  const Json& json = handled_.payloads.back().json;
  EXPECT_EQ(json["a"], (Json{1, "x"}));
  EXPECT_TRUE(json["b"].is_binary()) << "byte arrays read in one pass";
  EXPECT_EQ(binaries_as_arrays(json), (Json{{"a", {1, "x"}}, {"b", {1, 2}}}));

  PageRequest bytes = call("echo", std::string("\x00\xff\x07", 3));
  bytes.content_type = "application/octet-stream";
  EXPECT_TRUE(send(std::move(bytes))->ok);
  EXPECT_TRUE(handled_.payloads.back().is_bytes);
  EXPECT_EQ(handled_.payloads.back().bytes, (std::vector<uint8_t>{0, 255, 7}));

  auto broken = send(call("echo", "{\"a\":"));
  EXPECT_EQ(broken->value, "the command's arguments are not valid JSON");
  Upload unread = app_.open_request(main_->webview(), call("echo"));
  EXPECT_TRUE(unread.send("{\"a\""));
  unread.fail();
  EXPECT_EQ(unread.answer()->value, "The command's arguments could not be read.");
  EXPECT_EQ(handled_.commands.size(), 2u);
  expect_idle();
}

TEST_F(BridgeCalls, OneCallsArgumentsAreCappedAtOneMebibyte) {
  auto fits = send(call("echo", '"' + std::string(kMaxBodyBytes - 2, 'x') + '"'));
  EXPECT_TRUE(fits->ok);

  Upload over = app_.open_request(main_->webview(), call("echo"));
  EXPECT_TRUE(over.send(std::string(kMaxBodyBytes, ' ')));
  EXPECT_FALSE(over.send(" ")) << "refused before it is read whole";
  EXPECT_EQ(over.answer()->value,
            "The command's arguments are too large (more than 1048576 bytes).");
  EXPECT_EQ(handled_.commands.size(), 1u);
  expect_idle();
}

// A call is answered exactly once: by its handler, from any thread, or for
// it when the last copy of its responder goes without an answer.
TEST_F(BridgeCalls, EveryCallIsAnsweredOnce) {
  auto dropped = send(call("drop"));
  EXPECT_TRUE(dropped->settled);
  EXPECT_EQ(dropped->value, "The command ended without an answer.");

  auto lost = send(call("later"));
  EXPECT_FALSE(lost->settled);
  app_.discard_pending();  // the run time shut down before the task ran
  EXPECT_EQ(lost->value, "The command ended without an answer.");

  auto later = send(call("later"));
  app_.pump();
  EXPECT_EQ(later->value, "later");

  auto held = send(call("hold"));
  ASSERT_EQ(handled_.held.size(), 1u);
  std::thread([responder = handled_.held[0]] { responder.resolve("from a worker"); }).join();
  EXPECT_FALSE(held->settled) << "answers reach the page on the main thread";
  EXPECT_EQ(app_.calls().pending(), 1u);
  // The last copy of the responder goes on the main thread while the
  // worker's answer is still on its way there: that answer is the one.
  handled_.held[0].reject("again");
  handled_.held.clear();
  app_.pump();
  EXPECT_EQ(held->value, "from a worker");
  expect_idle();
}

// Many calls with large bodies at once: those that would take the calls in
// flight over the budget get a sentence back, the rest are answered as
// usual, and the budget is whole again afterwards.
TEST_F(BridgeCalls, CallsInFlightShareOneBudget) {
  // The channel-data fetch passes from any page, without the permission check.
  auto elsewhere = app_.add_window("other", "https://elsewhere.example/");
  constexpr size_t kCalls = 100;
  const std::string body =
      "{\"id\":1,\"pad\":\"" + std::string(kMaxBodyBytes - 64, 'x') + "\"}";  // ~1 MiB each
  std::vector<Upload> uploads;
  for (size_t i = 0; i < kCalls; ++i) {
    PageRequest request;
    request.command = std::string(kChannelFetchCommand);
    uploads.push_back(app_.open_request(elsewhere->webview(), std::move(request)));
  }
  // The bodies arrive side by side, a piece of each in turn.
  constexpr size_t kPiece = 64 * 1024;
  std::vector<bool> reading(kCalls, true);
  for (size_t at = 0; at < body.size(); at += kPiece) {
    for (size_t i = 0; i < kCalls; ++i)
      if (reading[i]) reading[i] = uploads[i].send(std::string_view(body).substr(at, kPiece));
    EXPECT_LE(app_.calls().bytes_in_flight(), kMaxInFlightBytes);
  }
  for (size_t i = 0; i < kCalls; ++i)
    if (reading[i]) uploads[i].end();

  size_t busy = 0, answered = 0;
  for (const Upload& upload : uploads) {
    const Answer& answer = *upload.answer();
    ASSERT_TRUE(answer.settled);
    EXPECT_FALSE(answer.ok);
    if (answer.value == busy_message()) {
      ++busy;
    } else {
      EXPECT_EQ(answer.value, "channel data not found");
      ++answered;
    }
  }
  EXPECT_GT(busy, 0u);
  EXPECT_GT(answered, 0u);
  EXPECT_EQ(busy + answered, kCalls);
  EXPECT_LE(app_.calls().peak_bytes_in_flight(), kMaxInFlightBytes);
  EXPECT_GT(app_.calls().peak_bytes_in_flight(), kMaxInFlightBytes - kMaxBodyBytes);
  expect_idle();
  EXPECT_EQ(send(call("echo", "1"))->value, 1) << "nothing else changed";
}

// A call counts from its first body byte until it is answered, also while
// its handler holds it; so does every call, whatever its body.
TEST_F(BridgeCalls, HeldCallsKeepTheirShareUntilAnswered) {
  const std::string large = '"' + std::string(kMaxBodyBytes - 2, 'x') + '"';
  const size_t fit = kMaxInFlightBytes / (kCallBytes + large.size());
  std::vector<std::shared_ptr<Answer>> answers;
  for (size_t i = 0; i < fit; ++i) answers.push_back(send(call("hold", large)));
  EXPECT_EQ(handled_.held.size(), fit);
  EXPECT_EQ(app_.calls().bytes_in_flight(), fit * (kCallBytes + large.size()));
  auto over = send(call("hold", large));
  EXPECT_EQ(over->value, busy_message());
  EXPECT_EQ(handled_.held.size(), fit) << "the call over the budget reached no handler";

  for (const Responder& responder : handled_.held) responder.resolve(nullptr);
  handled_.held.clear();
  for (const auto& answer : answers) EXPECT_TRUE(answer->ok);
  expect_idle();

  // Calls without a body count too: the number in flight is bounded.
  const size_t most = kMaxInFlightBytes / kCallBytes;
  for (size_t i = 0; i < most; ++i) (void)send(call("hold", ""));
  EXPECT_EQ(handled_.held.size(), most);
  EXPECT_EQ(send(call("hold", ""))->value, busy_message());
  handled_.held.front().resolve(nullptr);
  EXPECT_TRUE(send(call("echo", ""))->ok);
  handled_.held.clear();  // the rest are answered for their handler
  expect_idle();
}

}  // namespace
}  // namespace webview::bridge
