#pragma once
// A fixed pool of worker threads with an optionally bounded queue. Tasks are never cancelled;
// a task that throws is a bug in the task, so callers wrap their own error handling.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nuvel {

class WorkerPool {
 public:
  // max_queued == 0 means unbounded.
  WorkerPool(std::size_t threads, std::size_t max_queued = 0, std::string name = "nuvel-worker");
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False when the queue is full (bounded pools) or the pool is stopping; the task was not taken.
  bool try_submit(std::function<void()> task);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;  // guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_
  std::size_t max_queued_;
  std::size_t idle_ = 0;                     // guarded by mutex_
  std::vector<std::thread> threads_;
};

// The async runtime of the command layer: created on first use, lives until the process ends.
WorkerPool& async_runtime();

}  // namespace nuvel
