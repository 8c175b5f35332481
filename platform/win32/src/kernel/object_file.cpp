#include "object_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <string>
#include <system_error>

#include "win32/base.h"

namespace platform::kernel {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kObjectMode = 0600;  // the same user only

enum class Adoption { kHeld, kRetry, kFailed };

int LockRetryingOnSignal(int fd, int operation) {
  int rc;
  do {
    rc = flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// Whether `path` still names the file open on `fd`.
bool StillNamed(int fd, const fs::path& path) {
  struct stat open_file{};
  struct stat named{};
  if (fstat(fd, &open_file) != 0 || lstat(path.c_str(), &named) != 0) return false;
  return open_file.st_nlink > 0 && open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

// Takes a holder's lock on a file found under the object's name. A file nobody holds is a
// leftover and is removed; a file that lost its name while we waited for the lock was removed
// by its last holder. Either way the caller starts over.
Adoption Adopt(int fd, const fs::path& path) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    if (StillNamed(fd, path)) unlink(path.c_str());
    return Adoption::kRetry;
  }
  if (errno != EWOULDBLOCK) return Adoption::kFailed;
  if (LockRetryingOnSignal(fd, LOCK_SH) != 0) return Adoption::kFailed;
  return StillNamed(fd, path) ? Adoption::kHeld : Adoption::kRetry;
}

// Temporary names hold a '%' followed by letters, which no encoded object name does.
fs::path TemporaryName(const fs::path& path) {
  static std::atomic<std::uint64_t> counter{0};
  static const std::uint64_t salt = std::random_device{}();
  return path.parent_path() / ("%tmp." + std::to_string(getpid()) + "." + std::to_string(salt) + "." +
                               std::to_string(counter.fetch_add(1)));
}

// Builds the object in a locked temporary file and links it to `path`. Returns the descriptor,
// -1 with errno EEXIST when the name is taken, or -1 with another errno on failure.
int CreateAt(const fs::path& path, const ObjectFile::Initializer& initialize) {
  std::error_code ignored;
  fs::create_directories(path.parent_path(), ignored);
  const fs::path temporary = TemporaryName(path);
  const int fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kObjectMode);
  if (fd < 0) return -1;
  bool ok = fchmod(fd, kObjectMode) == 0 && LockRetryingOnSignal(fd, LOCK_SH) == 0 && initialize(fd) &&
            link(temporary.c_str(), path.c_str()) == 0;
  const int saved = errno;
  unlink(temporary.c_str());
  if (!ok) {
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace

std::shared_ptr<ObjectFile> ObjectFile::CreateOrOpen(const fs::path& path, const Initializer& initialize,
                                                     bool& existed) {
  while (true) {
    const int found = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (found >= 0) {
      const Adoption adoption = Adopt(found, path);
      if (adoption == Adoption::kHeld) {
        existed = true;
        return std::shared_ptr<ObjectFile>(new ObjectFile(found, path));
      }
      const int saved = errno;
      close(found);
      errno = saved;
      if (adoption == Adoption::kFailed) return FailFromErrno(nullptr);
      continue;
    }
    if (errno != ENOENT) return FailFromErrno(nullptr);
    const int created = CreateAt(path, initialize);
    if (created >= 0) {
      existed = false;
      return std::shared_ptr<ObjectFile>(new ObjectFile(created, path));
    }
    if (errno != EEXIST) return FailFromErrno(nullptr);
  }
}

std::shared_ptr<ObjectFile> ObjectFile::Open(const fs::path& path) {
  while (true) {
    const int found = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (found < 0) {
      if (errno == ENOENT || errno == ENOTDIR) return Fail(ERROR_FILE_NOT_FOUND, nullptr);
      return FailFromErrno(nullptr);
    }
    const Adoption adoption = Adopt(found, path);
    if (adoption == Adoption::kHeld) return std::shared_ptr<ObjectFile>(new ObjectFile(found, path));
    const int saved = errno;
    close(found);
    errno = saved;
    if (adoption == Adoption::kFailed) return FailFromErrno(nullptr);
  }
}

std::shared_ptr<ObjectFile> ObjectFile::CreateUnnamed(const Initializer& initialize) {
  const int fd = memfd_create("kernel-object", MFD_CLOEXEC);
  if (fd < 0) return FailFromErrno(nullptr);
  if (!initialize(fd)) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return FailFromErrno(nullptr);
  }
  return std::shared_ptr<ObjectFile>(new ObjectFile(fd, {}));
}

ObjectFile::~ObjectFile() {
  // Converting to an exclusive lock succeeds only when no other holder is left. The conversion
  // drops our shared lock even when it fails, which is fine: the descriptor closes next.
  if (!path_.empty() && flock(fd_, LOCK_EX | LOCK_NB) == 0 && StillNamed(fd_, path_)) unlink(path_.c_str());
  close(fd_);
}

std::uint64_t ObjectFile::Size() const {
  struct stat info{};
  return fstat(fd_, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

}  // namespace platform::kernel
