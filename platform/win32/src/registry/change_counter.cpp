/*
 * Maps the first eight bytes of the counter file as one shared word, which Load reads and Bump
 * raises atomically. A failure to open, grow or map the file leaves word_ null; Load then counts
 * privately and Bump does nothing.
 */
#include "change_counter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::registry {

ChangeCounter::ChangeCounter(const std::filesystem::path& registry_file) {
  const std::filesystem::path file = registry_file.string() + "-changes";
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  struct stat info {};
  // A shorter file grows with zeros; two processes doing it at once both write the same size.
  if (fstat(fd, &info) == 0 && (info.st_size >= 8 || ftruncate(fd, 8) == 0)) {
    void* mapped = mmap(nullptr, 8, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped != MAP_FAILED) word_ = static_cast<std::uint64_t*>(mapped);
  }
  // The mapping outlives the descriptor, so closing it here is right whether or not mmap
  // succeeded.
  close(fd);
}

ChangeCounter::~ChangeCounter() {
  if (word_) munmap(word_, 8);
}

std::uint64_t ChangeCounter::Load() {
  if (!word_) return ++unmapped_;
  return __atomic_load_n(word_, __ATOMIC_ACQUIRE);
}

void ChangeCounter::Bump() {
  if (word_) __atomic_fetch_add(word_, 1, __ATOMIC_ACQ_REL);
}

}  // namespace platform::registry
