#include "platform/webview/window_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/webview/bounded_line.h"

namespace webview {

using Json = nlohmann::json;

// ------------------------------------------------------------ file format
namespace {

constexpr const char* kKeys[] = {"width",  "height",    "x",       "y",         "prev_x",
                                 "prev_y", "maximized", "visible", "decorated", "fullscreen"};

template <class T>
std::optional<T> integer_in_range(const Json& value) {
  if (value.is_number_unsigned()) {
    auto u = value.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(u);
  }
  if (value.is_number_integer()) {
    auto i = value.get<int64_t>();
    if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        i > static_cast<int64_t>(std::numeric_limits<T>::max()))
      return std::nullopt;
    return static_cast<T>(i);
  }
  return std::nullopt;
}

std::optional<bool> boolean(const Json& value) {
  if (!value.is_boolean()) return std::nullopt;
  return value.get<bool>();
}

std::optional<WindowRecord> parse_record(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  for (const char* key : kKeys)
    if (!value.contains(key)) return std::nullopt;
  auto width = integer_in_range<uint32_t>(value["width"]);
  auto height = integer_in_range<uint32_t>(value["height"]);
  auto x = integer_in_range<int32_t>(value["x"]);
  auto y = integer_in_range<int32_t>(value["y"]);
  auto prev_x = integer_in_range<int32_t>(value["prev_x"]);
  auto prev_y = integer_in_range<int32_t>(value["prev_y"]);
  auto maximized = boolean(value["maximized"]);
  auto visible = boolean(value["visible"]);
  auto decorated = boolean(value["decorated"]);
  auto fullscreen = boolean(value["fullscreen"]);
  if (!width || !height || !x || !y || !prev_x || !prev_y || !maximized || !visible || !decorated ||
      !fullscreen)
    return std::nullopt;
  return WindowRecord{*width,  *height,    *x,       *y,         *prev_x,
                      *prev_y, *maximized, *visible, *decorated, *fullscreen};
}

std::string json_string(const std::string& text) {
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

const char* flag(bool on) { return on ? "true" : "false"; }

// Whether brackets outside strings nest deeper than `limit`. The file itself
// is two levels deep; a deeper document is refused before the JSON reader
// builds it, since a megabyte of "[" would cost it seconds.
bool nests_deeper_than(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::optional<WindowStateMap> parse_window_state(std::string_view text) {
  if (nests_deeper_than(text, kMaxWindowStateNesting)) return std::nullopt;
  Json document = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  WindowStateMap records;
  for (const auto& [label, value] : document.items()) {
    auto record = parse_record(value);
    if (!record) return std::nullopt;
    records.emplace(label, *record);
  }
  return records;
}

std::string format_window_state(const WindowStateMap& records) {
  if (records.empty()) return "{}";
  std::string out = "{\n";
  bool first = true;
  for (const auto& [label, r] : records) {
    if (!first) out += ",\n";
    first = false;
    out += "  " + json_string(label) + ": {\n";
    out += "    \"width\": " + std::to_string(r.width) + ",\n";
    out += "    \"height\": " + std::to_string(r.height) + ",\n";
    out += "    \"x\": " + std::to_string(r.x) + ",\n";
    out += "    \"y\": " + std::to_string(r.y) + ",\n";
    out += "    \"prev_x\": " + std::to_string(r.prev_x) + ",\n";
    out += "    \"prev_y\": " + std::to_string(r.prev_y) + ",\n";
    out += std::string("    \"maximized\": ") + flag(r.maximized) + ",\n";
    out += std::string("    \"visible\": ") + flag(r.visible) + ",\n";
    out += std::string("    \"decorated\": ") + flag(r.decorated) + ",\n";
    out += std::string("    \"fullscreen\": ") + flag(r.fullscreen) + "\n";
    out += "  }";
  }
  out += "\n}";
  return out;
}

// ------------------------------------------------------------------ files
namespace {

// Only a regular file of a sane size is read: whatever else sits at the path
// (a FIFO with no writer, a link to a device, a file grown huge) must not
// stall or swamp start-up. O_NONBLOCK keeps the open itself from waiting.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) > kMaxWindowStateBytes)
    return std::nullopt;
  std::string text;
  text.reserve(static_cast<size_t>(info.st_size));
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    // Grown since fstat: still refused.
    if (text.size() + static_cast<size_t>(n) > kMaxWindowStateBytes) return std::nullopt;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

Result<void> errno_error(const char* what) {
  return base::err(std::string(what) + ": " + std::generic_category().message(errno));
}

Result<void> write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error("write");
    done += static_cast<size_t>(n);
  }
  return base::ok();
}

// A unique sibling of `target`, created empty; the caller owns the descriptor.
Result<int> create_temporary(const std::filesystem::path& target, std::filesystem::path& out) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 16; ++attempt) {
    out = target;
    out += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(random() % 1000000000);
    // 0666 so the file ends up with the same bits an in-place write would give it.
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return errno_error("open").take_error();
  }
  return base::err("no free temporary name");
}

