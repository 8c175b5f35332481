/*
 * Turns Windows paths into host paths, and host file status into Windows attributes, times and
 * errors. Resolve comes first; its host path then goes to AttributesOf, which hands back the raw
 * lstat data too, so callers can take size and times from the same snapshot. Errors are returned
 * through an argument, which leaves setting the last error to the caller.
 */
#include "host_paths.h"

#include <cerrno>

#include "drive_model.h"
#include "win32/files.h"
#include "win32/system_root.h"

namespace platform::files {

std::optional<std::filesystem::path> Resolve(const wchar_t* path, DWORD& error) {
  if (!path || !*path) {
    error = ERROR_PATH_NOT_FOUND;
    return std::nullopt;
  }
  const std::wstring_view text(path);
  auto host = HostPath(text);
  // Two leading slashes mean a network path only when no drive letter can be read from the text.
  if (!host) error = (text.rfind(L"\\\\", 0) == 0 || text.rfind(L"//", 0) == 0) && !drive_model::DriveLetterOf(text)
                         ? ERROR_BAD_NETPATH
                         : ERROR_PATH_NOT_FOUND;
  return host;
}

bool OnReadOnlyDrive(std::wstring_view path) {
  const wchar_t letter = drive_model::DriveLetterOf(path);
  if (!letter) return false;
  const auto drive = drive_model::FindDrive(letter);
  return drive && drive->info.read_only;
}

DWORD MissingError(const std::filesystem::path& host) {
  std::error_code ec;
  const auto parent = host.parent_path();
  return parent.empty() || std::filesystem::is_directory(parent, ec) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

bool AttributesOf(const std::filesystem::path& host, bool read_only_drive, DWORD& attributes, struct stat& info,
                  DWORD& error) {
  if (lstat(host.c_str(), &info) != 0) {
    error = errno == ENOENT ? MissingError(host) : ErrorFromErrno(errno);
    return false;
  }
  attributes = 0;
  if (S_ISLNK(info.st_mode)) {
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    struct stat target {};
    if (stat(host.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  } else {
    attributes |= S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  }
  // A link's own mode is ignored, but a read-only drive marks links as well.
  if ((!S_ISLNK(info.st_mode) && !(info.st_mode & S_IWUSR)) || read_only_drive) attributes |= FILE_ATTRIBUTE_READONLY;
  return true;
}

FILETIME FileTimeOf(const struct timespec& time) {
  // Ticks are 100 ns long: 1.5 s after the Unix epoch adds 15,000,000. Times before 1970 come out
  // right through unsigned wraparound.
  const std::uint64_t ticks = kUnixEpochAsFileTime + static_cast<std::uint64_t>(time.tv_sec) * 10000000ull +
                              static_cast<std::uint64_t>(time.tv_nsec) / 100;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace platform::files
