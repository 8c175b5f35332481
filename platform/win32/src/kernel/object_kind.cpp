/*
 * Stamps a mutex or semaphore page with its header and reads the kind back from a file, where one
 * that fails a test counts as a mapping.
 */
#include "object_kind.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace platform::kernel {
namespace {

constexpr char kMagic[8] = {'C', 'V', 'K', 'O', 'B', 'J', '\0', '\0'};
constexpr std::uint32_t kVersion = 1;

}  // namespace

void WriteSyncHeader(void* page, ObjectKind kind) {
  SyncHeader header{};
  std::memcpy(header.magic, kMagic, sizeof kMagic);
  header.kind = kind;
  header.version = kVersion;
  std::memcpy(page, &header, sizeof header);
}

ObjectKind ReadObjectKind(int fd) {
  struct stat info{};
  // The size is tested first: a 100-byte mapping is settled here, while one of exactly 4096 bytes
  // is told apart by the header tests below.
  if (fstat(fd, &info) != 0 || static_cast<std::size_t>(info.st_size) != kSyncFileSize) return ObjectKind::kMapping;
  SyncHeader header{};
  if (pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return ObjectKind::kMapping;
  if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 || header.version != kVersion) return ObjectKind::kMapping;
  if (header.kind != ObjectKind::kMutex && header.kind != ObjectKind::kSemaphore) return ObjectKind::kMapping;
  return header.kind;
}

}  // namespace platform::kernel