// The old file stays whole unless the new one is complete on disk: a full
// disk or a crash half-way must not cost the user their saved windows.
Result<void> replace_file(const std::filesystem::path& target, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) return base::err("create folder: " + ec.message());

  std::filesystem::path temporary;
  auto fd = create_temporary(target, temporary);
  if (!fd) return std::move(fd).take_error();

  auto written = write_all(*fd, text);
  if (written && ::fsync(*fd) != 0) written = errno_error("fsync");
  if (::close(*fd) != 0 && written) written = errno_error("close");
  if (written && ::rename(temporary.c_str(), target.c_str()) != 0) written = errno_error("rename");
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  int folder = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return base::ok();
}

// ------------------------------------------------------------------ state
struct Store {
  explicit Store(WindowStateOptions o) : options(std::move(o)) {}

  const WindowStateOptions options;

  // Held for a whole restore. Window operations may report moves and resizes
  // synchronously on this same thread, so the owner is kept to tell that case
  // apart without locking the mutex twice.
  std::mutex restoring;
  std::atomic<std::thread::id> restoring_owner{};

  std::mutex map_mutex;
  WindowStateMap records;         // guarded by map_mutex
  std::set<std::string> tracked;  // labels whose events are recorded; guarded by map_mutex

  bool restoring_here() const { return restoring_owner.load() == std::this_thread::get_id(); }
};

class RestoringGuard {
 public:
  explicit RestoringGuard(Store& store) : store_(store), lock_(store.restoring) {
    store_.restoring_owner.store(std::this_thread::get_id());
  }
  ~RestoringGuard() { store_.restoring_owner.store(std::thread::id{}); }
  RestoringGuard(const RestoringGuard&) = delete;
  RestoringGuard& operator=(const RestoringGuard&) = delete;

 private:
  Store& store_;
  std::lock_guard<std::mutex> lock_;
};

template <class T>
Result<void> failed(Result<T>&& r) {
  return std::move(r).take_error();
}

bool corner_on_monitor(const WindowRecord& r, const std::vector<Monitor>& monitors) {
  // 64-bit: a saved edge plus a size can pass the 32-bit range.
  const int64_t left = r.x, top = r.y;
  const int64_t right = left + r.width, bottom = top + r.height;
  const std::pair<int64_t, int64_t> corners[] = {
      {left, top}, {right, top}, {left, bottom}, {right, bottom}};
  for (const Monitor& m : monitors) {
    const int64_t mx = m.position.x, my = m.position.y;
    for (auto [cx, cy] : corners)
      if (cx >= mx && cx < mx + m.size.width && cy >= my && cy < my + m.size.height) return true;
  }
  return false;
}

