// Memory for one decoded unit, mapped straight from the system rather than taken from the heap:
// buffers of a megabyte and more, freed and taken again by many threads, would otherwise stay
// resident in the threads' heaps as holes. Given back whole when it goes. Movable, one owner.
#pragma once

#include <lzma.h>

#include <cstddef>
#include <utility>

namespace sevenzip {

class PageBuffer final {
 public:
  PageBuffer() = default;
  // `size` bytes (at least one), or an empty buffer when the system has none.
  explicit PageBuffer(std::size_t size);
  ~PageBuffer();
  PageBuffer(PageBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}
  PageBuffer& operator=(PageBuffer&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }

  char* get() const { return data_; }
  std::size_t capacity() const { return capacity_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  char* data_ = nullptr;
  std::size_t capacity_ = 0;
};

// For liblzma's decoders: their windows in huge pages where the system allows, as a fresh window
// of 4 KiB pages costs a fault for each, which a block decoder pays before its first byte is out.
const lzma_allocator* WindowAllocator();
// A stream that takes its memory from WindowAllocator.
inline lzma_stream WindowStream() {
  lzma_stream stream = LZMA_STREAM_INIT;
  stream.allocator = WindowAllocator();
  return stream;
}

}  // namespace sevenzip
