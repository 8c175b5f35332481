// A value behind its own mutex, for process-wide state that one thread writes while others read
// (texts, lists, records). Readers get a copy; writers replace the value or change it in place
// under the lock. Any thread.
#pragma once

#include <mutex>
#include <utility>

template <typename T>
class Guarded final {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  T Get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  void Set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

  // Runs `change(T&)` under the lock and returns what it returns.
  template <typename Change>
  decltype(auto) Update(Change&& change) {
    std::lock_guard lock(mutex_);
    return std::forward<Change>(change)(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};
