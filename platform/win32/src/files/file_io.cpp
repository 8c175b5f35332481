// CreateFileW and the calls on an open file handle.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "drive_model.h"
#include "file_handle.h"
#include "host_paths.h"
#include "win32/files.h"

namespace {

using platform::files::FileHandle;

constexpr DWORD kReadRights = GENERIC_READ | GENERIC_ALL | FILE_READ_DATA;
// The append right alone counts as write access here; CreateFileW tells it apart later when it
// picks the open flags.
constexpr DWORD kWriteRights = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA;

using platform::Fail;
using platform::FailFromErrno;

// The file object behind a handle; devices and other objects answer ERROR_INVALID_FUNCTION.
std::shared_ptr<FileHandle> FileOf(HANDLE handle) {
  auto object = platform::LookupHandle(handle);
  if (!object) return nullptr;
  auto file = std::dynamic_pointer_cast<FileHandle>(object);
  // The cast to DeviceObject only chooses the error: a volume or disk is a valid handle of the
  // wrong kind, while other objects are reported as invalid handles.
  if (!file) SetLastError(std::dynamic_pointer_cast<platform::drive_model::DeviceObject>(object) ? ERROR_INVALID_FUNCTION
                                                                                                 : ERROR_INVALID_HANDLE);
  return file;
}

// Moves the file pointer to an OVERLAPPED's offset (synchronous handles transfer there).
bool SeekToOverlapped(int fd, const OVERLAPPED* overlapped) {
  // Without an OVERLAPPED the transfer simply continues at the current file pointer.
  if (!overlapped) return true;
  // The two 32-bit halves form one offset: OffsetHigh 1 with Offset 0x10 gives 0x100000010. The
  // high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  const off_t offset = static_cast<off_t>((static_cast<std::uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset);
  return lseek(fd, offset, SEEK_SET) >= 0;
}

// The file a read (or `write`) goes to, at `overlapped`'s offset when given; null, with the last
// error set, for a folder, a handle without that access or a failed seek.
std::shared_ptr<FileHandle> TransferTarget(HANDLE file, bool write, const OVERLAPPED* overlapped) {
  auto handle = FileOf(file);
  if (!handle) return nullptr;
  if (handle->IsDirectory()) return Fail(ERROR_INVALID_FUNCTION, nullptr);
  if (!(write ? handle->CanWrite() : handle->CanRead())) return Fail(ERROR_ACCESS_DENIED, nullptr);
  // The seek comes last, so a call refused for its kind or its access does not move the file
  // pointer.
  if (!SeekToOverlapped(handle->Fd(), overlapped)) return FailFromErrno(nullptr);
  return handle;
}

}  // namespace

