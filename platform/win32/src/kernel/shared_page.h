// The state page of a mutex or semaphore, mapped once per process however many handles name the
// object: a robust mutex must keep one address for the kernel's list of held robust mutexes.
// A page stays mapped while any handle uses it and, through Pin, while a thread of this process
// owns the mutex in it (even after its handles are closed), because the thread's robust list
// still points into it. Owned through shared_ptr; any thread.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>

namespace platform::kernel {

class SharedPage final : public std::enable_shared_from_this<SharedPage> {
 public:
  // The process's mapping of the page of the file open on `fd`; null with the last error set.
  static std::shared_ptr<SharedPage> Map(int fd);

  SharedPage(const SharedPage&) = delete;
  SharedPage& operator=(const SharedPage&) = delete;
  ~SharedPage();

  void* Address() const { return address_; }

  // Keeps the page mapped until the matching Unpin.
  void Pin();
  void Unpin();

 private:
  SharedPage(void* address, dev_t device, ino_t inode) : address_(address), device_(device), inode_(inode) {}

  void* address_;
  dev_t device_;
  ino_t inode_;
  std::mutex pin_mutex_;
  unsigned pins_ = 0;
  std::shared_ptr<SharedPage> pinned_self_;
};

}  // namespace platform::kernel
