// The command table: names, parameter order, extraction texts, answers.
#include "src/shell/commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "build_config.h"
#include "platform/webview/fake/fake.h"
#include "platform/webview/payload.h"
#include "src/shell/shell.h"
#include "tests/unit/support/app_context.h"
#include "tests/unit/support/permissions.h"

namespace fs = std::filesystem;

namespace {

using webview::Json;
using webview::fake::Answer;
using webview::fake::FakeApp;
using webview::fake::FakeWebView;
using webview::fake::FakeWindow;

// Address of the app's workspace page on the build's app host; the main window loads it and the
// orphan web view reports it as its current URL.
const std::string kWorkspace = "https://" + std::string(build_config::kAppHost) + "/app";

// Wraps already-parsed JSON as a payload, so byte arrays stay plain arrays of numbers; these are
// the "before" values that bridge-read payloads are compared against.
webview::Payload json_payload(std::string_view text) {
  return webview::Payload{false, Json::parse(text), {}};
}
// As the bridge reads a body: byte arrays as binary values.
webview::Payload bridge_payload(std::string_view text) {
  // The parse result is dereferenced unchecked, so every body passed here must be one that
  // parse_call_args accepts.
  return webview::Payload{false, *webview::parse_call_args(text), {}};
}

// The seven command names the table serves; the fixture's context grants exactly these, and
// several tests loop over all of them.
const std::vector<std::string> kSeven = {"export_begin",  "export_chunk",          "export_cancel",
                                         "export_finish", "native_leave_complete", "open_external",
                                         "open_workspace"};

// This build's permission table refuses five of the seven to every page; the
// table serves them all the same, and its tests call all seven from a page.
webview::Context with_all_seven() {
  webview::Context context = test::app_context();
  // Replaces the build's authority with one that grants exactly the seven names, so calls reach
  // the table instead of being refused by the permission check.
  context.authority = test::allowing(kSeven);
  return context;
}

// A call handed to the table itself, as the bridge would: whether it took it.
bool table_takes(const std::string& command, std::shared_ptr<webview::WebView> caller,
                 std::shared_ptr<Answer> answer) {
  // The payload is an empty object; the responder copies the outcome into answer and sets settled,
  // so a call the table leaves alone keeps settled false.
  webview::Invoke invoke{command, webview::Payload{false, Json::object(), {}}, std::move(caller),
                         webview::Responder([answer](bool ok, Json value) {
                           answer->settled = true;
                           answer->ok = ok;
                           answer->value = std::move(value);
                         })};
  // True when the table recognised the command. False means it is left to the bridge, and the
  // responder is never called.
  return lumvane::dispatch_command(invoke);
}

// Exact text for an absent key, e.g. missing("open_external", "url") gives "invalid args `url` for
// command `open_external`: command open_external missing required key url".
std::string missing(const std::string& command, const std::string& key) {
  return "invalid args `" + key + "` for command `" + command + "`: command " + command +
         " missing required key " + key;
}

// Each test gets a fresh temporary cache directory and a main window already showing the workspace
// page.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the six X's in place, so the pattern must be a writable array rather than a
    // string literal.
    char pattern[] = "/tmp/commands-test-XXXXXX";
    cache_ = mkdtemp(pattern);
    app_.cache_dir = cache_;
    main_ = app_.add_window("main", kWorkspace);
  }
  // Deletes the temporary directory and everything the commands wrote into it.
  void TearDown() override { fs::remove_all(cache_); }

  // Invokes from the main window's web view, then pumps so that asynchronous answers settle before
  // the answer is returned.
  std::shared_ptr<Answer> call(const std::string& command, Json args = Json::object()) {
    auto answer = app_.invoke(main_->webview(), command, std::move(args));
    app_.pump();
    return answer;
  }
  // Fails the test if nothing answered. A string value is returned as it is and any other value as
  // its JSON dump, so a null answer reads as "null".
  static std::string text(const std::shared_ptr<Answer>& answer) {
    EXPECT_TRUE(answer->settled);
    return answer->value.is_string() ? answer->value.get<std::string>() : answer->value.dump();
  }

  fs::path cache_;
  // Built from the real command builder but with the all-seven context, so permission refusals
  // never mask what the table itself answers.
  FakeApp app_{lumvane::make_builder(), with_all_seven()};
  std::shared_ptr<FakeWindow> main_;
};

