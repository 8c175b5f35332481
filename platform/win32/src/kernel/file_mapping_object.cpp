/*
 * Turns a view request into an mmap of the object's file. Access is checked first, then alignment
 * and range, and a successful view is entered in the process's view table together with the file.
 */
#include "file_mapping_object.h"

#include <sys/mman.h>

#include "mapped_views.h"
#include "win32/kernel_objects.h"

namespace platform::kernel {
namespace {

constexpr std::uint64_t kAllocationGranularity = 64 * 1024;

}  // namespace

void* FileMappingObject::MapView(DWORD access, std::uint64_t offset, std::size_t bytes) {
  const bool write = (access & FILE_MAP_WRITE) != 0;
  // Write wins over copy, so FILE_MAP_ALL_ACCESS gives a shared view.
  const bool copy = (access & FILE_MAP_COPY) != 0 && !write;
  if ((write && !writable_) || (access & (FILE_MAP_READ | FILE_MAP_WRITE | FILE_MAP_COPY)) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (offset % kAllocationGranularity != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  // Testing the offset first keeps the subtraction from wrapping. With a size of 0x30000 and an
  // offset of 0x10000, up to 0x20000 bytes pass.
  if (offset >= size_ || bytes > size_ - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (bytes == 0) bytes = static_cast<std::size_t>(size_ - offset);
  // Copy views are writable too, but MAP_PRIVATE keeps their changes out of the file, so they need
  // no writable handle.
  const int protection = write || copy ? PROT_READ | PROT_WRITE : PROT_READ;
  void* view = mmap(nullptr, bytes, protection, copy ? MAP_PRIVATE : MAP_SHARED, file_->Descriptor(),
                    static_cast<off_t>(offset));
  if (view == MAP_FAILED) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  mapped_views::Add(view, bytes, write ? PAGE_READWRITE : copy ? PAGE_WRITECOPY : PAGE_READONLY, file_);
  return view;
}

}  // namespace platform::kernel
