// An open file or folder: the object behind a CreateFileW handle. Owns the host descriptor and
// closes it on destruction (deleting the file first when it was opened with
// FILE_FLAG_DELETE_ON_CLOSE). The descriptor's file position is the handle's file pointer, so
// calls on one handle from several threads behave as they do on Windows' synchronous handles.
#pragma once

#include <unistd.h>

#include <filesystem>

#include "win32/base.h"

namespace platform::files {

class FileHandle final : public HostDescriptorObject {
 public:
  FileHandle(int fd, std::filesystem::path path, bool can_read, bool can_write, bool directory, bool delete_on_close)
      : fd_(fd), path_(std::move(path)), can_read_(can_read), can_write_(can_write), directory_(directory),
        delete_on_close_(delete_on_close) {}
  ~FileHandle() override {
    if (delete_on_close_) {
      std::error_code ec;
      std::filesystem::remove(path_, ec);
    }
    ::close(fd_);
  }

  int Fd() const { return fd_; }
  int HostDescriptor() const override { return fd_; }
  bool CanRead() const { return can_read_; }
  bool CanWrite() const { return can_write_; }
  bool IsDirectory() const { return directory_; }

 private:
  int fd_;
  std::filesystem::path path_;
  bool can_read_;
  bool can_write_;
  bool directory_;
  bool delete_on_close_;
};

}  // namespace platform::files
