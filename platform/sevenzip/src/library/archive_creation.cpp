#include "archive_creation.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

#include "status.h"

namespace sevenzip {
namespace {

constexpr std::size_t kReadBlock = 1 << 20;

struct WriteFree {
  void operator()(archive* writer) const { archive_write_free(writer); }
};
struct EntryFree {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

class ScopedFd final {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string ErrorText(archive* writer) {
  const char* text = archive_error_string(writer);
  return text ? text : "unknown error";
}

bool AddFile(archive* writer, const char* file, const char* name, char* buffer, SevenZipStatus& status) {
  const ScopedFd in(open(file, O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (in.get() < 0 || fstat(in.get(), &info) != 0)
    return Fail(status, kSevenZipReadFailed, std::string("cannot open \"") + name + "\"", errno);
  if (!S_ISREG(info.st_mode)) return Fail(status, kSevenZipUnsupported, std::string("\"") + name + "\" is not a file");

  std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
  archive_entry_set_pathname_utf8(entry.get(), name);
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), info.st_mode & 0755);
  archive_entry_set_size(entry.get(), info.st_size);
  archive_entry_set_mtime(entry.get(), info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
  if (archive_write_header(writer, entry.get()) != ARCHIVE_OK)
    return Fail(status, kSevenZipWriteFailed, std::string("\"") + name + "\": " + ErrorText(writer));

  off_t left = info.st_size;  // exactly the size the header promised, even if the file grows
  while (left > 0) {
    const ssize_t got = read(in.get(), buffer, static_cast<std::size_t>(std::min<off_t>(left, kReadBlock)));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Fail(status, kSevenZipReadFailed, std::string("cannot read \"") + name + "\"", errno);
    if (got == 0) return Fail(status, kSevenZipReadFailed, std::string("\"") + name + "\" shrank while being packed");
    if (archive_write_data(writer, buffer, static_cast<std::size_t>(got)) != got)
      return Fail(status, kSevenZipWriteFailed, std::string("\"") + name + "\": " + ErrorText(writer));
    left -= got;
  }
  return true;
}

bool WriteArchive(int fd, const char* const* files, const char* const* names, std::size_t count, int level,
                  SevenZipStatus& status) {
  std::unique_ptr<archive, WriteFree> writer(archive_write_new());
  if (!writer) return Fail(status, kSevenZipUnsupported, "out of memory");
  const std::string level_text = std::to_string(level < 0 ? 0 : level > 9 ? 9 : level);
  if (archive_write_set_format_7zip(writer.get()) != ARCHIVE_OK ||
      archive_write_set_format_option(writer.get(), "7zip", "compression", "lzma2") != ARCHIVE_OK ||
      archive_write_set_format_option(writer.get(), "7zip", "compression-level", level_text.c_str()) != ARCHIVE_OK ||
      archive_write_open_fd(writer.get(), fd) != ARCHIVE_OK)
    return Fail(status, kSevenZipUnsupported, ErrorText(writer.get()));
  const std::unique_ptr<char[]> buffer(new char[kReadBlock]);
  for (std::size_t i = 0; i < count; ++i)
    if (!AddFile(writer.get(), files[i], names[i], buffer.get(), status)) return false;
  if (archive_write_close(writer.get()) != ARCHIVE_OK)
    return Fail(status, kSevenZipWriteFailed, ErrorText(writer.get()), std::max(0, archive_errno(writer.get())));
  return true;
}

}  // namespace

bool CreateArchive(const char* const* files, const char* const* names, std::size_t count, const char* archive_path,
                   int level, SevenZipStatus& status) {
  std::string temp = std::string(archive_path) + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Fail(status, kSevenZipWriteFailed, "cannot create the archive", errno);
  bool written = WriteArchive(fd, files, names, count, level, status);
  if (written && fsync(fd) != 0) written = Fail(status, kSevenZipWriteFailed, "cannot write the archive", errno);
  close(fd);
  if (written && (fchmodat(AT_FDCWD, temp.c_str(), 0644, 0) != 0 || rename(temp.c_str(), archive_path) != 0))
    written = Fail(status, kSevenZipWriteFailed, "cannot put the archive in place", errno);
  if (!written) unlink(temp.c_str());
  return written;
}

}  // namespace sevenzip
