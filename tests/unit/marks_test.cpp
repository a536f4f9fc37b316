#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/marks.h"

namespace {

std::atomic<int> g_seen{0};

void count(std::string_view, base::MarkClock::time_point) { ++g_seen; }

// Marks follow what pages do; however often that happens, from however many
// threads, no more than the allowance goes out.
TEST(Marks, UnroutedNothingThenABoundedNumber) {
  base::route_marks(nullptr);
  base::mark("before");
  EXPECT_FALSE(base::marks_routed());

  g_seen = 0;
  base::route_marks(count);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 10 * base::kMarkLimit; ++i) base::mark("load started");
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(g_seen, base::kMarkLimit);
  base::route_marks(nullptr);
}

}  // namespace
