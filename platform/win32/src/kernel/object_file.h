// The file that stands for one kernel object, held open by one handle (or view). Every holder
// keeps a shared flock on the file: a file nobody locks is a leftover of processes that ended
// without closing (they drop their locks by dying) and counts as no object at all. A new object
// is built complete in a temporary file that is locked first and then linked to its name, so
// nobody sees it half-built and it is held from the moment it appears. The last holder to let go
// removes the name. Unnamed objects are anonymous memory files without a name or lock.
// Owned through shared_ptr by handles and views; any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace platform::kernel {

class ObjectFile final {
 public:
  // Fills a fresh object's file (size, initial state); false with errno set on failure.
  using Initializer = std::function<bool(int fd)>;

  // Opens the object at `path`, or creates it with `initialize` when nobody holds one there.
  // `existed` tells which. Null with the last error set on failure.
  static std::shared_ptr<ObjectFile> CreateOrOpen(const std::filesystem::path& path, const Initializer& initialize,
                                                  bool& existed);
  // Opens the object at `path`; null with ERROR_FILE_NOT_FOUND when nobody holds one there.
  static std::shared_ptr<ObjectFile> Open(const std::filesystem::path& path);
  // A new object without a name.
  static std::shared_ptr<ObjectFile> CreateUnnamed(const Initializer& initialize);

  ObjectFile(const ObjectFile&) = delete;
  ObjectFile& operator=(const ObjectFile&) = delete;
  ~ObjectFile();

  int Descriptor() const { return fd_; }
  // Current size of the file in bytes.
  std::uint64_t Size() const;

 private:
  ObjectFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

  int fd_;
  std::filesystem::path path_;  // empty for an unnamed object
};

}  // namespace platform::kernel
