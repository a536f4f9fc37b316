// The asynchronous run time behind App::spawn, App::spawn_blocking and the
// main-thread hand-off. Toolkit-free: a backend supplies only the way to wake
// its event loop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/result.h"

namespace webview::runtime {

// A fixed set of worker threads for short tasks.
class WorkerPool {
 public:
  explicit WorkerPool(size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False once the pool has shut down (the job is destroyed unrun).
  bool post(std::function<void()> job);
  // Refuses new jobs and destroys the queued ones; running jobs finish on
  // their own. Threads are detached, never joined: a job may be blocked on
  // the network or on the main thread that is ending.
  void shutdown();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// Threads for blocking work: one more is started whenever a job finds every
// thread busy (up to a limit); a thread left idle for a while ends.
class BlockingPool {
 public:
  explicit BlockingPool(size_t max_threads = 128,
                        std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  bool post(std::function<void()> job);
  void shutdown();
  size_t threads() const;  // live threads, for tests

 private:
  struct Shared;
  static void work(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

// Work handed to the main thread. post() queues and wakes the loop; the loop
// calls drain(). Waits of worker threads on the main thread fail once the
// queue is closed, so nothing hangs when the loop ends under them.
class MainQueue {
 public:
  explicit MainQueue(std::function<void()> wake);
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  bool post(std::function<void()> task);
  // Runs every task queued so far; call on the main thread.
  void drain();
  // Refuses new tasks, destroys queued ones and fails every pending wait.
  void close();
  bool closed() const;

  // The slot a worker waits on; the main thread fills it, possibly later
  // than the task that started the work (a dialog's answer). Copies share
  // the slot; when the last copy goes unanswered the wait fails.
  template <class T>
  class Completion {
   public:
    void complete(base::Result<T> result) const { holder_->state->set(std::move(result)); }

   private:
    friend class MainQueue;
    struct State;
    struct Holder {
      std::shared_ptr<State> state;
      ~Holder() {
        if (state) state->set(base::err("the main thread dropped the request"));
      }
    };
    explicit Completion(std::shared_ptr<State> state) : holder_(std::make_shared<Holder>()) {
      holder_->state = std::move(state);
    }
    std::shared_ptr<Holder> holder_;
  };

  // From a worker: starts `start` on the main thread and waits for the
  // completion it is given. Fails when the queue is or becomes closed, or
  // when the completion is dropped without an answer.
  template <class T>
  base::Result<T> wait(std::function<void(Completion<T>)> start);

  // From a worker: runs fn on the main thread and waits for its result.
  template <class T>
  base::Result<T> call(std::function<base::Result<T>()> fn) {
    return wait<T>([fn = std::move(fn)](Completion<T> done) { done.complete(fn()); });
  }

  static constexpr const char* kLoopEnded = "the event loop has ended";

 private:
  struct WaitBase {
    virtual ~WaitBase() = default;
    virtual void abandon(const char* why) = 0;
  };
  void add_wait(const std::shared_ptr<WaitBase>& wait);
  void remove_wait(const WaitBase* wait);

  std::function<void()> wake_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::weak_ptr<WaitBase>> waits_;
  bool closed_ = false;
};

template <class T>
struct MainQueue::Completion<T>::State : MainQueue::WaitBase {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<base::Result<T>> result;

  void set(base::Result<T> value) {
    {
      std::lock_guard lock(mutex);
      if (result) return;
      result.emplace(std::move(value));
    }
    cv.notify_all();
  }
  void abandon(const char* why) override { set(base::err(why)); }
};

template <class T>
base::Result<T> MainQueue::wait(std::function<void(Completion<T>)> start) {
  using State = typename Completion<T>::State;
  auto state = std::make_shared<State>();
  add_wait(state);
  // The task owns one copy of the completion: destroyed unrun (the loop
  // ended), it fails the wait instead of leaving the worker blocked.
  bool posted;
  {
    Completion<T> done(state);
    posted = post([start = std::move(start), done]() { start(done); });
  }
  if (!posted) {
    remove_wait(state.get());
    return base::err(kLoopEnded);
  }
  std::unique_lock lock(state->mutex);
  state->cv.wait(lock, [&] { return state->result.has_value(); });
  base::Result<T> out = std::move(*state->result);
  lock.unlock();
  remove_wait(state.get());
  return out;
}

}  // namespace webview::runtime
