// The asynchronous run time: worker pools and the main-thread hand-off, with
// the "main thread" played by the test.
#include "platform/webview/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace webview::runtime {
namespace {

// Counts how many of its copies' owners were destroyed without running.
struct Witness {
  std::shared_ptr<std::atomic<int>> destroyed = std::make_shared<std::atomic<int>>(0);
  struct Token {
    std::shared_ptr<std::atomic<int>> counter;
    ~Token() {
      if (counter) ++*counter;
    }
  };
  std::shared_ptr<Token> token() {
    auto token = std::make_shared<Token>();
    token->counter = destroyed;
    return token;
  }
};

// A main loop for the queue: the test pumps it when a worker waits.
struct Loop {
  std::mutex mutex;
  std::condition_variable cv;
  int wakes = 0;
  MainQueue queue{[this] {
    std::lock_guard lock(mutex);
    ++wakes;
    cv.notify_all();
  }};
  // Waits until something was posted, then runs it.
  void pump_once() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return wakes > 0; });
    --wakes;
    lock.unlock();
    queue.drain();
  }
};

TEST(MainQueue, RunsPostedTasksInOrderOnDrain) {
  Loop loop;
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(loop.queue.post([&order, i] { order.push_back(i); }));
  EXPECT_TRUE(order.empty());
  loop.queue.drain();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(MainQueue, ClosingDestroysQueuedTasksAndRefusesNewOnes) {
  Loop loop;
  Witness witness;
  bool ran = false;
  loop.queue.post([&ran, token = witness.token()] { ran = true; });
  loop.queue.close();
  EXPECT_EQ(*witness.destroyed, 1);
  EXPECT_FALSE(loop.queue.post([&ran] { ran = true; }));
  loop.queue.drain();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(loop.queue.closed());
}

TEST(MainQueue, AWorkerGetsTheMainThreadsAnswer) {
  Loop loop;
  std::thread::id main = std::this_thread::get_id();
  auto worker = std::async(std::launch::async, [&] {
    return loop.queue.call<std::thread::id>(
        []() -> base::Result<std::thread::id> { return std::this_thread::get_id(); });
  });
  loop.pump_once();
  auto answer = worker.get();
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(*answer, main);
}

TEST(MainQueue, AnAnswerMayComeLaterThanTheTask) {
  Loop loop;
  std::optional<MainQueue::Completion<int>> parked;
  auto worker = std::async(std::launch::async, [&] {
    return loop.queue.wait<int>([&](MainQueue::Completion<int> done) { parked = done; });
  });
  loop.pump_once();  // the task ran, the answer is still to come (a dialog is up)
  ASSERT_TRUE(parked.has_value());
  parked->complete(42);
  parked.reset();
  auto answer = worker.get();
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(*answer, 42);
}

TEST(MainQueue, WaitsFailInsteadOfHangingWhenTheLoopEnds) {
  // Queued but never run.
  {
    Loop loop;
    auto worker = std::async(std::launch::async, [&] {
      return loop.queue.call<int>([]() -> base::Result<int> { return 1; });
    });
    {
      std::unique_lock lock(loop.mutex);
      loop.cv.wait(lock, [&] { return loop.wakes > 0; });
    }
    loop.queue.close();
    auto answer = worker.get();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), MainQueue::kLoopEnded);
  }
  // Started, with its answer still to come (a dialog left up at the end).
  {
    Loop loop;
    std::optional<MainQueue::Completion<int>> parked;
    auto worker = std::async(std::launch::async, [&] {
      return loop.queue.wait<int>([&](MainQueue::Completion<int> done) { parked = done; });
    });
    loop.pump_once();
    loop.queue.close();
    auto answer = worker.get();
    EXPECT_FALSE(answer.ok());
  }
  // Asked after the end.
  {
    Loop loop;
    loop.queue.close();
    auto answer = loop.queue.call<int>([]() -> base::Result<int> { return 1; });
    EXPECT_FALSE(answer.ok());
  }
}

TEST(MainQueue, ACompletionDroppedUnansweredFailsTheWait) {
  Loop loop;
  auto worker = std::async(std::launch::async,
                           [&] { return loop.queue.wait<int>([](MainQueue::Completion<int>) {}); });
  loop.pump_once();
  auto answer = worker.get();
  EXPECT_FALSE(answer.ok());
}

TEST(WorkerPool, RunsJobsAndDropsQueuedOnesAtShutdown) {
  WorkerPool pool(2);
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<int> started{0};
  // Both threads busy …
  for (int i = 0; i < 2; ++i)
    pool.post([&started, open] {
      ++started;
      open.wait();
    });
  while (started < 2) std::this_thread::yield();
  // … so these wait in the queue.
  Witness witness;
  for (int i = 0; i < 3; ++i) pool.post([token = witness.token()] {});
  pool.shutdown();
  EXPECT_EQ(*witness.destroyed, 3);
  EXPECT_FALSE(pool.post([] {}));
  gate.set_value();
}

TEST(BlockingPool, GrowsSoBlockedJobsNeverWaitForEachOther) {
  BlockingPool pool(64);
  constexpr int kJobs = 6;
  // Shared with the jobs, which may still be unwinding when the test ends.
  struct Meeting {
    std::mutex mutex;
    std::condition_variable cv;
    int arrived = 0;
  };
  auto meeting = std::make_shared<Meeting>();
  std::vector<std::future<void>> done;
  // Each job waits for all the others: only one thread per job lets them
  // all arrive.
  for (int i = 0; i < kJobs; ++i) {
    auto finished = std::make_shared<std::promise<void>>();
    done.push_back(finished->get_future());
    pool.post([meeting, finished] {
      {
        std::unique_lock lock(meeting->mutex);
        ++meeting->arrived;
        meeting->cv.notify_all();
        meeting->cv.wait(lock, [&] { return meeting->arrived == kJobs; });
      }
      finished->set_value();
    });
  }
  for (auto& f : done) f.wait();
  EXPECT_GE(pool.threads(), size_t{kJobs});
}

TEST(BlockingPool, ShutdownDropsWhatHasNotStarted) {
  BlockingPool pool(1);
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::promise<void> busy;
  pool.post([&busy, open] {
    busy.set_value();
    open.wait();
  });
  busy.get_future().wait();
  Witness witness;
  pool.post([token = witness.token()] {});
  pool.shutdown();
  EXPECT_EQ(*witness.destroyed, 1);
  gate.set_value();
}

}  // namespace
}  // namespace webview::runtime