// Tries the name as a device first, then as a host file. For files, the checks on the existing
// entry come before open(), because they give Windows errors that the host's open() would not
// report by itself.
HANDLE CreateFileW(LPCWSTR file_name, DWORD desired_access, DWORD share_mode, LPSECURITY_ATTRIBUTES security,
                   DWORD creation_disposition, DWORD flags_and_attributes, HANDLE template_file) {
  bool device = false;
  if (file_name) {
    HANDLE handle = platform::drive_model::OpenDevice(file_name, desired_access, device);
    // Once the path is known to be a device, its result is final, even a failed one; it must not
    // be retried as a file name.
    if (device) return handle;
  }
  DWORD error = ERROR_SUCCESS;
  const auto host = platform::files::Resolve(file_name, error);
  if (!host) return Fail(error, INVALID_HANDLE_VALUE);

  const bool can_read = desired_access & kReadRights;
  const bool can_write = desired_access & kWriteRights;
  // The dispositions are consecutive, from CREATE_NEW to TRUNCATE_EXISTING, so a range test covers
  // them. Truncating an existing file also needs write access.
  if (creation_disposition < CREATE_NEW || creation_disposition > TRUNCATE_EXISTING ||
      (creation_disposition == TRUNCATE_EXISTING && !can_write))
    return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);

  const bool no_follow = flags_and_attributes & FILE_FLAG_OPEN_REPARSE_POINT;
  struct stat info {};
  // With no_follow the link itself is examined. Otherwise its target is, and a link whose target
  // is missing counts as not existing.
  const bool exists = (no_follow ? lstat(host->c_str(), &info) : stat(host->c_str(), &info)) == 0;
  // Only the lstat branch can report a link, so this applies only to callers that asked not to
  // follow it.
  if (exists && S_ISLNK(info.st_mode)) {
    if (creation_disposition == CREATE_NEW) return Fail(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);
    return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
  }
  const bool read_only_drive = platform::files::OnReadOnlyDrive(file_name);
  if (exists && S_ISDIR(info.st_mode)) {
    // As on Windows, a folder opens only with FILE_FLAG_BACKUP_SEMANTICS, and here never for
    // writing.
    if (!(flags_and_attributes & FILE_FLAG_BACKUP_SEMANTICS) || can_write)
      return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    if (creation_disposition == CREATE_NEW) return Fail(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);
    const int fd = open(host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FailFromErrno(INVALID_HANDLE_VALUE);
    SetLastError(creation_disposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return platform::RegisterHandle(std::make_shared<FileHandle>(fd, *host, can_read, false, true, false));
  }
  const bool creates = creation_disposition != OPEN_EXISTING && creation_disposition != TRUNCATE_EXISTING;
  // Reading an existing file on a read-only drive stays possible, also through OPEN_ALWAYS, since
  // nothing is created then.
  if (read_only_drive && (can_write || (creates && !exists)))
    return Fail(ERROR_WRITE_PROTECT, INVALID_HANDLE_VALUE);
  // The owner's write bit plays the part of the read-only attribute. It is tested here because a
  // host process running as root could open the file regardless. CREATE_ALWAYS is included even
  // without write access, as it would empty the file.
  if (exists && !(info.st_mode & S_IWUSR) &&
      (can_write || creation_disposition == CREATE_ALWAYS || creation_disposition == TRUNCATE_EXISTING))
    return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);

  // O_NOFOLLOW repeats the link rule at the open itself, in case the entry became a link after the
  // check above.
  int flags = O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0) | (can_write ? (can_read ? O_RDWR : O_WRONLY) : O_RDONLY);
  // A handle with the append right but no general write right puts each write at the end of the
  // file, whatever the file pointer says.
  if (desired_access & FILE_APPEND_DATA && !(desired_access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA))) flags |= O_APPEND;
  switch (creation_disposition) {
    // O_EXCL makes the host decide atomically: if another process creates the file after the check
    // above, open() fails with EEXIST instead of sharing it.
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default: break;
  }
  // The mode matters only when open() creates the file. Even with 0444 the descriptor returned
  // here keeps the write access it asked for; later opens are the ones affected.
  const mode_t mode = (flags_and_attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
  const int fd = open(host->c_str(), flags, mode);
  if (fd < 0) {
    if (errno == EEXIST) return Fail(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);
    // ENOENT does not tell a missing file from a missing folder on the way, so the error is chosen
    // from the path.
    if (errno == ENOENT) return Fail(platform::files::MissingError(*host), INVALID_HANDLE_VALUE);
    return FailFromErrno(INVALID_HANDLE_VALUE);
  }
  const bool delete_on_close = flags_and_attributes & FILE_FLAG_DELETE_ON_CLOSE;
  // The call succeeds in both cases; the last error tells the caller whether the file was there
  // before. It relies on exists, taken before open(), because afterwards the file is there either
  // way.
  SetLastError(exists && (creation_disposition == CREATE_ALWAYS || creation_disposition == OPEN_ALWAYS)
                   ? ERROR_ALREADY_EXISTS
                   : ERROR_SUCCESS);
  auto opened = std::make_shared<FileHandle>(fd, *host, can_read, can_write, false, delete_on_close);
  opened->SetInheritable(security && security->bInheritHandle);
  return platform::RegisterHandle(std::move(opened));
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytes_to_read, LPDWORD bytes_read, LPOVERLAPPED overlapped) {
  if (bytes_read) *bytes_read = 0;
  // Stream objects do their own transfer. For them the overlapped offset and the access checks of
  // TransferTarget are not used.
  if (const auto stream = std::dynamic_pointer_cast<platform::StreamObject>(platform::LookupHandle(file))) {
    DWORD done = 0;
    const BOOL ok = stream->Read(buffer, bytes_to_read, done);
    if (bytes_read) *bytes_read = done;
    return ok;
  }
  const auto handle = TransferTarget(file, false, overlapped);
  if (!handle) return FALSE;
  DWORD done = 0;
  auto* out = static_cast<char*>(buffer);
  // The host may return fewer bytes than asked, so reading goes on until the request is filled or
  // the file ends. An interrupted call is simply repeated.
  while (done < bytes_to_read) {
    const ssize_t n = read(handle->Fd(), out + done, bytes_to_read - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FailFromErrno();
    // End of file is a success with a short count: asking for 100 bytes with 30 left returns TRUE
    // and 30, and the next call returns TRUE and 0.
    if (n == 0) break;
    done += static_cast<DWORD>(n);
  }
  if (bytes_read) *bytes_read = done;
  if (overlapped) overlapped->InternalHigh = done;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes_to_write, LPDWORD bytes_written, LPOVERLAPPED overlapped) {
  if (bytes_written) *bytes_written = 0;
  if (const auto stream = std::dynamic_pointer_cast<platform::StreamObject>(platform::LookupHandle(file))) {
    DWORD done = 0;
    const BOOL ok = stream->Write(buffer, bytes_to_write, done);
    if (bytes_written) *bytes_written = done;
    return ok;
  }
  const auto handle = TransferTarget(file, true, overlapped);
  if (!handle) return FALSE;
  DWORD done = 0;
  const auto* in = static_cast<const char*>(buffer);
  // A partial write continues behind the bytes already taken: if 60 of 100 are accepted, the next
  // round offers the remaining 40 from in + 60.
  while (done < bytes_to_write) {
    const ssize_t n = write(handle->Fd(), in + done, bytes_to_write - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Bytes written before the failure are already in the file, so their count is reported along
      // with the error.
      if (bytes_written) *bytes_written = done;
      return FailFromErrno();
    }
    done += static_cast<DWORD>(n);
  }
  if (bytes_written) *bytes_written = done;
  if (overlapped) overlapped->InternalHigh = done;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Works out an absolute target from the chosen base and then seeks once. In a file of 100 bytes,
// -20 from FILE_END gives 80, while -120 gives -20 and ERROR_NEGATIVE_SEEK.
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER new_position, DWORD move_method) {
  const auto handle = FileOf(file);
  if (!handle) return FALSE;
  off_t base = 0;
  if (move_method == FILE_CURRENT) {
    base = lseek(handle->Fd(), 0, SEEK_CUR);
  } else if (move_method == FILE_END) {
    struct stat info {};
    if (fstat(handle->Fd(), &info) != 0) return FailFromErrno();
    base = info.st_size;
  } else if (move_method != FILE_BEGIN) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // Tested before the seek so that a refused move leaves the pointer where it was. A target beyond
  // the end is allowed and does not by itself enlarge the file.
  if (base + distance.QuadPart < 0) return Fail(ERROR_NEGATIVE_SEEK);
  const off_t position = lseek(handle->Fd(), static_cast<off_t>(base + distance.QuadPart), SEEK_SET);
  if (position < 0) return FailFromErrno();
  if (new_position) new_position->QuadPart = position;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
  const auto handle = FileOf(file);
  if (!handle) return FALSE;
  struct stat info {};
  if (fstat(handle->Fd(), &info) != 0) return FailFromErrno();
  // The host gives folders a size of their own, which is hidden here as 0.
  if (size) size->QuadPart = S_ISDIR(info.st_mode) ? 0 : info.st_size;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  const auto handle = FileOf(file);
  if (!handle) return FALSE;
  // Flushing requires a handle opened for writing; a folder handle is refused here too, as it
  // never has write access.
  if (!handle->CanWrite()) return Fail(ERROR_ACCESS_DENIED);
  if (fsync(handle->Fd()) != 0) return FailFromErrno();
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
  const auto handle = FileOf(file);
  if (!handle) return FALSE;
  if (!information) return Fail(ERROR_INVALID_PARAMETER);
  struct stat info {};
  if (fstat(handle->Fd(), &info) != 0) return FailFromErrno();
  const bool directory = S_ISDIR(info.st_mode);
  *information = BY_HANDLE_FILE_INFORMATION{};
  // Each entry is either a directory or an archive file, with the read-only attribute added when
  // the owner's write bit is missing, the same bit CreateFileW tests.
  information->dwFileAttributes = (directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE) |
                                  ((info.st_mode & S_IWUSR) ? 0 : FILE_ATTRIBUTE_READONLY);
  information->ftCreationTime = platform::files::FileTimeOf(info.st_ctim);
  information->ftLastAccessTime = platform::files::FileTimeOf(info.st_atim);
  information->ftLastWriteTime = platform::files::FileTimeOf(info.st_mtim);
  information->dwVolumeSerialNumber = static_cast<DWORD>(info.st_dev);
  const std::uint64_t size = directory ? 0 : static_cast<std::uint64_t>(info.st_size);
  // Sizes are split into two 32-bit halves: 5 GiB is 0x140000000, so the high part is 1 and the
  // low part 0x40000000.
  information->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  information->nFileSizeLow = static_cast<DWORD>(size);
  information->nNumberOfLinks = static_cast<DWORD>(info.st_nlink);
  // The inode number serves as the file index. Two handles on the same file, even through
  // different hard links, therefore show the same index and volume serial number.
  const auto index = static_cast<std::uint64_t>(info.st_ino);
  information->nFileIndexHigh = static_cast<DWORD>(index >> 32);
  information->nFileIndexLow = static_cast<DWORD>(index);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
