/*
 * Tests the window-state plugin, from its JSON state file to the window calls it makes, using fake
 * application and window objects. parse_window_state and format_window_state are checked on their
 * own: which texts read as a map of labelled records, and the exact bytes written. AppRun drives a
 * whole fake application through start, window creation and terminate. Hooks calls the plugin's
 * setup, window-created, window-event and exit hooks directly, so each restore and recording rule
 * can be tested alone. The last group covers writing the file: creating folders, odd entries at
 * the file's path, and failed writes.
 */
#include "platform/webview/window_state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/webview/fake/fake.h"

#if defined(__SANITIZE_ADDRESS__)
// The macro is 1 when the build uses AddressSanitizer (GCC's predefined macro or Clang's feature
// test) and 0 otherwise. The /dev/zero child uses it to leave the address-space cap out under the
// sanitizer.
#define LUMVANE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMVANE_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef LUMVANE_ADDRESS_SANITIZER
#define LUMVANE_ADDRESS_SANITIZER 0
#endif

namespace {

namespace fs = std::filesystem;
using webview::App;
using webview::Builder;
using webview::Context;
using webview::Json;
using webview::Plugin;
using webview::Position;
using webview::RunEvent;
using webview::Size;
using webview::Window;
using webview::WindowBuilder;
using webview::WindowEvent;
using webview::WindowRecord;
using webview::WindowStateMap;
using webview::WindowStateOptions;
using webview::fake::FakeApp;
using webview::fake::FakeWindow;

// Name of the state file inside the application's configuration folder. Each test uses it to seed
// or read that file.
constexpr const char* kFile = ".window-state.json";

// A fresh directory under the system temporary folder, removed with everything in it when the
// object is destroyed.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable buffer. A
    // failure is reported, but the object is still built.
    std::string pattern = (fs::temp_directory_path() / "winstate-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // Owner permissions are restored on the folder and on every entry before removal. A test
    // leaves a folder read-only, and remove_all could not delete its contents otherwise.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::end(it);
         it.increment(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
};

// Reads a whole file as bytes. A file that cannot be opened yields an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes text byte for byte, replacing any earlier content.
void spill(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// A record with all ten members, typed the way the reader accepts them. Its values differ from
// WindowRecord's defaults, so a round trip shows every field was carried.
Json full_record() {
  return Json{{"width", 1380},
              {"height", 900},
              {"x", 10},
              {"y", 20},
              {"prev_x", 1},
              {"prev_y", 2},
              {"maximized", false},
              {"visible", true},
              {"decorated", true},
              {"fullscreen", false}};
}

// Sets only size and position. Every other field keeps WindowRecord's default: prev_x and prev_y
// 0, maximized false, visible true, decorated true, fullscreen false. This follows from the
// byte-for-byte format test.
WindowRecord saved(uint32_t w, uint32_t h, int32_t x, int32_t y) {
  WindowRecord r;
  r.width = w;
  r.height = h;
  r.x = x;
  r.y = y;
  return r;
}

// ------------------------------------------------------------ reading form

struct ReadCase {
  const char* name;
  std::string text;
  // Whether parse_window_state should return a map for this text.
  bool readable;
};

// A one-label map whose "main" record is full_record with one member replaced or added. Replacing
// lets a test break one type or range; adding tests unknown members.
std::string main_with(const char* key, Json value) {
  Json record = full_record();
  record[key] = std::move(value);
  return Json{{"main", record}}.dump();
}

// Same as main_with, but drops a member so that incompleteness can be tested.
std::string main_without(const char* key) {
  Json record = full_record();
  record.erase(key);
  return Json{{"main", record}}.dump();
}

// `depth` arrays, one inside the other.
Json nested_arrays(size_t depth) {
  // For example, depth 3 parses "[[[]]]".
  return Json::parse(std::string(depth, '[') + std::string(depth, ']'));
}

// Each case varies one thing from a valid file. A record must hold all ten members with exact JSON
// types, and integers must fit their 32-bit fields: unsigned for width and height, signed for
// positions. Any bad record rejects the whole map.
TEST(WindowStateReading, AcceptsOnlyCompleteWellTypedRecords) {
  const ReadCase cases[] = {
      {"complete record", Json{{"main", full_record()}}.dump(), true},
      {"empty map", "{}", true},
      {"other labels beside main", Json{{"main", full_record()}, {"tools", full_record()}}.dump(),
       true},
      {"extra member", main_with("colour", "blue"), true},
      {"largest width", main_with("width", 4294967295u), true},
      {"smallest x", main_with("x", -2147483648LL), true},
      {"largest prev_y", main_with("prev_y", 2147483647), true},
      {"missing prev_y", main_without("prev_y"), false},
      {"missing fullscreen", main_without("fullscreen"), false},
      {"width as text", main_with("width", "1380"), false},
      {"width as fraction", main_with("width", 1380.5), false},
      {"width written as float",
       "{\"main\":{\"width\":1380.0,\"height\":900,\"x\":0,\"y\":0,"
       "\"prev_x\":0,\"prev_y\":0,\"maximized\":false,\"visible\":true,"
       "\"decorated\":true,\"fullscreen\":false}}",
       false},
      {"maximized as number", main_with("maximized", 1), false},
      {"visible as null", main_with("visible", nullptr), false},
      {"negative width", main_with("width", -1), false},
      {"width past 32 bits", main_with("height", 4294967296LL), false},
      {"x past 32 bits", main_with("x", 2147483648LL), false},
      {"prev_y below 32 bits", main_with("prev_y", -2147483649LL), false},
      {"record not an object", "{\"main\": [1380, 900]}", false},
      {"one bad record spoils the others",
       Json{{"main", full_record()}, {"tools", Json::parse(main_without("x"))["main"]}}.dump(),
       false},
      {"top level array", "[]", false},
      {"not JSON", "{\"main\": {", false},
      {"empty file", "", false},
      {"trailing garbage", Json{{"main", full_record()}}.dump() + " x", false},
      // The file is two levels deep; an ignored member may add a few more.
      {"member nested to the limit", main_with("extra", nested_arrays(62)), true},
      {"member nested past the limit", main_with("extra", nested_arrays(63)), false},
      {"brackets inside a string", main_with("extra", std::string(200, '[') + "\"{"), true},
      {"a wall of brackets", std::string(100000, '['), false},
  };
  // Streaming the case name makes a failure show which input broke.
  for (const auto& c : cases) {
    auto parsed = webview::parse_window_state(c.text);
    EXPECT_EQ(parsed.has_value(), c.readable) << c.name;
  }
}

TEST(WindowStateReading, KeepsValuesAndIgnoresUnknownMembers) {
  // The unknown "colour" member is dropped. The booleans in full_record match WindowRecord's
  // defaults, so only size, position and prev_x/prev_y need to be set in the expected record.
  auto parsed = webview::parse_window_state(main_with("colour", "blue"));
  ASSERT_TRUE(parsed);
  WindowRecord expected = saved(1380, 900, 10, 20);
  expected.prev_x = 1;
  expected.prev_y = 2;
  EXPECT_EQ(*parsed, (WindowStateMap{{"main", expected}}));
}

// ------------------------------------------------------------ writing form

TEST(WindowStateWriting, FormatsByteForByte) {
  // The two records between them turn every boolean both ways, and use negative positions, so each
  // field's printing is pinned.
  WindowRecord main = saved(2760, 1800, -40, 25);
  main.prev_x = 7;
  main.prev_y = -8;
  main.maximized = true;
  WindowRecord tools = saved(300, 200, 0, 0);
  tools.visible = false;
  tools.decorated = false;
  tools.fullscreen = true;
  // Layout rules: two-space indent, labels in map order, members in one fixed order, no trailing
  // newline.
  const std::string expected =
      "{\n"
      "  \"main\": {\n"
      "    \"width\": 2760,\n"
      "    \"height\": 1800,\n"
      "    \"x\": -40,\n"
      "    \"y\": 25,\n"
      "    \"prev_x\": 7,\n"
      "    \"prev_y\": -8,\n"
      "    \"maximized\": true,\n"
      "    \"visible\": true,\n"
      "    \"decorated\": true,\n"
      "    \"fullscreen\": false\n"
      "  },\n"
      "  \"tools\": {\n"
      "    \"width\": 300,\n"
      "    \"height\": 200,\n"
      "    \"x\": 0,\n"
      "    \"y\": 0,\n"
      "    \"prev_x\": 0,\n"
      "    \"prev_y\": 0,\n"
      "    \"maximized\": false,\n"
      "    \"visible\": false,\n"
      "    \"decorated\": false,\n"
      "    \"fullscreen\": true\n"
      "  }\n"
      "}";
  EXPECT_EQ(webview::format_window_state({{"main", main}, {"tools", tools}}), expected);
  // An empty map prints as "{}" on one line.
  EXPECT_EQ(webview::format_window_state({}), "{}");
}

TEST(WindowStateWriting, LabelsAreEscapedAndReadBack) {
  // The label holds a quote, a backslash and a newline. Each must be escaped in the key, and
  // reading it back must give the same label.
  WindowStateMap map{{"a \"quoted\"\\label\n", saved(1, 2, 3, 4)}};
  auto text = webview::format_window_state(map);
  EXPECT_NE(text.find("\"a \\\"quoted\\\"\\\\label\\n\": {"), std::string::npos) << text;
  EXPECT_EQ(webview::parse_window_state(text), map);
}

// ------------------------------------------------- the plugin in an application

// An application with the plugin registered as start-up registers it.
struct AppRun {
  TempDir dir;
  std::unique_ptr<FakeApp> app;

  // start() can be called again on the same folder to stand in for the next run of the
  // application.
  explicit AppRun(WindowStateOptions options = {}) { start(options); }
  void start(WindowStateOptions options = {}) {
    Builder builder;
    builder.plugin(webview::window_state_plugin(std::move(options)));
    // The config folder is set after the app is built but before its start(), so the plugin sees
    // it when it reads the state file.
    app = std::make_unique<FakeApp>(std::move(builder), Context{});
    app->config_dir = dir.path;
  }
  fs::path file() const { return dir.path / kFile; }
  // Builds a window through the app, so the plugin's window hooks run, and returns it as a
  // FakeWindow to inspect its calls and state.
  std::shared_ptr<FakeWindow> open(const std::string& label = "main") {
    WindowBuilder builder;
    builder.config.label = label;
    auto built = app->build_window(std::move(builder));
    if (!built) ADD_FAILURE() << built.error();
    return std::static_pointer_cast<FakeWindow>(*built);
  }
  // Parses the state file as written. It reports a failure and returns an empty map if the file
  // does not read.
  WindowStateMap written() {
    auto parsed = webview::parse_window_state(slurp(file()));
    if (!parsed) ADD_FAILURE() << "unreadable file: " << slurp(file());
    return parsed.value_or(WindowStateMap{});
  }
};

// With no state file, the window is only shown and focused. Its geometry is captured when the app
// terminates, not before.
TEST(WindowStatePlugin, FirstRunShowsTheWindowAndWritesItsStateAtExit) {
  AppRun run;
  ASSERT_TRUE(run.app->start());
  auto window = run.open();
  EXPECT_EQ(window->calls, (std::vector<std::string>{"show", "set_focus"}));
  EXPECT_TRUE(window->visible);
  EXPECT_TRUE(window->focused);
  EXPECT_FALSE(fs::exists(run.file())) << "nothing is written before the end";

  window->position = {120, 80};
  window->size = {1000, 700};
  run.app->terminate();
  WindowRecord expected = saved(1000, 700, 120, 80);
  EXPECT_EQ(run.written(), (WindowStateMap{{"main", expected}}));
}

TEST(WindowStatePlugin, UnreadableFileIsLeftAloneUntilTheEnd) {
  // A truncated text, a record missing a member, and an empty file. Each reads as no saved state,
  // stays untouched while the app runs, and is overwritten at exit.
  for (std::string bad : {std::string("{\"main\": "), main_without("prev_y"), std::string()}) {
    AppRun run;
    spill(run.file(), bad);
    ASSERT_TRUE(run.app->start());
    auto window = run.open();
    EXPECT_EQ(window->calls, (std::vector<std::string>{"show", "set_focus"})) << bad;
    EXPECT_EQ(slurp(run.file()), bad);
    run.app->terminate();
    EXPECT_EQ(run.written().count("main"), 1u) << bad;
  }
}

// What a fresh start looks like: the window shown as created, and at the end
// a regular file with its record in place of whatever was there.
void expect_fresh_start_and_a_new_file(AppRun& run) {
  // A fresh start makes no restore calls, only show and focus.
  auto window = run.open();
  EXPECT_EQ(window->calls, (std::vector<std::string>{"show", "set_focus"}));
  run.app->terminate();
  // symlink_status does not follow links, so a link at the path would fail this check. The plugin
  // must put a regular file in its place.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(run.file())));
  EXPECT_EQ(run.written().count("main"), 1u);
}

// Opening a FIFO for reading blocks until a writer appears. The plugin must not read it as the
// state file.
TEST(WindowStatePlugin, AFifoInThePlaceOfTheFileIsUnreadable) {
  AppRun run;
  ASSERT_EQ(::mkfifo(run.file().c_str(), 0600), 0);
  // Start-up runs on another thread with a 10-second limit, so a hang is reported as a failure
  // instead of stalling the suite.
  auto started = std::async(std::launch::async, [&] { return run.app->start().ok(); });
  if (started.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "start-up waits for a writer on the FIFO";
    // Let it go: a writer that leaves at once gives the reader its end of file.
    int writer = ::open(run.file().c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  ASSERT_TRUE(started.get());
  expect_fresh_start_and_a_new_file(run);
}

TEST(WindowStatePlugin, FilesOverTheSizeLimitAreUnreadable) {
  const WindowRecord saved_state = saved(1000, 700, 120, 80);
  // The limit itself must still read; one byte more must be refused.
  for (size_t size : {webview::kMaxWindowStateBytes, webview::kMaxWindowStateBytes + 1}) {
    SCOPED_TRACE(size);
    AppRun run;
    // A valid file padded to `size` bytes with a member that is ignored.
    Json record = Json::parse(webview::format_window_state({{"main", saved_state}}))["main"];
    record["padding"] = "";
    // The file's length with empty padding. Spaces need no escaping, so adding size − bare of them
    // makes the dump exactly size bytes; the next assertion checks this.
    const size_t bare = Json{{"main", record}}.dump().size();
    record["padding"] = std::string(size - bare, ' ');
    spill(run.file(), Json{{"main", record}}.dump());
    ASSERT_EQ(fs::file_size(run.file()), size);
    ASSERT_TRUE(run.app->start());
    if (size <= webview::kMaxWindowStateBytes) {
      auto window = run.open();
      EXPECT_EQ(window->size, (webview::Size{1000, 700})) << "read and restored";
    } else {
      expect_fresh_start_and_a_new_file(run);
    }
  }
}

// Run in a child: status 0 when the link read as unreadable and was replaced.
[[noreturn]] void start_with_a_link_to_dev_zero() {
  // Read to its end, /dev/zero fills memory until an allocation fails; the
  // capped address space makes that failure come early. AddressSanitizer
  // reserves terabytes of shadow up front and reports the runaway allocation
  // itself, so there the cap would only break the sanitizer.
#if !LUMVANE_ADDRESS_SANITIZER
  rlimit limit{rlim_t{1} << 30, rlim_t{1} << 30};
  ::setrlimit(RLIMIT_AS, &limit);
#endif
  // Runs in a forked child, because reading /dev/zero to its end could exhaust memory. Only the
  // exit status returns to the test.
  AppRun run;
  fs::create_symlink("/dev/zero", run.file());
  bool ok = run.app->start().ok();
  auto window = run.open();
  ok = ok && window->calls == std::vector<std::string>{"show", "set_focus"};
  run.app->terminate();
  ok = ok && fs::is_regular_file(fs::symlink_status(run.file()));
  ok = ok && webview::parse_window_state(slurp(run.file())).has_value();
  // _Exit hands the result to EXPECT_EXIT without running further destructors in the child.
  std::_Exit(ok ? 0 : 1);
}

TEST(WindowStatePlugin, ALinkToAnEndlessDeviceIsUnreadable) {
  // The empty pattern accepts any stderr output; only the exit code 0 counts.
  EXPECT_EXIT(start_with_a_link_to_dev_zero(), ::testing::ExitedWithCode(0), "");
}

// The "tools" window is never opened, so its record is written back as read. Unknown members in
// both records are dropped, and "main" is restored and then captured unchanged. The whole output
// must match format_window_state byte for byte.
TEST(WindowStatePlugin, WritesOtherLabelsBackAndDropsUnknownMembers) {
  AppRun run;
  Json tools = full_record();
  tools["x"] = -300;
  tools["note"] = "kept?";
  Json main = full_record();
  main["colour"] = "blue";
  spill(run.file(), Json{{"main", main}, {"tools", tools}}.dump());
  ASSERT_TRUE(run.app->start());
  auto window = run.open();
  run.app->terminate();

  WindowRecord tools_record = saved(1380, 900, -300, 20);
  tools_record.prev_x = 1;
  tools_record.prev_y = 2;
  WindowRecord main_record = saved(1380, 900, 10, 20);
  main_record.prev_x = 1;
  main_record.prev_y = 2;
  EXPECT_EQ(slurp(run.file()),
            webview::format_window_state({{"main", main_record}, {"tools", tools_record}}));
}

// A record equal to WindowRecord{} counts as no saved state. The window is shown as created, at
// the fake's 800x600, and its real geometry is written at exit.
TEST(WindowStatePlugin, DefaultRecordCountsAsNone) {
  AppRun run;
  spill(run.file(), webview::format_window_state({{"main", WindowRecord{}}}));
  ASSERT_TRUE(run.app->start());
  auto window = run.open();
  EXPECT_EQ(window->calls, (std::vector<std::string>{"show", "set_focus"}));
  EXPECT_EQ(window->size, (Size{800, 600}));
  run.app->terminate();
  EXPECT_EQ(run.written().at("main"), saved(800, 600, 0, 0));
}

// Restore order: decorations, position, size, fullscreen, then show and focus. The window stays
// hidden until it has its final geometry.
TEST(WindowStatePlugin, RestoresSavedRecordInOrder) {
  AppRun run;
  WindowRecord r = saved(1024, 768, 300, 200);
  r.decorated = false;
  r.fullscreen = true;
  spill(run.file(), webview::format_window_state({{"main", r}}));
  ASSERT_TRUE(run.app->start());
  auto window = run.open();
  EXPECT_EQ(window->calls,
            (std::vector<std::string>{"set_decorations", "set_outer_position", "set_inner_size",
                                      "set_fullscreen", "show", "set_focus"}));
  EXPECT_EQ(window->position, (Position{300, 200}));
  EXPECT_EQ(window->size, (Size{1024, 768}));
  EXPECT_FALSE(window->decorated);
  EXPECT_TRUE(window->fullscreen);
  EXPECT_FALSE(window->maximized);
}

// For a maximized record, the window is placed at prev_x/prev_y (150,90) and not at x/y (0,0),
// then maximized. Un-maximizing later returns it there.
TEST(WindowStatePlugin, MaximizedRecordGoesToItsPreviousPositionFirst) {
  AppRun run;
  WindowRecord r = saved(1024, 768, 0, 0);
  r.prev_x = 150;
  r.prev_y = 90;
  r.maximized = true;
  spill(run.file(), webview::format_window_state({{"main", r}}));
  ASSERT_TRUE(run.app->start());
  auto window = run.open();
  EXPECT_EQ(window->calls,
            (std::vector<std::string>{"set_decorations", "set_outer_position", "set_inner_size",
                                      "maximize", "set_fullscreen", "show", "set_focus"}));
  EXPECT_EQ(window->position, (Position{150, 90}));
  EXPECT_EQ(window->size, (Size{1024, 768}));
  EXPECT_TRUE(window->maximized);
}

// visible false drops only show and focus; all geometry is still restored.
TEST(WindowStatePlugin, HiddenRecordLeavesTheWindowAsCreated) {
  AppRun run;
  WindowRecord r = saved(1024, 768, 300, 200);
  r.visible = false;
  spill(run.file(), webview::format_window_state({{"main", r}}));
  ASSERT_TRUE(run.app->start());
  auto window = run.open();
  EXPECT_EQ(window->calls, (std::vector<std::string>{"set_decorations", "set_outer_position",
                                                     "set_inner_size", "set_fullscreen"}));
  EXPECT_FALSE(window->visible);
  EXPECT_FALSE(window->focused);
}

// Monitors: 0..1920 × 0..1080 and 1920..3200 × 0..1024. Left and top bounds are inclusive and
// right and bottom exclusive, but a corner counts up to the far edge. A window whose corners are
// all off screen keeps its place, and its size is still restored.
TEST(WindowStatePlugin, PositionOnlyWhenACornerLiesOnAMonitor) {
  struct Case {
    const char* name;
    WindowRecord rect;
    bool moved;
  };
  const Case cases[] = {
      {"inside", saved(800, 600, 100, 100), true},
      {"only the bottom-right corner on screen", saved(200, 200, -150, -150), true},
      {"right edge exactly at the left edge", saved(500, 400, -500, 100), true},
      {"one pixel further left", saved(500, 400, -501, 100), false},
      {"starts at the right edge (excluded)", saved(500, 400, 3200, 100), false},
      {"starts at the bottom edge (excluded)", saved(500, 400, 100, 1080), false},
      {"on the second monitor", saved(500, 400, 2000, 50), true},
      {"below the second monitor", saved(500, 400, 2000, 1024), false},
      {"covers a monitor with every corner off it", saved(4000, 3000, -1000, -1000), false},
      {"edge plus size past 32 bits", saved(4294967295u, 10, 2147483647, 0), false},
  };
  for (const auto& c : cases) {
    AppRun run;
    run.app->monitor_list = {{{0, 0}, {1920, 1080}, 1.0}, {{1920, 0}, {1280, 1024}, 1.0}};
    spill(run.file(), webview::format_window_state({{"main", c.rect}}));
    ASSERT_TRUE(run.app->start());
    auto window = run.open();
    // The count of position calls becomes a bool: 0 for none, 1 for one.
    bool moved = std::count(window->calls.begin(), window->calls.end(), "set_outer_position");
    EXPECT_EQ(moved, c.moved) << c.name;
    EXPECT_EQ(window->size, (Size{c.rect.width, c.rect.height})) << c.name;
    if (c.moved) {
      EXPECT_EQ(window->position, (Position{c.rect.x, c.rect.y})) << c.name;
    }
  }
}

// With size and fullscreen turned off, no set_inner_size or set_fullscreen call is made. At exit,
// width and fullscreen keep the file's values (1024 and true), not the window's 640x480.
TEST(WindowStatePlugin, AspectsTurnedOffAreNeitherRestoredNorCaptured) {
  WindowStateOptions options;
  options.size = false;
  options.fullscreen = false;
  AppRun run(options);
  WindowRecord r = saved(1024, 768, 300, 200);
  r.fullscreen = true;
  spill(run.file(), webview::format_window_state({{"main", r}}));
  ASSERT_TRUE(run.app->start());
  auto window = run.open();
  EXPECT_EQ(window->calls, (std::vector<std::string>{"set_decorations", "set_outer_position",
                                                     "show", "set_focus"}));
  window->size = {640, 480};
  run.app->terminate();
  EXPECT_EQ(run.written().at("main").width, 1024u);
  EXPECT_TRUE(run.written().at("main").fullscreen);
}

// "main" is captured when its close goes through, at 1111x777 at 5,6. "tools" is still open at
// exit and is captured then, fullscreen flag included.
TEST(WindowStatePlugin, ExitCapturesOpenWindowsAndKeepsClosedOnesAsCapturedAtClose) {
  AppRun run;
  ASSERT_TRUE(run.app->start());
  auto main = run.open("main");
  auto tools = run.open("tools");
  main->size = {1111, 777};
  main->position = {5, 6};
  EXPECT_TRUE(run.app->user_close(*main));
  tools->size = {400, 300};
  tools->position = {50, 60};
  tools->fullscreen = true;
  run.app->terminate();

  auto written = run.written();
  EXPECT_EQ(written.at("main"), saved(1111, 777, 5, 6));
  WindowRecord expected_tools = saved(400, 300, 50, 60);
  expected_tools.fullscreen = true;
  EXPECT_EQ(written.at("tools"), expected_tools);
}

TEST(WindowStatePlugin, MaximizedAtExitComesBackWhereItWasBefore) {
  AppRun run;
  ASSERT_TRUE(run.app->start());
  auto window = run.open();
  WindowEvent moved{WindowEvent::Kind::Moved};
  moved.position = {200, 100};
  window->position = moved.position;
  // Events go straight to the plugin, the only one registered and so at index 0, the way the
  // platform would deliver them.
  run.app->plugins()[0].on_window_event(*window, moved);
  window->size = {900, 650};
  WindowEvent resized{WindowEvent::Kind::Resized};
  resized.size = window->size;
  run.app->plugins()[0].on_window_event(*window, resized);
  // Maximizing moves the frame to the screen's corner and grows it.
  window->maximized = true;
  moved.position = {0, 0};
  window->position = moved.position;
  run.app->plugins()[0].on_window_event(*window, moved);
  // A resize while maximized is not recorded, so the saved size stays 900x650. The move to 0,0 is
  // recorded and shifts 200,100 into prev_x/prev_y.
  resized.size = window->size = {1920, 1050};
  run.app->plugins()[0].on_window_event(*window, resized);
  run.app->terminate();

  WindowRecord expected = saved(900, 650, 0, 0);
  expected.prev_x = 200;
  expected.prev_y = 100;
  expected.maximized = true;
  EXPECT_EQ(run.written().at("main"), expected);

  // The next run.
  run.start();
  ASSERT_TRUE(run.app->start());
  auto again = run.open();
  EXPECT_EQ(again->position, (Position{200, 100}));
  EXPECT_EQ(again->size, (Size{900, 650}));
  EXPECT_TRUE(again->maximized);
}

// ------------------------------------------- the plugin's hooks on their own

// A window that the application does not list, so the exit writes what was
// recorded without capturing it again.
struct Hooks {
  TempDir dir;
  FakeApp app;
  Plugin plugin;
  // Seeds the state file when a map is given, then runs setup, which reads it. Windows made in
  // tests are never built through app.
  explicit Hooks(WindowStateMap initial = {}, WindowStateOptions options = {})
      : plugin(webview::window_state_plugin(std::move(options))) {
    app.config_dir = dir.path;
    if (!initial.empty()) spill(dir.path / kFile, webview::format_window_state(initial));
    EXPECT_TRUE(plugin.setup(app));
  }
  void event(Window& w, WindowEvent e) { plugin.on_window_event(w, e); }
  void move(Window& w, Position p) {
    WindowEvent e{WindowEvent::Kind::Moved};
    e.position = p;
    event(w, e);
  }
  void resize(Window& w, Size s) {
    WindowEvent e{WindowEvent::Kind::Resized};
    e.size = s;
    event(w, e);
  }
  // Sends an Exit run event straight to the plugin, then reads back the file it wrote.
  WindowStateMap written() {
    RunEvent exit{RunEvent::Kind::Exit, 0};
    plugin.on_run_event(app, exit);
    auto parsed = webview::parse_window_state(slurp(dir.path / kFile));
    if (!parsed) ADD_FAILURE() << "unreadable file";
    return parsed.value_or(WindowStateMap{});
  }
};

// Each recorded move shifts the last position into prev_x/prev_y. After moves to 30,40 then 50,60,
// prev is 30,40 and the restored 10,20 is gone.
TEST(WindowStateRecording, MovesKeepThePreviousPosition) {
  Hooks hooks({{"main", saved(800, 600, 10, 20)}});
  auto window = std::make_shared<FakeWindow>(hooks.app, "main");
  hooks.plugin.on_window_created(*window);
  hooks.move(*window, {30, 40});
  hooks.move(*window, {50, 60});
  WindowRecord expected = saved(800, 600, 50, 60);
  expected.prev_x = 30;
  expected.prev_y = 40;
  EXPECT_EQ(hooks.written().at("main"), expected);
}

// A minimized window records neither moves nor resizes. A maximized one records moves, but records
// resizes only when it has no decorations or cannot be resized.
TEST(WindowStateRecording, WhichMovesAndResizesCount) {
  struct Case {
    const char* name;
    bool maximized, minimized, decorated, resizable;
    bool move_recorded, resize_recorded;
  };
  const Case cases[] = {
      {"normal", false, false, true, true, true, true},
      {"minimized", false, true, true, true, false, false},
      {"maximized", true, false, true, true, true, false},
      {"maximized without decorations", true, false, false, true, true, true},
      {"maximized, not resizable", true, false, true, false, true, true},
  };
  for (const auto& c : cases) {
    Hooks hooks({{"main", saved(800, 600, 10, 20)}});
    auto window = std::make_shared<FakeWindow>(hooks.app, "main");
    hooks.plugin.on_window_created(*window);
    window->maximized = c.maximized;
    window->minimized = c.minimized;
    window->decorated = c.decorated;
    window->resizable = c.resizable;
    hooks.move(*window, {70, 80});
    hooks.resize(*window, {1000, 900});
    auto r = hooks.written().at("main");
    // A recorded move to 70,80 must also have shifted the restored 10,20 into prev_x/prev_y.
    EXPECT_EQ(r.x == 70 && r.y == 80 && r.prev_x == 10 && r.prev_y == 20, c.move_recorded)
        << c.name;
    EXPECT_EQ(r.width == 1000 && r.height == 900, c.resize_recorded) << c.name;
  }
}

// When either state query fails, the resize is dropped and the saved width stays 800.
TEST(WindowStateRecording, FailingQueriesRecordNothing) {
  for (const char* query : {"is_minimized", "is_maximized"}) {
    Hooks hooks({{"main", saved(800, 600, 10, 20)}});
    auto window = std::make_shared<FakeWindow>(hooks.app, "main");
    hooks.plugin.on_window_created(*window);
    window->failing.insert(query);
    hooks.resize(*window, {1000, 900});
    EXPECT_EQ(hooks.written().at("main").width, 800u) << query;
  }
}

// on_window_created was never called for this window, so its move and close request leave the
// file's record as it was.
TEST(WindowStateRecording, WindowsNotYetRestoredAreNotRecorded) {
  Hooks hooks({{"main", saved(800, 600, 10, 20)}});
  auto window = std::make_shared<FakeWindow>(hooks.app, "main");
  hooks.move(*window, {70, 80});
  hooks.event(*window, WindowEvent{WindowEvent::Kind::CloseRequested});
  EXPECT_EQ(hooks.written().at("main"), saved(800, 600, 10, 20));
}

// Reports its own geometry changes at once, as a toolkit may while the
// restore is still setting it up.
class EagerWindow : public FakeWindow {
 public:
  EagerWindow(FakeApp& app, Plugin& plugin) : FakeWindow(app, "main"), plugin_(plugin) {}
  webview::Result<void> set_outer_position(Position p) override {
    auto r = FakeWindow::set_outer_position(p);
    WindowEvent e{WindowEvent::Kind::Moved};
    e.position = p;
    plugin_.on_window_event(*this, e);
    return r;
  }
  webview::Result<void> set_inner_size(Size s) override {
    auto r = FakeWindow::set_inner_size(s);
    WindowEvent e{WindowEvent::Kind::Resized};
    e.size = s;
    plugin_.on_window_event(*this, e);
    WindowEvent close{WindowEvent::Kind::CloseRequested};
    plugin_.on_window_event(*this, close);
    return r;
  }

 private:
  Plugin& plugin_;
};

TEST(WindowStateRecording, EventsDuringARestoreAreNotRecorded) {
  WindowRecord r = saved(800, 600, 10, 20);
  r.prev_x = 3;
  r.prev_y = 4;
  Hooks hooks({{"main", r}});
  auto window = std::make_shared<EagerWindow>(hooks.app, hooks.plugin);
  // Starts at a size different from the record, so set_inner_size really changes it during the
  // restore.
  window->size = {50, 50};
  hooks.plugin.on_window_created(*window);
  EXPECT_EQ(window->position, (Position{10, 20}));
  // The whole record, prev_x 3 and prev_y 4 included, is unchanged. A move or close recorded
  // during the restore would have altered it.
  EXPECT_EQ(hooks.written().at("main"), r);
}

// On close: a plain window records size and position. Maximized records only the flag; minimized
// records nothing; zero width keeps the old size but takes the new position 33,44.
TEST(WindowStateRecording, CloseRequestCapturesTheWindow) {
  struct Case {
    const char* name;
    bool maximized, minimized;
    Size size;
    WindowRecord expected;
  };
  WindowRecord start = saved(800, 600, 10, 20);
  WindowRecord plain = saved(1000, 700, 33, 44);
  WindowRecord maximized = start;
  maximized.maximized = true;
  WindowRecord zero_size = saved(800, 600, 33, 44);
  const Case cases[] = {
      {"plain", false, false, {1000, 700}, plain},
      {"maximized: no geometry", true, false, {1000, 700}, maximized},
      {"minimized: no geometry", false, true, {1000, 700}, start},
      {"zero width: position only", false, false, {0, 700}, zero_size},
  };
  for (const auto& c : cases) {
    Hooks hooks({{"main", start}});
    auto window = std::make_shared<FakeWindow>(hooks.app, "main");
    hooks.plugin.on_window_created(*window);
    window->maximized = c.maximized;
    window->minimized = c.minimized;
    window->size = c.size;
    window->position = {33, 44};
    hooks.event(*window, WindowEvent{WindowEvent::Kind::CloseRequested});
    EXPECT_EQ(hooks.written().at("main"), c.expected) << c.name;
  }
}

// set_inner_size fails, so the restore stops there and never shows the window. The window is still
// tracked afterwards.
TEST(WindowStateRecording, FirstFailingRestoreStepEndsIt) {
  Hooks hooks({{"main", saved(1024, 768, 300, 200)}});
  auto window = std::make_shared<FakeWindow>(hooks.app, "main");
  window->failing.insert("set_inner_size");
  hooks.plugin.on_window_created(*window);
  EXPECT_EQ(window->calls, (std::vector<std::string>{"set_decorations", "set_outer_position"}));
  // Recording starts all the same.
  hooks.move(*window, {1, 2});
  EXPECT_EQ(hooks.written().at("main").x, 1);
}

// With no state file and a failing position query, no restore call is made. Exit still writes a
// default record for the label.
TEST(WindowStateRecording, RestoreFailingWithNothingSavedLeavesTheDefaultRecord) {
  Hooks hooks;
  auto window = std::make_shared<FakeWindow>(hooks.app, "main");
  window->failing.insert("outer_position");
  hooks.plugin.on_window_created(*window);
  EXPECT_TRUE(window->calls.empty());
  EXPECT_EQ(hooks.written(), (WindowStateMap{{"main", WindowRecord{}}}));
}

// ------------------------------------------------------------------ files

TEST(WindowStateFile, CreatesTheMissingFolder) {
  Hooks hooks;
  // Two missing levels under the temporary folder. The plugin must create both before writing.
  fs::path folder = hooks.dir.path / "config" / "app.example";
  hooks.app.config_dir = folder;
  auto window = std::make_shared<FakeWindow>(hooks.app, "main");
  hooks.plugin.on_window_created(*window);
  RunEvent exit{RunEvent::Kind::Exit, 0};
  hooks.plugin.on_run_event(hooks.app, exit);
  ASSERT_TRUE(fs::exists(folder / kFile));
  // umask can only be read by setting it, so it is set to 0 and restored at once. The new folder
  // should get 0777 minus that mask.
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0777 & ~mask);
  // A single entry means the file was written in place of any temporary name.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
      << "no temporary file left behind";
}

TEST(WindowStateFile, NoConfigurationFolderWritesNothing) {
  Hooks hooks;
  // Without a configuration folder, exit writes no file at all.
  hooks.app.config_dir.reset();
  auto window = std::make_shared<FakeWindow>(hooks.app, "main");
  hooks.plugin.on_window_created(*window);
  RunEvent exit{RunEvent::Kind::Exit, 0};
  hooks.plugin.on_run_event(hooks.app, exit);
  EXPECT_TRUE(fs::is_empty(hooks.dir.path));
}

// Writes stderr into a file of its own while it lives.
struct CapturedStderr {
  // The tmpfile receives stderr, and saved keeps a duplicate of the real stderr to put back.
  FILE* file = std::tmpfile();
  int saved = ::dup(STDERR_FILENO);
  CapturedStderr() {
    // Buffered output is flushed before the switch, so earlier text is not captured and later text
    // does not leak out.
    std::fflush(stderr);
    ::dup2(::fileno(file), STDERR_FILENO);
  }
  ~CapturedStderr() {
    release();
    std::fclose(file);
  }
  // Safe to call twice: saved is set to −1 once stderr is restored.
  void release() {
    if (saved < 0) return;
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    saved = -1;
  }
  std::string text() {
    // Restoring first flushes everything the plugin wrote into the file before it is read back.
    release();
    std::rewind(file);
    std::string out;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, file)) out.append(buffer, n);
    return out;
  }
};

// A folder where the file belongs is never removed: nothing is saved, and
// one line on stderr says so and where.
TEST(WindowStateFile, AFolderInThePlaceOfTheFileStaysAndIsReported) {
  // The folder at the state file's path holds a user file. It must survive exit, and exactly one
  // line must go to stderr.
  Hooks hooks;
  fs::create_directory(hooks.dir.path / kFile);
  spill(hooks.dir.path / kFile / "kept.txt", "the user's");
  auto window = std::make_shared<FakeWindow>(hooks.app, "main");
  hooks.plugin.on_window_created(*window);
  CapturedStderr captured;
  RunEvent exit{RunEvent::Kind::Exit, 0};
  hooks.plugin.on_run_event(hooks.app, exit);
  std::string text = captured.text();

  EXPECT_EQ(text, "window state: not saved: a folder stands at " +
                      (hooks.dir.path / kFile).string() + "\n");
  EXPECT_EQ(slurp(hooks.dir.path / kFile / "kept.txt"), "the user's");
  EXPECT_EQ(std::distance(fs::directory_iterator(hooks.dir.path), fs::directory_iterator()), 1)
      << "no temporary file left behind";
}

// Fills the file system so no new content fits.
void fill(const fs::path& folder) {
  std::ofstream filler(folder / "filler", std::ios::binary);
  std::string block(1024, 'x');
  for (int i = 0; i < 1024 && filler.write(block.data(), block.size()); ++i) filler.flush();
}

TEST(WindowStateFile, FailedWriteLeavesTheOldFileWhole) {
  TempDir outer;
  fs::path folder = outer.path / "small";
  fs::create_directory(folder);
  // Detaches the tmpfs on every way out of the test, the skip included, before the outer TempDir
  // removes the folder.
  struct Unmount {
    const fs::path& folder;
    bool mounted = false;
    ~Unmount() {
      if (mounted) ::umount2(folder.c_str(), MNT_DETACH);
    }
  } unmount{folder};
  // Root bypasses the read-only folder used otherwise, so a full 16 KiB tmpfs makes the write fail
  // instead.
  if (::geteuid() == 0) {
    // Root writes into read-only folders; a full file system stops it.
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=16k") != 0)
      GTEST_SKIP() << "cannot mount a small file system here";
    unmount.mounted = true;
  }
  const bool mounted = unmount.mounted;
  const std::string old_text = webview::format_window_state({{"main", saved(1, 2, 3, 4)}});
  spill(folder / kFile, old_text);
  if (mounted) {
    fill(folder);
  } else {
    // Read and execute only: the old file can still be read, but no new entry can be created in
    // the folder.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  }

  FakeApp app;
  app.config_dir = folder;
  Plugin plugin = webview::window_state_plugin({});
  ASSERT_TRUE(plugin.setup(app));
  auto window = std::make_shared<FakeWindow>(app, "main");
  window->size = {4000, 3000};
  plugin.on_window_created(*window);
  // Forty more labels make the new map larger than the old file, so writing it cannot fit in
  // whatever space is left.
  for (int i = 0; i < 40; ++i) {  // a map too big for what is left
    auto extra = std::make_shared<FakeWindow>(app, "window-" + std::to_string(i));
    plugin.on_window_created(*extra);
  }
  RunEvent exit{RunEvent::Kind::Exit, 0};
  plugin.on_run_event(app, exit);

  // The old text must be intact and no temporary file left, so the write either replaces the file
  // whole or leaves it alone.
  EXPECT_EQ(slurp(folder / kFile), old_text);
  std::vector<std::string> names;
  for (auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  auto expected =
      mounted ? std::vector<std::string>{kFile, "filler"} : std::vector<std::string>{kFile};
  EXPECT_EQ(names, expected) << "no temporary file left behind";
}

}  // namespace
