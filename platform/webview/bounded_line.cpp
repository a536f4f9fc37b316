#include "platform/webview/bounded_line.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace webview {

bool write_stderr_now(std::string_view line) {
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

void BoundedLine::event(Clock::time_point now, std::string_view text) {
  std::lock_guard lock(mutex_);
  ++events_;
  if (last_line_ && now - *last_line_ < std::chrono::seconds(1)) {
    ++unreported_;
    return;
  }
  std::string line(text);
  if (unreported_ > 0)
    line += " (and " + std::to_string(unreported_) + " more since the line before)";
  line += '\n';
  if (!write_(line)) {
    ++unreported_;
    return;
  }
  last_line_ = now;
  unreported_ = 0;
}

uint64_t BoundedLine::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

}  // namespace webview