// Any answer other than the bridge's not-found text shows the table took the name.
TEST_F(Commands, TakesExactlyTheSevenNames) {
  for (const std::string& name : kSeven) {
    auto answer = call(name);
    EXPECT_NE(text(answer), "Command " + name + " not found") << name;
  }
  // Names the bridge would hand over only on a build whose table grants
  // them: the table leaves each to the bridge, which answers "not found".
  for (const char* name :
       {"Open_external", "open_external ", " open_workspace", "OPEN_WORKSPACE", "export_begin2",
        "export", "print_current", "plugin:lumvane-print|print_current", ""}) {
    // Near misses (case, spaces, suffixes, a bare prefix, a plugin command, the empty name) must
    // be refused by the table and must stay unanswered even after a pump.
    auto answer = std::make_shared<Answer>();
    EXPECT_FALSE(table_takes(name, main_->webview(), answer)) << name;
    app_.pump();
    EXPECT_FALSE(answer->settled) << name;
  }
}

TEST_F(Commands, AMissingKeyNamesTheCommandAndTheKey) {
  // An empty object, an object holding only an unrelated key, an array and null all give the same
  // missing-key text.
  EXPECT_EQ(text(call("open_external")), missing("open_external", "url"));
  EXPECT_EQ(text(call("export_begin", {{"url", "x"}})), missing("export_begin", "name"));
  EXPECT_EQ(text(call("export_cancel", Json::array({"id"}))), missing("export_cancel", "id"));
  EXPECT_EQ(text(call("native_leave_complete", nullptr)),
            missing("native_leave_complete", "nonce"));
}

TEST_F(Commands, TheFirstFailingParameterDecides) {
  // Only bytes is present, yet id is reported, so id is checked before bytes.
  EXPECT_EQ(text(call("export_chunk", {{"bytes", Json::array()}})), missing("export_chunk", "id"));
  // With id present, the negative offset is reported rather than the absent bytes, so offset is
  // checked before bytes; rfind at position 0 tests for a prefix.
  EXPECT_EQ(text(call("export_chunk", {{"id", "1"}, {"offset", -1}}))
                .rfind("invalid args `offset` for command `export_chunk`: ", 0),
            0u);
  // A numeric id is refused before size is looked at, so export_finish's id must be a string.
  EXPECT_EQ(text(call("export_finish", {{"id", 7}, {"size", -1}}))
                .rfind("invalid args `id` for command `export_finish`: ", 0),
            0u);
}

TEST_F(Commands, ArraysInPlaceOfAnObjectFailAtTheFirstKey) {
  // Array elements are never matched to parameters by position; the array counts as an object
  // lacking id.
  EXPECT_EQ(text(call("export_chunk", Json::array({"1", 0, Json::array()}))),
            missing("export_chunk", "id"));
}

TEST_F(Commands, ABytesPayloadFailsAtTheFirstKey) {
  // No pump before reading: this refusal is already settled when invoke_bytes returns.
  auto answer = app_.invoke_bytes(main_->webview(), "open_external", {'h', 't'});
  EXPECT_EQ(text(answer),
            "invalid args `url` for command `open_external`: command open_external expected a "
            "value for key url but the IPC call used a bytes payload");
  // export_finish answers asynchronously even when its arguments fail, so it needs a pump before
  // its answer can be read.
  auto finish = app_.invoke_bytes(main_->webview(), "export_finish", {});
  app_.pump();
  EXPECT_EQ(text(finish),
            "invalid args `id` for command `export_finish`: command export_finish expected a "
            "value for key id but the IPC call used a bytes payload");
}

