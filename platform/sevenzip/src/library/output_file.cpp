/*
 * Holds one descriptor and the offset behind the last chunk, moving from Create through ascending
 * Writes to Finish. An fd_ of -1 means nothing is open, so the destructor's Abandon leaves a
 * finished file in place.
 */
#include "output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "status.h"

namespace sevenzip {

bool OutputFile::Create(SevenZipStatus& status) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  const int folder = file_.folder->fd();
  const char* name = file_.name.c_str();
  fd_ = openat(folder, name, kFlags, file_.mode);
  // O_EXCL fails on any existing name, even a link. unlinkat removes that name, not a link's
  // target, and with flags 0 refuses a folder, so creation then fails.
  if (fd_ < 0 && errno == EEXIST && unlinkat(folder, name, 0) == 0) fd_ = openat(folder, name, kFlags, file_.mode);
  if (fd_ < 0) return Fail(status, kSevenZipWriteFailed, "cannot create \"" + file_.shown + "\"", errno);
  return true;
}

bool OutputFile::Write(std::int64_t offset, const void* data, std::size_t size, SevenZipStatus& status) {
  if (offset < position_) return Fail(status, kSevenZipDataError, "\"" + file_.shown + "\": data out of order");
  // After 100 bytes, a chunk at 4096 seeks there; one at 50 was refused above.
  if (offset > position_ && lseek(fd_, offset, SEEK_SET) < 0)
    return Fail(status, kSevenZipWriteFailed, "cannot seek in \"" + file_.shown + "\"", errno);
  const char* bytes = static_cast<const char*>(data);
  std::size_t left = size;
  while (left > 0) {
    const ssize_t written = write(fd_, bytes, left);
    if (written < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as a full disk, or the loop might never end.
    if (written <= 0)
      return Fail(status, kSevenZipWriteFailed, "cannot write \"" + file_.shown + "\"", written < 0 ? errno : ENOSPC);
    bytes += written;
    left -= static_cast<std::size_t>(written);
  }
  position_ = offset + static_cast<std::int64_t>(size);
  return true;
}

bool OutputFile::Finish(std::int64_t size, SevenZipStatus& status) {
  if (size > position_ && ftruncate(fd_, size) != 0)
    return Fail(status, kSevenZipWriteFailed, "cannot extend \"" + file_.shown + "\"", errno);
  const int fd = fd_;
  // Cleared before close, so Abandon cannot close a reused descriptor number; a failed close must
  // therefore unlink here itself.
  fd_ = -1;
  if (close(fd) != 0) {
    unlinkat(file_.folder->fd(), file_.name.c_str(), 0);
    return Fail(status, kSevenZipWriteFailed, "cannot close \"" + file_.shown + "\"", errno);
  }
  return true;
}

void OutputFile::Abandon() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
  unlinkat(file_.folder->fd(), file_.name.c_str(), 0);
}

}  // namespace sevenzip
