// Folder, delete, move and attribute calls by path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "drive_model.h"
#include "host_paths.h"
#include "win32/files.h"

namespace fs = std::filesystem;

namespace {

using platform::files::MissingError;
using platform::files::OnReadOnlyDrive;
using platform::files::Resolve;

using platform::Fail;

// Clears the last error as well, so a caller that reads it after a TRUE result does not see a
// value left by an earlier failure.
BOOL Succeed() {
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// ENOENT does not say which part of the path is missing, while Windows reports a missing file and
// a missing folder differently. MissingError settles it by the parent: with "/a" present, a
// missing "/a/b" is ERROR_FILE_NOT_FOUND; with "/a" missing too, it is ERROR_PATH_NOT_FOUND.
DWORD ErrorOfMissing(const fs::path& host, int err) {
  return err == ENOENT ? MissingError(host) : platform::ErrorFromErrno(err);
}

// The host path of an entry that exists, and its status (of a link itself, not followed); none,
// with the last error set, when the path does not resolve or names nothing.
std::optional<fs::path> ResolveEntry(LPCWSTR path, struct stat& info) {
  DWORD error = ERROR_SUCCESS;
  auto host = Resolve(path, error);
  if (host && lstat(host->c_str(), &info) == 0) return host;
  // errno is read straight after the failed lstat and passed by value, so the file system checks
  // inside MissingError cannot disturb it.
  if (host) error = ErrorOfMissing(*host, errno);
  SetLastError(error);
  return std::nullopt;
}

// The host paths of a source and a target; false, with the last error set, when either does not
// resolve (the source's error first).
bool ResolveBoth(LPCWSTR existing, LPCWSTR target, fs::path& from, fs::path& to) {
  DWORD error = ERROR_SUCCESS;
  auto resolved_from = Resolve(existing, error);
  // The target is not even tried once the source has failed, since both share `error` and a second
  // failure would overwrite the first.
  auto resolved_to = resolved_from ? Resolve(target, error) : std::nullopt;
  if (!resolved_to) {
    SetLastError(error);
    return false;
  }
  from = std::move(*resolved_from);
  to = std::move(*resolved_to);
  return true;
}

}  // namespace

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
  DWORD error = ERROR_SUCCESS;
  const auto host = Resolve(path, error);
  if (!host) return Fail(error);
  struct stat info {};
  // An existing entry is reported before write protection, so creating a folder that is already
  // there on a read-only drive gives ERROR_ALREADY_EXISTS.
  if (stat(host->c_str(), &info) == 0) return Fail(ERROR_ALREADY_EXISTS);
  if (OnReadOnlyDrive(path)) return Fail(ERROR_WRITE_PROTECT);
  // mkdir makes a single level, so ENOENT here means that a parent folder is missing.
  if (mkdir(host->c_str(), 0755) != 0) return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : platform::ErrorFromErrno(errno));
  return Succeed();
}

BOOL RemoveDirectoryW(LPCWSTR path) {
  struct stat info {};
  const auto host = ResolveEntry(path, info);
  if (!host) return FALSE;
  struct stat target {};
  // A link that leads to a folder is removed as a folder, but through unlink: the link goes and
  // the folder behind it stays. rmdir would refuse the link with ENOTDIR.
  const bool link_to_folder = S_ISLNK(info.st_mode) && stat(host->c_str(), &target) == 0 && S_ISDIR(target.st_mode);
  if (!S_ISDIR(info.st_mode) && !link_to_folder) return Fail(ERROR_DIRECTORY);
  if (OnReadOnlyDrive(path)) return Fail(ERROR_WRITE_PROTECT);
  if ((link_to_folder ? unlink(host->c_str()) : rmdir(host->c_str())) != 0) return Fail(platform::ErrorFromErrno(errno));
  return Succeed();
}

BOOL DeleteFileW(LPCWSTR path) {
  struct stat info {};
  const auto host = ResolveEntry(path, info);
  if (!host) return FALSE;
  if (S_ISDIR(info.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (OnReadOnlyDrive(path)) return Fail(ERROR_WRITE_PROTECT);
  // On the host, unlink depends on the permissions of the containing folder and not on those of
  // the file, so the Windows rule that a read-only file cannot be deleted has to be enforced here.
  // Links are exempt because their own mode does not count as read-only.
  if (!S_ISLNK(info.st_mode) && !(info.st_mode & S_IWUSR)) return Fail(ERROR_ACCESS_DENIED);
  if (unlink(host->c_str()) != 0) return Fail(platform::ErrorFromErrno(errno));
  return Succeed();
}

BOOL MoveFileExW(LPCWSTR existing, LPCWSTR target, DWORD flags) {
  // Refused before any path is looked at, so nothing has been changed.
  if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) return Fail(ERROR_NOT_SUPPORTED);
  fs::path from, to;
  if (!ResolveBoth(existing, target, from, to)) return FALSE;
  struct stat source {};
  if (lstat(from.c_str(), &source) != 0) return Fail(ErrorOfMissing(from, errno));
  if (OnReadOnlyDrive(existing) || OnReadOnlyDrive(target)) return Fail(ERROR_WRITE_PROTECT);
  struct stat destination {};
  const bool target_exists = lstat(to.c_str(), &destination) == 0;
  // The same device and inode mean that both paths name one entry, as when a rename changes only
  // the case of a name on a host that ignores case. Such a move does not need
  // MOVEFILE_REPLACE_EXISTING.
  const bool same_file = target_exists && source.st_dev == destination.st_dev && source.st_ino == destination.st_ino;
  if (target_exists && !same_file) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
    // Even with MOVEFILE_REPLACE_EXISTING, a folder neither replaces nor is replaced, and a
    // read-only target is kept.
    if (S_ISDIR(destination.st_mode) || S_ISDIR(source.st_mode) || !(destination.st_mode & S_IWUSR))
      return Fail(ERROR_ACCESS_DENIED);
  }
  // Two drive letters can lie on one host file system, where rename would succeed, so the Windows
  // limits are applied by letter first: a folder going from C: to D: fails with
  // ERROR_NOT_SAME_DEVICE.
  const bool across_drives = platform::drive_model::DriveLetterOf(existing) != platform::drive_model::DriveLetterOf(target);
  if (across_drives && (S_ISDIR(source.st_mode) || !(flags & MOVEFILE_COPY_ALLOWED))) return Fail(ERROR_NOT_SAME_DEVICE);
  if (rename(from.c_str(), to.c_str()) == 0) return Succeed();
  if (errno != EXDEV) return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : platform::ErrorFromErrno(errno));
  // The opposite case: one drive letter can span several host file systems, and only rename finds
  // that out, through EXDEV. The letter check above has not covered this, so the same conditions
  // are tested again.
  if (S_ISDIR(source.st_mode) || !(flags & MOVEFILE_COPY_ALLOWED)) return Fail(ERROR_NOT_SAME_DEVICE);
  std::error_code ec;
  // The source is removed only after the copy has succeeded, so a failed copy leaves it in place.
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return Fail(platform::ErrorFromErrno(ec.value()));
  fs::remove(from, ec);
  return Succeed();
}

