// Hand-offs to the desktop's default handler that no user action asked for.
// A page can start them at will (a loop of window.open, frames pointed at
// outside addresses), and each one starts a program on the desktop: one goes
// until the user next acts (a click or a key in one of the application's
// windows, a menu item); the rest are dropped and counted in one bounded
// stderr line.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/webview/bounded_line.h"

namespace webview {

class HandOffGate {
 public:
  static constexpr std::string_view kDroppedLine =
      "opener: dropped an address for the desktop's default handler: no click or key since the "
      "last one";

  explicit HandOffGate(BoundedLine::Writer write = write_stderr_now) : line_(std::move(write)) {}

  // The user pressed a button or a key, or chose a menu item. Any thread.
  void user_acted() { spent_.store(false); }
  // Whether a hand-off may go now; false when it is dropped (and counted).
  // Any thread.
  bool admit();
  uint64_t dropped() const { return line_.events(); }
  void report_later(BoundedLine::Later later) { line_.set_later(std::move(later)); }

 private:
  // A hand-off went since the user last acted; the run starts with one free.
  std::atomic<bool> spent_{false};
  BoundedLine line_;
};

}  // namespace webview
