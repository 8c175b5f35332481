// An open folder descriptor shared by the reading thread's folder cache and the files queued
// for writing in that folder; closed when the last holder lets go. Immutable; any thread.
#pragma once

#include <unistd.h>

#include <memory>

namespace sevenzip {

class FolderHandle final {
 public:
  explicit FolderHandle(int fd) : fd_(fd) {}
  ~FolderHandle() { close(fd_); }
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;

  int fd() const { return fd_; }

 private:
  int fd_;
};

using SharedFolder = std::shared_ptr<const FolderHandle>;

}  // namespace sevenzip
