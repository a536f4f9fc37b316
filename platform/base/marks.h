// Where the time of a start goes: named moments on the monotonic clock, for
// the start-up benchmark's timeline. They reach nothing until a backend
// routes them somewhere (the GTK backend: its debug messages, shown only
// with G_MESSAGES_DEBUG); unrouted, a mark costs one atomic load. Only the
// first kMarkLimit marks of a run go out: some follow what pages do (their
// loads, the probes they ask for), and a page that loops must not turn
// them into a flood on an output that may not be read.
#pragma once

#include <atomic>
#include <chrono>
#include <string_view>

namespace base {

using MarkClock = std::chrono::steady_clock;  // CLOCK_MONOTONIC on Linux
using MarkSink = void (*)(std::string_view what, MarkClock::time_point at);

inline constexpr int kMarkLimit = 100;

inline std::atomic<MarkSink> g_mark_sink{nullptr};
inline std::atomic<int> g_marks_left{kMarkLimit};

// Routes the marks from now on, with a fresh allowance.
inline void route_marks(MarkSink sink) {
  g_marks_left.store(kMarkLimit, std::memory_order_relaxed);
  g_mark_sink.store(sink, std::memory_order_release);
}

inline bool marks_routed() { return g_mark_sink.load(std::memory_order_acquire) != nullptr; }

// `at` defaults to now; a moment learnt after the fact (a connection's
// handshake, say) passes its own.
inline void mark(std::string_view what, MarkClock::time_point at = MarkClock::now()) {
  MarkSink sink = g_mark_sink.load(std::memory_order_acquire);
  // Read first: once spent, the allowance is never counted down again.
  if (!sink || g_marks_left.load(std::memory_order_relaxed) <= 0) return;
  if (g_marks_left.fetch_sub(1, std::memory_order_relaxed) > 0) sink(what, at);
}

}  // namespace base
