#include "page_buffer.h"

#include <sys/mman.h>

namespace sevenzip {
namespace {

constexpr std::size_t kHugePage = 2 << 20;

}  // namespace

PageBuffer::PageBuffer(std::size_t size) {
  void* const pages = mmap(nullptr, size ? size : 1, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return;
  data_ = static_cast<char*>(pages);
  capacity_ = size ? size : 1;
  // Large buffers in huge pages where the system allows: a fault per 2 MiB, not per 4 KiB.
  if (capacity_ >= kHugePage) madvise(pages, capacity_, MADV_HUGEPAGE);
}

PageBuffer::~PageBuffer() {
  if (data_) munmap(data_, capacity_);
}

}  // namespace sevenzip
