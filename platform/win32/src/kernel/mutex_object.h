// A handle on a mutex: a process-shared, robust, recursive pthread mutex in the object's state
// page. Ownership belongs to the locking thread, as on Windows; a thread or process that ends
// while owning it leaves it abandoned, and the next wait gets WAIT_ABANDONED and owns it.
// One object per handle, registered in the handle table; any thread.
#pragma once

#include <memory>

#include "object_file.h"
#include "shared_page.h"
#include "win32/base.h"

namespace platform::kernel {

class MutexObject final : public WaitableObject {
 public:
  // Lays out a new mutex in the file open on `fd`, owned by the calling thread when
  // `initial_owner`; `page` receives its mapping. False with errno set on failure.
  static bool Initialize(int fd, bool initial_owner, std::shared_ptr<SharedPage>& page);

  MutexObject(std::shared_ptr<ObjectFile> file, std::shared_ptr<SharedPage> page)
      : file_(std::move(file)), page_(std::move(page)) {}

  DWORD Wait(DWORD milliseconds) override;
  // False with ERROR_NOT_OWNER when the calling thread does not own the mutex.
  bool Release();

 private:
  std::shared_ptr<ObjectFile> file_;
  std::shared_ptr<SharedPage> page_;
};

}  // namespace platform::kernel
