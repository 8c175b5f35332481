// A handle on a file mapping of the paging file: the object's file holds exactly its bytes, and
// views are shared mmaps of that file, so every process works on the same memory. A view keeps
// the object alive after its handle is closed, as on Windows. One object per handle; any thread.
#pragma once

#include <cstdint>
#include <memory>

#include "object_file.h"
#include "win32/base.h"

namespace platform::kernel {

class FileMappingObject final : public HandleObject {
 public:
  FileMappingObject(std::shared_ptr<ObjectFile> file, bool writable)
      : file_(std::move(file)), size_(file_->Size()), writable_(writable) {}

  // Maps `bytes` (0: up to the end) from `offset` with FILE_MAP_* `access`; null with the last
  // error set on failure.
  void* MapView(DWORD access, std::uint64_t offset, std::size_t bytes);

 private:
  std::shared_ptr<ObjectFile> file_;
  std::uint64_t size_;
  bool writable_;
};

}  // namespace platform::kernel