// With this flag files may cross drives but folders may not, and an existing target is not
// replaced.
BOOL MoveFileW(LPCWSTR existing, LPCWSTR target) { return MoveFileExW(existing, target, MOVEFILE_COPY_ALLOWED); }

BOOL CopyFileW(LPCWSTR existing, LPCWSTR target, BOOL fail_if_exists) {
  fs::path from, to;
  if (!ResolveBoth(existing, target, from, to)) return FALSE;
  struct stat source {};
  // Follows a link, unlike the move: the contents behind the link are copied, not the link itself.
  if (stat(from.c_str(), &source) != 0) return Fail(ErrorOfMissing(from, errno));
  if (S_ISDIR(source.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (OnReadOnlyDrive(target)) return Fail(ERROR_WRITE_PROTECT);
  struct stat destination {};
  if (lstat(to.c_str(), &destination) == 0) {
    if (fail_if_exists) return Fail(ERROR_FILE_EXISTS);
    if (S_ISDIR(destination.st_mode) || (!S_ISLNK(destination.st_mode) && !(destination.st_mode & S_IWUSR)))
      return Fail(ERROR_ACCESS_DENIED);
    // A link at the target is removed first, so the copy creates a new file in its place and does
    // not write through to what the link points at.
    if (S_ISLNK(destination.st_mode) && unlink(to.c_str()) != 0) return Fail(platform::ErrorFromErrno(errno));
  }
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  // The source was found above, so ENOENT points to the folder of the target.
  if (ec) return Fail(ec.value() == ENOENT ? ERROR_PATH_NOT_FOUND : platform::ErrorFromErrno(ec.value()));
  return Succeed();
}

DWORD GetFileAttributesW(LPCWSTR path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  return GetFileAttributesExW(path, GetFileExInfoStandard, &data) ? data.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) {
  struct stat info {};
  const auto host = ResolveEntry(path, info);
  if (!host) return FALSE;
  // Links carry no read-only state of their own, so the request is accepted without effect, even
  // on a read-only drive.
  if (S_ISLNK(info.st_mode)) return Succeed();
  if (OnReadOnlyDrive(path)) return Fail(ERROR_WRITE_PROTECT);
  // FILE_ATTRIBUTE_READONLY is the only attribute acted on. Setting it takes write permission from
  // everyone, clearing it gives it back to the owner alone: 0664 becomes 0444, then 0644. The file
  // type bits stay in `mode`, so it can be compared with st_mode to skip a needless change.
  const mode_t mode = (attributes & FILE_ATTRIBUTE_READONLY) ? info.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)
                                                              : info.st_mode | S_IWUSR;
  // Never through a link, even one put in place since the lstat.
  if (mode != info.st_mode && fchmodat(AT_FDCWD, host->c_str(), mode & 07777, AT_SYMLINK_NOFOLLOW) != 0)
    return Fail(platform::ErrorFromErrno(errno));
  return Succeed();
}

BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID information) {
  if (level != GetFileExInfoStandard || !information) return Fail(ERROR_INVALID_PARAMETER);
  DWORD error = ERROR_SUCCESS;
  const auto host = Resolve(path, error);
  if (!host) return Fail(error);
  struct stat info {};
  DWORD attributes = 0;
  if (!platform::files::AttributesOf(*host, OnReadOnlyDrive(path), attributes, info, error)) return Fail(error);
  auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(information);
  data->dwFileAttributes = attributes;
  data->ftCreationTime = platform::files::FileTimeOf(info.st_ctim);
  data->ftLastAccessTime = platform::files::FileTimeOf(info.st_atim);
  data->ftLastWriteTime = platform::files::FileTimeOf(info.st_mtim);
  // Folders report a size of 0. The 64-bit size is split over two fields: 5 GiB is 0x140000000,
  // stored as high 1 and low 0x40000000.
  const std::uint64_t size = S_ISDIR(info.st_mode) ? 0 : static_cast<std::uint64_t>(info.st_size);
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  return Succeed();
}
