// Where the time of a start goes: named moments on the monotonic clock, for
// the start-up benchmark's timeline. They reach nothing until a backend
// routes them somewhere (the GTK backend: its debug messages, shown only
// with G_MESSAGES_DEBUG); unrouted, a mark costs one atomic load.
#pragma once

#include <atomic>
#include <chrono>
#include <string_view>

namespace base {

using MarkClock = std::chrono::steady_clock;  // CLOCK_MONOTONIC on Linux
using MarkSink = void (*)(std::string_view what, MarkClock::time_point at);

inline std::atomic<MarkSink> g_mark_sink{nullptr};

inline void route_marks(MarkSink sink) { g_mark_sink.store(sink, std::memory_order_release); }

inline bool marks_routed() { return g_mark_sink.load(std::memory_order_acquire) != nullptr; }

// `at` defaults to now; a moment learnt after the fact (a connection's
// handshake, say) passes its own.
inline void mark(std::string_view what, MarkClock::time_point at = MarkClock::now()) {
  if (MarkSink sink = g_mark_sink.load(std::memory_order_acquire)) sink(what, at);
}

}  // namespace base
