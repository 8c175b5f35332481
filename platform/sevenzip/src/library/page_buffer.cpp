#include "page_buffer.h"

#include <sys/mman.h>

namespace sevenzip {

PageBuffer::PageBuffer(std::size_t size) {
  void* const pages = mmap(nullptr, size ? size : 1, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return;
  data_ = static_cast<char*>(pages);
  capacity_ = size ? size : 1;
}

PageBuffer::~PageBuffer() {
  if (data_) munmap(data_, capacity_);
}

}  // namespace sevenzip
