// Tells the kinds of kernel object apart by their files. A mutex or semaphore file is exactly one
// page that starts with a SyncHeader; any other file is a mapping's bytes (a mapping carries no
// header, so outside readers see exactly its layout). Pure functions on a descriptor.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::kernel {

enum class ObjectKind : std::uint32_t { kMapping = 0, kMutex = 1, kSemaphore = 2 };

inline constexpr std::size_t kSyncFileSize = 4096;

struct SyncHeader {
  char magic[8];
  ObjectKind kind;
  std::uint32_t version;
};

// Writes the header of a new mutex or semaphore at the start of its mapped page.
void WriteSyncHeader(void* page, ObjectKind kind);

// The kind of object whose file is open on `fd`.
ObjectKind ReadObjectKind(int fd);

}  // namespace platform::kernel