// Updates `r` in place from the window; the first failing query stops it
// where it is.
Result<void> capture(const WindowStateOptions& o, Window& window, WindowRecord& r) {
  auto maximized = window.is_maximized();
  if (!maximized) return failed(std::move(maximized));
  if (o.maximized) r.maximized = *maximized;
  if (o.fullscreen) {
    auto fullscreen = window.is_fullscreen();
    if (!fullscreen) return failed(std::move(fullscreen));
    r.fullscreen = *fullscreen;
  }
  if (o.decorations) {
    auto decorated = window.is_decorated();
    if (!decorated) return failed(std::move(decorated));
    r.decorated = *decorated;
  }
  if (o.visible) {
    auto visible = window.is_visible();
    if (!visible) return failed(std::move(visible));
    r.visible = *visible;
  }
  // A maximized or minimized window's geometry is not the one to come back to.
  if (*maximized || !(o.size || o.position)) return base::ok();
  auto minimized = window.is_minimized();
  if (!minimized) return failed(std::move(minimized));
  if (*minimized) return base::ok();
  if (o.size) {
    auto size = window.inner_size();
    if (!size) return failed(std::move(size));
    if (size->width > 0 && size->height > 0) {
      r.width = size->width;
      r.height = size->height;
    }
  }
  if (o.position) {
    auto position = window.outer_position();
    if (!position) return failed(std::move(position));
    r.x = position->x;
    r.y = position->y;
  }
  return base::ok();
}

// The record as the window shows it now, for a window with nothing saved.
Result<WindowRecord> current_record(Window& window) {
  WindowRecord r;
  auto size = window.inner_size();
  if (!size) return std::move(size).take_error();
  auto position = window.outer_position();
  if (!position) return std::move(position).take_error();
  auto maximized = window.is_maximized();
  if (!maximized) return std::move(maximized).take_error();
  auto visible = window.is_visible();
  if (!visible) return std::move(visible).take_error();
  auto decorated = window.is_decorated();
  if (!decorated) return std::move(decorated).take_error();
  auto fullscreen = window.is_fullscreen();
  if (!fullscreen) return std::move(fullscreen).take_error();
  r.width = size->width;
  r.height = size->height;
  r.x = position->x;
  r.y = position->y;
  r.maximized = *maximized;
  r.visible = *visible;
  r.decorated = *decorated;
  r.fullscreen = *fullscreen;
  return r;
}

// Runs with both locks held.
Result<void> apply_saved_state(Store& store, Window& window) {
  const WindowStateOptions& o = store.options;
  bool show = true;
  auto found = store.records.find(window.label());
  if (found != store.records.end() && found->second != WindowRecord{}) {
    const WindowRecord saved = found->second;
    if (o.decorations)
      if (auto r = window.set_decorations(saved.decorated); !r) return r;
    if (o.position) {
      auto monitors = window.app().monitors();
      if (!monitors) return failed(std::move(monitors));
      // Off every screen (a monitor since unplugged): leave the system's placement.
      if (corner_on_monitor(saved, *monitors)) {
        Position to =
            saved.maximized ? Position{saved.prev_x, saved.prev_y} : Position{saved.x, saved.y};
        if (auto r = window.set_outer_position(to); !r) return r;
      }
    }
    // A zero edge is no size a window can take; keep the template's instead.
    if (o.size && saved.width > 0 && saved.height > 0)
      if (auto r = window.set_inner_size(Size{saved.width, saved.height}); !r) return r;
    if (o.maximized && saved.maximized)
      if (auto r = window.maximize(); !r) return r;
    if (o.fullscreen)
      if (auto r = window.set_fullscreen(saved.fullscreen); !r) return r;
    if (o.visible) show = saved.visible;
  } else {
    auto current = current_record(window);
    if (!current) return failed(std::move(current));
    store.records[window.label()] = *current;
  }
  if (show) {
    if (auto r = window.show(); !r) return r;
    if (auto r = window.set_focus(); !r) return r;
  }
  return base::ok();
}

void restore(Store& store, Window& window) {
  {
    RestoringGuard restoring(store);
    std::lock_guard map_lock(store.map_mutex);
    // A failure leaves the window as far as it got; nothing to tell anyone.
    (void)apply_saved_state(store, window);
  }
  std::lock_guard map_lock(store.map_mutex);
  store.records.try_emplace(window.label());
  store.tracked.insert(window.label());
}

