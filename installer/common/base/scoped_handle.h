// ScopedHandle: owns one kernel handle (file, device, process) and closes it when it goes out
// of scope, so every return path releases it. Null and INVALID_HANDLE_VALUE both mean "none".
// Used by one thread at a time.
#pragma once

#include <windows.h>

class ScopedHandle final {
 public:
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ~ScopedHandle() {
    if (valid()) CloseHandle(handle_);
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};
