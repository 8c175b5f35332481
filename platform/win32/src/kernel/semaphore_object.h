// A handle on a semaphore: a count and its maximum in the object's state page. Waiters spin a few
// microseconds, then sleep on the count word with shared (not process-private) futex operations,
// so posts from any process wake them. One object per handle, registered in the handle table;
// any thread.
#pragma once

#include <memory>

#include "object_file.h"
#include "shared_page.h"
#include "win32/base.h"

namespace platform::kernel {

class SemaphoreObject final : public WaitableObject {
 public:
  // Lays out a new semaphore in the file open on `fd`. False with errno set on failure.
  static bool Initialize(int fd, LONG initial_count, LONG maximum_count);

  SemaphoreObject(std::shared_ptr<ObjectFile> file, std::shared_ptr<SharedPage> page)
      : file_(std::move(file)), page_(std::move(page)) {}

  DWORD Wait(DWORD milliseconds) override;
  // Adds `count`; false with ERROR_TOO_MANY_POSTS (count unchanged) when that passes the maximum.
  bool Release(LONG count, LONG* previous_count);

 private:
  std::shared_ptr<ObjectFile> file_;
  std::shared_ptr<SharedPage> page_;
};

}  // namespace platform::kernel
