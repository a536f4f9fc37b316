/*
 * Implements the three queues of the run time. WorkerPool starts a fixed number of detached
 * threads that take jobs from one shared queue. BlockingPool starts threads on demand up to a
 * limit, and each one ends after keep_alive with no work. MainQueue collects tasks for the main
 * thread, calls wake on each post and runs the tasks in drain. Threads hold a shared_ptr to the
 * queue state, so a pool object can be destroyed while its threads still run; stop and close
 * destroy the queued jobs outside the lock.
 */
#include "platform/webview/runtime.h"

#include <algorithm>

namespace webview::runtime {

namespace {

// What a pool shares with its threads, which may outlive it.
struct JobQueue {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  bool stopped = false;

  // Refuses new jobs and destroys the queued ones.
  void stop() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex);
      stopped = true;
      // The swap takes the jobs out under the lock, so their destructors run only after the lock
      // is released.
      dropped.swap(jobs);
    }
    cv.notify_all();
    // Destroyed here, outside the lock: their captures may post again.
    dropped.clear();
  }
};

}  // namespace

// ------------------------------------------------------------ WorkerPool
struct WorkerPool::Shared : JobQueue {};

WorkerPool::WorkerPool(size_t threads) : shared_(std::make_shared<Shared>()) {
  // A request for zero threads still gets one, so posted jobs always have a worker.
  threads = std::max<size_t>(threads, 1);
  for (size_t i = 0; i < threads; ++i) {
    std::thread([shared = shared_] {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(shared->mutex);
          shared->cv.wait(lock, [&] { return shared->stopped || !shared->jobs.empty(); });
          // stop has already emptied the queue, so a woken thread exits without taking more work.
          // A job that is still running finishes first.
          if (shared->stopped) return;
          job = std::move(shared->jobs.front());
          shared->jobs.pop_front();
        }
        job();
      }
    }).detach();
  }
}

WorkerPool::~WorkerPool() { shutdown(); }

bool WorkerPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopped) return false;
    shared_->jobs.push_back(std::move(job));
  }
  shared_->cv.notify_one();
  return true;
}

void WorkerPool::shutdown() { shared_->stop(); }

// ---------------------------------------------------------- BlockingPool
struct BlockingPool::Shared : JobQueue {
  size_t threads = 0;
  size_t idle = 0;
  size_t max_threads = 0;
  std::chrono::milliseconds keep_alive{0};
};

void BlockingPool::work(std::shared_ptr<Shared> shared) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    // idle counts the threads parked in wait_for. post compares it with the queue length to decide
    // whether to start a thread.
    ++shared->idle;
    bool woke = shared->cv.wait_for(lock, shared->keep_alive,
                                    [&] { return shared->stopped || !shared->jobs.empty(); });
    --shared->idle;
    // wait_for returns false only when keep_alive passed with no job and no stop. The idle thread
    // then ends itself and lowers the thread count under the lock.
    if (shared->stopped || !woke) {
      --shared->threads;
      return;
    }
    auto job = std::move(shared->jobs.front());
    shared->jobs.pop_front();
    lock.unlock();
    job();
    // The job's captures are destroyed before the lock is taken again, so a capture whose
    // destructor posts cannot deadlock on the mutex.
    job = nullptr;
    lock.lock();
  }
}

BlockingPool::BlockingPool(size_t max_threads, std::chrono::milliseconds keep_alive)
    : shared_(std::make_shared<Shared>()) {
  shared_->max_threads = std::max<size_t>(max_threads, 1);
  shared_->keep_alive = keep_alive;
}

BlockingPool::~BlockingPool() { shutdown(); }

bool BlockingPool::post(std::function<void()> job) {
  bool start_thread = false;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopped) return false;
    shared_->jobs.push_back(std::move(job));
    // Every queued job beyond the idle threads wants a thread of its own.
    if (shared_->jobs.size() > shared_->idle && shared_->threads < shared_->max_threads) {
      // The count is raised under the lock before the thread exists, so concurrent posts cannot
      // together go past max_threads.
      ++shared_->threads;
      start_thread = true;
    }
  }
  if (start_thread) {
    std::thread(&BlockingPool::work, shared_).detach();
  } else {
    shared_->cv.notify_one();
  }
  return true;
}

void BlockingPool::shutdown() { shared_->stop(); }

size_t BlockingPool::threads() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->threads;
}

// ------------------------------------------------------------- MainQueue
MainQueue::MainQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

bool MainQueue::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    tasks_.push_back(std::move(task));
  }
  if (wake_) wake_();
  return true;
}

void MainQueue::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(tasks_);
  }
  while (!batch.empty()) {
    auto task = std::move(batch.front());
    batch.pop_front();
    {
      std::lock_guard lock(mutex_);
      // A task in this batch may call close. The check before each task stops the rest of the
      // batch as well.
      if (closed_) return;  // the rest is destroyed with `batch`
    }
    task();
  }
}

void MainQueue::close() {
  std::deque<std::function<void()>> dropped;
  std::vector<std::shared_ptr<WaitBase>> waits;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(tasks_);
    for (auto& weak : waits_)
      if (auto wait = weak.lock()) waits.push_back(std::move(wait));
    waits_.clear();
  }
  // Waits learn why first; the tasks' own destructors would only say that
  // they were dropped.
  for (auto& wait : waits) wait->abandon(kLoopEnded);
  dropped.clear();
}

bool MainQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void MainQueue::add_wait(const std::shared_ptr<WaitBase>& wait) {
  std::lock_guard lock(mutex_);
  if (closed_) {
    // Filled at once; wait() sees the failure as soon as it looks.
    wait->abandon(kLoopEnded);
    return;
  }
  std::erase_if(waits_, [](const std::weak_ptr<WaitBase>& w) { return w.expired(); });
  waits_.push_back(wait);
}

void MainQueue::remove_wait(const WaitBase* wait) {
  std::lock_guard lock(mutex_);
  std::erase_if(waits_, [&](const std::weak_ptr<WaitBase>& w) {
    auto locked = w.lock();
    return !locked || locked.get() == wait;
  });
}

}  // namespace webview::runtime
