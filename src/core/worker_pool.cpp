#include "core/worker_pool.hpp"

#include <pthread.h>

#include <algorithm>

namespace nuvel {

WorkerPool::WorkerPool(std::size_t threads, std::size_t max_queued, std::string name) : max_queued_(max_queued) {
  threads = std::max<std::size_t>(1, threads);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this] { work(); });
    pthread_setname_np(threads_.back().native_handle(), name.substr(0, 15).c_str());
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
}

bool WorkerPool::try_submit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    // A bounded pool takes a task only when a worker is free to start it or the queue has room.
    if (max_queued_ && queue_.size() >= idle_ + max_queued_) return false;
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
  return true;
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;  // stopping
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

WorkerPool& async_runtime() {
  // Never destroyed: tasks still running at exit end with the process.
  static WorkerPool* POOL = new WorkerPool(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 4, 16), 0,
                                           "nuvel-async");
  return *POOL;
}

}  // namespace nuvel