void record_event(Store& store, Window& window, WindowEvent& event) {
  const WindowStateOptions& o = store.options;
  switch (event.kind) {
    case WindowEvent::Kind::Moved:
    case WindowEvent::Kind::Resized: {
      bool moved = event.kind == WindowEvent::Kind::Moved;
      if (moved ? !o.position : !o.size) return;
      // A restore in progress owns the window's geometry: its own moves are not news.
      if (store.restoring_here()) return;
      std::unique_lock restoring(store.restoring, std::try_to_lock);
      if (!restoring.owns_lock()) return;
      {
        std::lock_guard map_lock(store.map_mutex);
        if (!store.tracked.count(window.label())) return;
      }
      auto minimized = window.is_minimized();
      if (!minimized || *minimized) return;
      if (!moved) {
        auto decorated = window.is_decorated();
        auto resizable = window.is_resizable();
        auto maximized = window.is_maximized();
        if (!decorated || !resizable || !maximized) return;
        if (*decorated && *resizable && *maximized) return;
        if (event.size.width == 0 || event.size.height == 0) return;
      }
      std::lock_guard map_lock(store.map_mutex);
      auto found = store.records.find(window.label());
      if (found == store.records.end()) return;
      WindowRecord& r = found->second;
      if (moved) {
        r.prev_x = r.x;
        r.prev_y = r.y;
        r.x = event.position.x;
        r.y = event.position.y;
      } else {
        r.width = event.size.width;
        r.height = event.size.height;
      }
      return;
    }
    case WindowEvent::Kind::CloseRequested: {
      // A close request delivered from inside a restore would wait on our own lock.
      if (store.restoring_here()) return;
      WindowRecord r;
      {
        std::lock_guard map_lock(store.map_mutex);
        auto found = store.records.find(window.label());
        if (!store.tracked.count(window.label()) || found == store.records.end()) return;
        r = found->second;
      }
      // Whatever the capture got before a failing query is kept.
      (void)capture(o, window, r);
      std::lock_guard map_lock(store.map_mutex);
      store.records[window.label()] = r;
      return;
    }
    default:
      return;
  }
}

Result<void> write_state(Store& store, App& app) {
  auto folder = app.app_config_dir();
  if (!folder) return failed(std::move(folder));
  WindowStateMap records;
  {
    std::lock_guard map_lock(store.map_mutex);
    records = store.records;
  }
  // Windows still open tell their state now; closed ones keep their last record.
  Result<void> captured = base::ok();
  for (auto& [label, record] : records) {
    auto window = app.get_webview_window(label);
    if (!window) continue;
    captured = capture(store.options, *window, record);
    if (!captured) break;
  }
  {
    std::lock_guard map_lock(store.map_mutex);
    store.records = records;
  }
  if (!captured) return captured;
  const std::filesystem::path file = *folder / store.options.filename;
  // A folder in the file's place is the user's: it is never removed, so no
  // state can be saved until it goes, and the user should hear why.
  struct stat info {};
  if (::lstat(file.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    (void)write_stderr_now("window state: not saved: a folder stands at " + file.string() + "\n");
    return base::err("a folder stands at the file's place");
  }
  return replace_file(file, format_window_state(records));
}

void read_state(Store& store, App& app) {
  WindowStateMap records;
  // Any failure, an exception included (memory), is an unreadable file.
  try {
    if (auto folder = app.app_config_dir())
      if (auto text = read_file(*folder / store.options.filename))
        if (auto parsed = parse_window_state(*text)) records = std::move(*parsed);
  } catch (...) {
    records.clear();
  }
  std::lock_guard map_lock(store.map_mutex);
  store.records = std::move(records);
}

}  // namespace

Plugin window_state_plugin(WindowStateOptions options) {
  auto store = std::make_shared<Store>(std::move(options));
  Plugin plugin;
  plugin.name = "window-state";
  plugin.setup = [store](App& app) -> Result<void> {
    // An unreadable file means a fresh start, never a failed one.
    read_state(*store, app);
    return base::ok();
  };
  plugin.on_window_created = [store](Window& window) { restore(*store, window); };
  plugin.on_window_event = [store](Window& window, WindowEvent& event) {
    record_event(*store, window, event);
  };
  plugin.on_run_event = [store](App& app, RunEvent& event) {
    // Dropped on failure: the application ends all the same.
    if (event.kind == RunEvent::Kind::Exit) (void)write_state(*store, app);
  };
  return plugin;
}

}  // namespace webview