TEST_F(Commands, UnknownMembersChangeNothing) {
  // The first hand-off comes straight after setup; the second needs the user_acted call that
  // follows.
  auto plain = call("open_external", {{"url", "https://example.org/"}});
  app_.user_acted();  // a hand-off of its own, as after the user's click
  auto extra = call("open_external", {{"url", "https://example.org/"},
                                      {"window", "other"},
                                      {"state", {{"x", 1}}},
                                      {"extra", true}});
  EXPECT_TRUE(plain->ok);
  EXPECT_TRUE(extra->ok);
  // Both calls open the same address, so the extra members neither block the call nor alter the
  // URL.
  EXPECT_EQ(app_.opened,
            (std::vector<std::string>{"https://example.org/", "https://example.org/"}));
}

TEST_F(Commands, AnswersAreEncodedByKind) {
  auto opened = call("open_external", {{"url", "https://example.org/"}});
  EXPECT_TRUE(opened->ok);
  // A command with nothing to return answers ok with a JSON null.
  EXPECT_EQ(opened->value, nullptr);

  auto begun = call("export_begin", {{"name", "report.pdf"}});
  ASSERT_TRUE(begun->ok) << begun->value;
  ASSERT_TRUE(begun->value.is_string());
  // The export id is a string, which later calls must pass back unchanged.
  const std::string id = begun->value.get<std::string>();

  // Two bytes written at offset 0, which is why the finish below declares size 2.
  auto chunk = call("export_chunk", {{"id", id}, {"offset", 0}, {"bytes", {104, 105}}});
  EXPECT_TRUE(chunk->ok) << chunk->value;
  EXPECT_EQ(chunk->value, nullptr);

  // The save dialog is cancelled: a boolean false, not an error.
  auto finish = call("export_finish", {{"id", id}, {"size", 2}});
  ASSERT_TRUE(finish->settled);
  EXPECT_TRUE(finish->ok) << finish->value;
  EXPECT_EQ(finish->value, false);

  // A URL that is not http or https fails with a user-facing message as its error value.
  auto failed = call("open_external", {{"url", "ftp://example.org/"}});
  EXPECT_FALSE(failed->ok);
  EXPECT_EQ(failed->value, "This link cannot be opened in the browser.");
}

TEST_F(Commands, AsynchronousAnswersArriveAfterTheTableReturned) {
  for (const char* name : {"export_finish", "native_leave_complete", "open_workspace"}) {
    // An array payload fails argument checks, yet even that refusal stays unsettled until the
    // pump.
    auto answer = app_.invoke(main_->webview(), name, Json::array());
    EXPECT_FALSE(answer->settled) << name;
    app_.pump();
    EXPECT_TRUE(answer->settled) << name;
  }
}

TEST_F(Commands, OnlyAWebViewInAWebViewWindowMayCall) {
  // A web view labelled "main" and showing the workspace, but attached to no window; every one of
  // the seven must refuse it.
  auto orphan = std::make_shared<FakeWebView>(app_, "main");
  orphan->current_url = kWorkspace;
  for (const std::string& name : kSeven) {
    const std::string refused = "invalid args `window` for command `" + name +
                                "`: the calling web view is not part of a web-view window";
    auto answer = app_.invoke(orphan, name, Json::object());
    app_.pump();
    ASSERT_TRUE(answer->settled) << name;
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(text(answer), refused);
    // No web view at all never comes through the bridge; the table refuses
    // it the same way.
    auto none = std::make_shared<Answer>();
    // With a null caller the table still takes the call (returns true) and answers with the same
    // window refusal.
    EXPECT_TRUE(table_takes(name, nullptr, none)) << name;
    app_.pump();
    ASSERT_TRUE(none->settled) << name;
    EXPECT_EQ(text(none), refused);
  }
}

// ------------------------------------------------------------ extraction

