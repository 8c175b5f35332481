// Resolution of the Windows paths given to the file calls: the host path, the error Windows
// gives for a path that cannot be resolved, the drive's read-only state, and the Windows file
// attributes of what is on disk. Stateless; thread-safe.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "win32/base.h"

namespace platform::files {

// The host path for `path`, or nullopt with the Windows error in `error` (null path, network
// path, unknown drive).
std::optional<std::filesystem::path> Resolve(const wchar_t* path, DWORD& error);

// The full Windows path of `path` by the GetFullPathNameW rules: drive-relative, rooted and
// relative paths are taken against the current folder, "." and ".." are resolved textually.
std::wstring FullPath(std::wstring path);

// Whether the drive `path` lies on is described as read-only.
bool OnReadOnlyDrive(std::wstring_view path);

// ERROR_PATH_NOT_FOUND when the parent folder of `host` is missing, else ERROR_FILE_NOT_FOUND.
DWORD MissingError(const std::filesystem::path& host);

// Windows attributes of what is at `host` (a link is a reparse point, with the directory
// attribute when it leads to a folder); false with the Windows error when nothing is there.
bool AttributesOf(const std::filesystem::path& host, bool read_only_drive, DWORD& attributes, struct stat& info,
                  DWORD& error);

// FILETIME value for a host time.
FILETIME FileTimeOf(const struct timespec& time);

}  // namespace platform::files
