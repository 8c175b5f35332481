// File and module helpers shared by every subsystem: file and folder tests, folder creation
// and removal, the shell's known folders, the running executable's path and name, writing one
// of the executable's own resources to disk, and retrying an operation that may fail for a while.
// All paths are Windows paths (wide). Free functions without state; any thread may call them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// True when the path names an existing file or folder.
bool FileExists(const std::wstring& path);

// True when the path exists (as anything) or the folder and all missing parents were created.
// Never throws.
bool EnsureDirectory(const std::wstring& path);

// Removes the folder `path` with everything in it, as far as it can: read-only entries are
// made writable first, and a link (reparse point) inside is removed as an entry, never entered,
// so what it points to stays. A `path` that is itself a link loses only the link. False, with
// the last error of the first failure, when the path is missing or not a folder or something
// could not be removed.
bool DeleteDirectoryTree(const std::wstring& path);

// The whole file, or nothing when it cannot be opened or read or holds more than `max_bytes`.
std::optional<std::string> ReadFileBounded(const std::wstring& path, std::uint64_t max_bytes);

// The user's temporary folder as GetTempPathW reports it (with its closing backslash); empty
// when it cannot be read.
std::wstring GetTempDirectory();

// `folder` and `name` joined by one backslash (`folder` may end with one already).
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);
// The part of `path` before its last backslash or slash; empty when there is none.
std::wstring ParentFolder(const std::wstring& path);

// The shell folder `csidl` (current path, not the default); empty when the shell fails.
std::optional<std::wstring> GetKnownFolderPath(int csidl);

// Full path of the running executable (at most MAX_PATH characters); empty on failure.
std::wstring GetExePath();
// The file name part of GetExePath.
std::wstring GetExeFileName();
// GetExeFileName without its last extension.
std::wstring GetExeStem();
// Folder of the module that holds this code, empty on failure.
std::wstring GetModuleDirectory();

// The part of `path` after its last backslash or slash.
std::wstring PathFileName(const std::wstring& path);
// `file_name` without its last "." and what follows; a name without a dot stays whole.
std::wstring FileStem(const std::wstring& file_name);

// Writes resource (`type_name`, `id`) of `module` to `file_path`, creating its folder first.
// 0 when the whole resource was written, else a Win32 error code (and no file is left).
DWORD ReleaseRC(HMODULE module, int id, const std::wstring& file_path, const std::wstring& type_name);

// Calls `operation` up to `attempts` times until it returns true, sleeping `pause_ms` (on the
// platform clock) after every failed attempt, the last one included. False when all failed or
// `attempts` is not positive. The operation is released before returning.
bool RetryCall(std::function<bool()> operation, int attempts, int pause_ms);