TEST(Extraction, UnsignedIntegers) {
  // Every refusal carries the command and key prefix; only two cases below are checked for the
  // full text.
  const std::string prefix = "invalid args `offset` for command `export_chunk`: ";
  struct Case {
    const char* json;
    std::optional<uint64_t> value;  // nullopt: refused
  };
  // Only JSON integers from 0 to UINT64_MAX pass; 2^64, negatives, any float including 1.0 and
  // 1e3, strings, booleans, null and arrays are refused.
  for (const auto& c : std::vector<Case>{
           {R"({"offset": 0})", 0},
           {R"({"offset": 65536})", 65536},
           {R"({"offset": 18446744073709551615})", UINT64_MAX},
           {R"({"offset": 18446744073709551616})", std::nullopt},
           {R"({"offset": -1})", std::nullopt},
           {R"({"offset": 1.5})", std::nullopt},
           {R"({"offset": 1.0})", std::nullopt},
           {R"({"offset": 1e3})", std::nullopt},
           {R"({"offset": "5"})", std::nullopt},
           {R"({"offset": true})", std::nullopt},
           {R"({"offset": null})", std::nullopt},
           {R"({"offset": [1]})", std::nullopt},
       }) {
    auto got = lumvane::args::u64_arg(json_payload(c.json), "export_chunk", "offset");
    ASSERT_EQ(got.ok(), c.value.has_value()) << c.json;
    if (got.ok())
      EXPECT_EQ(*got, *c.value);
    else
      EXPECT_EQ(got.error().rfind(prefix, 0), 0u) << got.error();
  }
  // Full texts distinguish a wrong value (a negative integer) from a wrong type (a string).
  auto negative =
      lumvane::args::u64_arg(json_payload(R"({"offset": -1})"), "export_chunk", "offset");
  EXPECT_EQ(negative.error(),
            prefix + "invalid value: integer `-1`, expected an unsigned 64-bit integer");
  auto text = lumvane::args::u64_arg(json_payload(R"({"offset": "5"})"), "export_chunk", "offset");
  EXPECT_EQ(text.error(),
            prefix + "invalid type: string \"5\", expected an unsigned 64-bit integer");
}

TEST(Extraction, Strings) {
  // An empty string is a valid string argument, not a missing one.
  EXPECT_EQ(*lumvane::args::string_arg(json_payload(R"({"url": ""})"), "open_external", "url"), "");
  auto number = lumvane::args::string_arg(json_payload(R"({"url": 5})"), "open_external", "url");
  EXPECT_EQ(number.error(),
            "invalid args `url` for command `open_external`: invalid type: integer `5`, expected "
            "a string");
  // Null is a type error, not a missing key.
  auto null = lumvane::args::string_arg(json_payload(R"({"url": null})"), "open_external", "url");
  EXPECT_EQ(null.error(),
            "invalid args `url` for command `open_external`: invalid type: null, expected a "
            "string");
}

TEST(Extraction, Bytes) {
  const std::string prefix = "invalid args `bytes` for command `export_chunk`: ";
  struct Case {
    const char* json;
    std::optional<std::vector<uint8_t>> value;
  };
  // Accepted: an array of integers each from 0 to 255, empty included; refused: out-of-range,
  // negative, fractional, string, nested or null elements, a base64 string and an object.
  for (const auto& c : std::vector<Case>{
           {R"({"bytes": []})", std::vector<uint8_t>{}},
           {R"({"bytes": [0, 1, 127, 255]})", std::vector<uint8_t>{0, 1, 127, 255}},
           {R"({"bytes": [0, 256]})", std::nullopt},
           {R"({"bytes": [-1]})", std::nullopt},
           {R"({"bytes": [1.5]})", std::nullopt},
           {R"({"bytes": ["1"]})", std::nullopt},
           {R"({"bytes": [[1]]})", std::nullopt},
           {R"({"bytes": [null]})", std::nullopt},
           {R"({"bytes": "aGk="})", std::nullopt},
           {R"({"bytes": {"0": 1}})", std::nullopt},
       }) {
    auto got = lumvane::args::bytes_arg(json_payload(c.json), "export_chunk", "bytes");
    ASSERT_EQ(got.ok(), c.value.has_value()) << c.json;
    if (got.ok())
      EXPECT_EQ(*got, *c.value);
    else
      EXPECT_EQ(got.error().rfind(prefix, 0), 0u) << got.error();
  }
  auto big =
      lumvane::args::bytes_arg(json_payload(R"({"bytes": [0, 256]})"), "export_chunk", "bytes");
  // The message names both the offending value and its index in the array.
  EXPECT_EQ(big.error(), prefix +
                             "invalid value: integer `256` at index 1, expected a byte (an "
                             "integer from 0 to 255)");
}

