// A kernel handle closed when its owner goes. Move-only; one thread at a time.
#pragma once

#include <windows.h>

#include <utility>

namespace ipc {

// Holds one kernel handle and closes it on destruction, on reset or when another is moved in; a
// move leaves the source null, so each handle is closed once.
class owned_handle final {
 public:
  owned_handle() = default;
  explicit owned_handle(HANDLE value) : value_(value) {}
  ~owned_handle() { reset(); }
  owned_handle(owned_handle&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  owned_handle& operator=(owned_handle&& other) noexcept {
    // Without this test a self-move would close the handle it is meant to keep.
    if (this != &other) {
      reset();
      value_ = std::exchange(other.value_, nullptr);
    }
    return *this;
  }
  owned_handle(const owned_handle&) = delete;
  owned_handle& operator=(const owned_handle&) = delete;

  HANDLE get() const { return value_; }
  // Only null counts as empty; INVALID_HANDLE_VALUE would test as true.
  explicit operator bool() const { return value_ != nullptr; }
  void reset(HANDLE value = nullptr) {
    if (value_) CloseHandle(value_);
    value_ = value;
  }

 private:
  HANDLE value_ = nullptr;
};

}  // namespace ipc
