#pragma once
// A value behind a mutex that remembers a fault: when a holder leaves through an exception (a bug,
// never an answered error), the state is marked poisoned for the rest of the process.
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "core/result.hpp"

namespace nuvel {

inline constexpr const char* POISONED_TEXT = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Guarded* g) : g_(g), lock_(g->mutex_), exceptions_(std::uncaught_exceptions()) {}
    Lock(Lock&&) = default;
    ~Lock() {
      if (g_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) g_->poisoned_ = true;
    }
    T& operator*() { return g_->value_; }
    T* operator->() { return &g_->value_; }
    // Marks the state poisoned explicitly (a fault detected without an exception in flight).
    void poison() { g_->poisoned_ = true; }

   private:
    Guarded* g_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  // The lock, or the poisoned error.
  Result<Lock> lock() {
    Lock l(this);
    if (poisoned_) return error(POISONED_TEXT);
    return Result<Lock>(std::move(l));
  }
  // The lock even when poisoned, for states whose owners skip work instead of failing.
  Lock lock_ignoring_poison() { return Lock(this); }
  bool poisoned() const { return poisoned_; }

 private:
  std::mutex mutex_;
  T value_{};
  bool poisoned_ = false;  // guarded by mutex_
};

}  // namespace nuvel
