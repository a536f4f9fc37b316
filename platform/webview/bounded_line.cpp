/*
 * Limits a repeatable stderr line to one a second, counting the events that got no line of their
 * own. event() writes or counts under the state's mutex and may post one flush through the owner's
 * Later; the flush holds only a weak_ptr, so it does nothing once the BoundedLine is gone.
 */
#include "platform/webview/bounded_line.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace webview {

namespace {

constexpr std::chrono::seconds kQuiet{1};

// With silent 3 and text "x" the line is "x (and 3 more since the line before)\n"; with 0 only the
// newline is added.
std::string with_count(std::string_view text, uint64_t silent) {
  std::string line(text);
  if (silent > 0) line += " (and " + std::to_string(silent) + " more since the line before)";
  line += '\n';
  return line;
}

}  // namespace

bool write_stderr_now(std::string_view line) {
  // A zero timeout makes poll a check, never a wait; a signal interrupting poll or write is
  // retried.
  pollfd fd{STDERR_FILENO, POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&fd, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready != 1 || (fd.revents & POLLOUT) == 0) return false;
  // A pipe that polls writable takes PIPE_BUF bytes whole; callers keep their
  // lines shorter than that.
  ssize_t n;
  do {
    n = ::write(STDERR_FILENO, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  return n >= 0;
}

struct BoundedLine::State {
  Writer write;
  Later later;
  std::mutex mutex;
  std::optional<Clock::time_point> last_line;
  uint64_t unreported = 0;
  std::string last_text;  // of the latest silent event
  bool flush_due = false;
  uint64_t events = 0;
};

BoundedLine::BoundedLine(Writer write) : state_(std::make_shared<State>()) {
  state_->write = std::move(write);
}

void BoundedLine::set_later(Later later) {
  std::lock_guard lock(state_->mutex);
  state_->later = std::move(later);
}

void BoundedLine::event(Clock::time_point now, std::string_view text) {
  State& s = *state_;
  Later later;
  std::chrono::milliseconds delay{0};
  {
    std::lock_guard lock(s.mutex);
    ++s.events;
    // Example: after a line at 0 s, events at 0.3 s and 0.5 s are counted (unreported 2) and one
    // flush is posted for 700 ms later; at 1.0 s it writes the 0.5 s text with "(and 1 more …)". A
    // failed write, even past the quiet second, is counted the same way.
    if (!s.last_line || now - *s.last_line >= kQuiet) {
      if (s.write(with_count(text, s.unreported))) {
        s.last_line = now;
        s.unreported = 0;
        return;
      }
    }
    ++s.unreported;
    s.last_text = std::string(text);
    if (s.flush_due || !s.later) return;
    s.flush_due = true;
    later = s.later;
    if (s.last_line && now - *s.last_line < kQuiet)
      delay = std::chrono::ceil<std::chrono::milliseconds>(kQuiet - (now - *s.last_line));
    else
      delay = kQuiet;
  }
  // Outside the lock: a Later may run what it is given at once.
  later(delay, [weak = std::weak_ptr<State>(state_)] {
    if (auto state = weak.lock()) flush(state, Clock::now());
  });
}

void BoundedLine::flush(const std::shared_ptr<State>& state, Clock::time_point now) {
  State& s = *state;
  std::lock_guard lock(s.mutex);
  // Cleared first, so after a failed write the next event can post a new flush; the unreported
  // count waits for it.
  s.flush_due = false;
  if (s.unreported == 0) return;
  // The latest silent event's line, counting the others that went silent.
  if (!s.write(with_count(s.last_text, s.unreported - 1))) return;
  s.last_line = now;
  s.unreported = 0;
}

uint64_t BoundedLine::events() const {
  std::lock_guard lock(state_->mutex);
  return state_->events;
}

}  // namespace webview