// A page sees the same answer whether its byte array arrives as an array or,
// as the bridge reads it now, as a binary value.
TEST(Extraction, ByteArraysReadAsBinaryAnswerAsArraysDid) {
  // Reading the body as the bridge does turns the number array into a binary value, which
  // bytes_arg returns as the same four bytes.
  auto binary = bridge_payload(R"({"bytes": [0, 1, 127, 255]})");
  ASSERT_TRUE(binary.json["bytes"].is_binary());
  EXPECT_EQ(*lumvane::args::bytes_arg(binary, "export_chunk", "bytes"),
            (std::vector<uint8_t>{0, 1, 127, 255}));
  // A binary value asked for as a string is described as "a sequence", matching what an array
  // would say.
  EXPECT_EQ(lumvane::args::string_arg(binary, "export_chunk", "bytes").error(),
            "invalid args `bytes` for command `export_chunk`: invalid type: a sequence, expected "
            "a string");

  // Bodies covering success, every element-level failure, a non-array, an absent member and a
  // top-level array; each is read both ways and compared.
  for (const char* body : {R"({"bytes": []})", R"({"bytes": [0, 1, 127, 255]})",
                           R"({"bytes": [0, 256]})", R"({"bytes": [-1]})", R"({"bytes": [1.5]})",
                           R"({"bytes": [1, "1"]})", R"({"bytes": [[1]]})", R"({"bytes": 7})",
                           R"({"bytes": "aGk="})", R"({"other": [1]})", R"([1, 2])"}) {
    const auto before = json_payload(body), now = bridge_payload(body);
    auto bytes_before = lumvane::args::bytes_arg(before, "export_chunk", "bytes");
    auto bytes_now = lumvane::args::bytes_arg(now, "export_chunk", "bytes");
    ASSERT_EQ(bytes_now.ok(), bytes_before.ok()) << body;
    if (bytes_now.ok())
      EXPECT_EQ(*bytes_now, *bytes_before) << body;
    else
      EXPECT_EQ(bytes_now.error(), bytes_before.error()) << body;
    // The same member asked for as another type.
    auto text_before = lumvane::args::string_arg(before, "export_chunk", "bytes");
    auto text_now = lumvane::args::string_arg(now, "export_chunk", "bytes");
    ASSERT_EQ(text_now.ok(), text_before.ok()) << body;
    // For strings and integers only refusals are compared, since every body here fails both as
    // text and as a number.
    if (!text_now.ok()) {
      EXPECT_EQ(text_now.error(), text_before.error()) << body;
    }
    auto number_before = lumvane::args::u64_arg(before, "export_chunk", "bytes");
    auto number_now = lumvane::args::u64_arg(now, "export_chunk", "bytes");
    ASSERT_EQ(number_now.ok(), number_before.ok()) << body;
    if (!number_now.ok()) {
      EXPECT_EQ(number_now.error(), number_before.error()) << body;
    }
  }
}

// Json built in code stores these numbers as signed integers; u64_arg and bytes_arg still accept
// them because the values are in range.
TEST(Extraction, ValuesBuiltInCodeCountLikeParsedOnes) {
  // Signed integers from code (not the wire) are judged by their value.
  webview::Payload payload{false, Json{{"offset", 7}, {"bytes", Json::array({1, 2})}}, {}};
  EXPECT_EQ(*lumvane::args::u64_arg(payload, "export_chunk", "offset"), 7u);
  EXPECT_EQ(*lumvane::args::bytes_arg(payload, "export_chunk", "bytes"),
            (std::vector<uint8_t>{1, 2}));
}

}  // namespace
