/*
 * Provides zero or more bytes in two ways: as anonymous mappings owned by a PageBuffer, and
 * through a malloc-based allocator for liblzma. Requests of 2 MiB or more are advised to use huge
 * pages in both, and failure shows as a null pointer.
 */
#include "page_buffer.h"

#include <sys/mman.h>

#include <cstdlib>

namespace sevenzip {
namespace {

constexpr std::size_t kHugePage = 2 << 20;

void* AllocateWindow(void*, std::size_t count, std::size_t size) {
  // Dividing first catches a product that would wrap; size 0 is let through to avoid dividing by
  // zero.
  if (size != 0 && count > static_cast<std::size_t>(-1) / size) return nullptr;
  const std::size_t bytes = count * size;
  if (bytes < kHugePage) return std::malloc(bytes);
  // Rounds up to whole huge pages for aligned_alloc: 3 MiB becomes 4 MiB. Near the top of size_t
  // the sum wraps, which the next check sees.
  const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  if (rounded < bytes) return nullptr;
  void* const window = std::aligned_alloc(kHugePage, rounded);
  if (window) madvise(window, rounded, MADV_HUGEPAGE);
  return window;
}

void FreeWindow(void*, void* window) { std::free(window); }

constexpr lzma_allocator kWindowAllocator{AllocateWindow, FreeWindow, nullptr};

}  // namespace

PageBuffer::PageBuffer(std::size_t size) {
  // mmap refuses a length of 0, so an empty request maps one byte.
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

const lzma_allocator* WindowAllocator() { return &kWindowAllocator; }

}  // namespace sevenzip
