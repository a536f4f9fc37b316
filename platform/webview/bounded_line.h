// One stderr line about something a page or a server can repeat at will
// (a wrong bridge key, a flood of downloads or of links): at most one line
// a second, each counting the events that went without a line of their own
// since the one before, and written only when stderr takes it at once. The
// count of a burst's silent tail goes out a second after the burst's line,
// when the owner gives a way to run something later.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace webview {

// Writes the line only when stderr can take it without blocking: a parent
// that never drains a pipe must not stop the event loop, and with it the way
// out. False when it was not written.
bool write_stderr_now(std::string_view line);

class BoundedLine {
 public:
  using Clock = std::chrono::steady_clock;
  // Writes one line; false when it could not be written now.
  using Writer = std::function<bool(std::string_view line)>;
  // Runs `fn` once, `delay` from now, on the owner's event loop.
  using Later = std::function<void(std::chrono::milliseconds delay, std::function<void()> fn)>;

  explicit BoundedLine(Writer write = write_stderr_now);

  // Without it, the count of a burst's silent tail waits for the next line.
  void set_later(Later later);

  // One event at `now`. `text` (no newline) is the line's text; it is
  // followed by the count of the silent events since the last line, if any.
  void event(Clock::time_point now, std::string_view text);
  void event(std::string_view text) { event(Clock::now(), text); }

  // Every event so far, written or not.
  uint64_t events() const;

 private:
  struct State;
  static void flush(const std::shared_ptr<State>& state, Clock::time_point now);
  // Shared with the flush a Later holds, which may outlive the line.
  std::shared_ptr<State> state_;
};

}  // namespace webview
