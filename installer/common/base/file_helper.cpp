/*
 * Wraps the Windows file calls behind path strings and plain results, holding no state between
 * calls. The path functions work on text alone, and the others build on them: folder creation
 * climbs with ParentFolder, and resource release creates the target's folder first. Tree deletion
 * carries on past failures, while folder creation and resource release stop at the first one.
 * Where an error code is reported, it is captured before later calls can replace it.
 */
#include "common/base/file_helper.h"
#include "common/base/scoped_handle.h"

#include <windows.h>
#include <shlobj.h>

#include <vector>

namespace {

constexpr DWORD kModulePathLength = MAX_PATH;

// The last error, or `fallback` when a failing call left none: a failure is never reported as 0.
DWORD LastErrorOr(DWORD fallback) {
  const DWORD error = GetLastError();
  return error != ERROR_SUCCESS ? error : fallback;
}

// Keeps the first error of a removal that goes on past failures.
class RemovalErrors final {
 public:
  // Reads the thread's last error, so it must directly follow the call being judged. Later
  // failures leave the first error in place.
  void Note(BOOL succeeded) {
    if (!succeeded && first_error_ == ERROR_SUCCESS) first_error_ = LastErrorOr(ERROR_ACCESS_DENIED);
  }
  bool Failed() const { return first_error_ != ERROR_SUCCESS; }
  DWORD FirstError() const { return first_error_; }

 private:
  DWORD first_error_ = ERROR_SUCCESS;
};

// Read-only entries refuse deletion, and a read-only folder refuses removal.
void MakeWritable(const std::wstring& path, DWORD attributes) {
  if (!(attributes & FILE_ATTRIBUTE_READONLY)) return;
  const DWORD writable = attributes & ~FILE_ATTRIBUTE_READONLY;
  // Clearing the only attribute leaves 0, which is replaced by NORMAL: 0x1 becomes NORMAL, while
  // 0x21 becomes 0x20.
  SetFileAttributesW(path.c_str(), writable != 0 ? writable : FILE_ATTRIBUTE_NORMAL);
}

// Removes a link as the entry it is: a folder link with RemoveDirectoryW, any other with DeleteFileW.
BOOL RemoveLink(const std::wstring& path, DWORD attributes) {
  // Neither call follows the link, so the target and its contents stay.
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
}

// Deletes the files and links in `folder` and appends its sub-folders to `folders`.
void DeleteFilesIn(const std::wstring& folder, std::vector<std::wstring>& folders, RemovalErrors& errors) {
  WIN32_FIND_DATAW entry{};
  const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) {
    errors.Note(GetLastError() == ERROR_FILE_NOT_FOUND);  // an empty drive root lists nothing
    return;
  }
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = folder + L"\\" + name;
    const DWORD attributes = entry.dwFileAttributes;
    // This test must come before the directory test: a folder link carries both attributes, and
    // queuing it would delete the files of its target.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      errors.Note(RemoveLink(path, attributes));
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      MakeWritable(path, attributes);
      folders.push_back(path);
    } else {
      MakeWritable(path, attributes);
      errors.Note(DeleteFileW(path.c_str()));
    }
  } while (FindNextFileW(search, &entry));
  // FindNextFileW returns false both at the end and on an error; only ERROR_NO_MORE_FILES means
  // the whole folder was read. The check precedes FindClose, which could change the last error.
  errors.Note(GetLastError() == ERROR_NO_MORE_FILES);
  FindClose(search);
}

}  // namespace

bool DeleteDirectoryTree(const std::wstring& path) {
  // Trailing separators go, but a drive root keeps its own: "C:\Temp\" becomes "C:\Temp", while
  // "C:\" stays at three characters.
  std::wstring top = path;
  while (top.size() > 3 && (top.back() == L'\\' || top.back() == L'/')) top.pop_back();
  const DWORD attributes = GetFileAttributesW(top.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    SetLastError(ERROR_DIRECTORY);
    return false;
  }
  // A link given as the top folder is removed by itself, without touching what it points to.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return RemoveDirectoryW(top.c_str()) != FALSE;

  // Breadth first without recursion, so a deep tree cannot exhaust the stack; every folder
  // comes after its parent, so removing them in reverse order empties each before it goes.
  MakeWritable(top, attributes);
  RemovalErrors errors;
  std::vector<std::wstring> folders{top};
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const std::wstring folder = folders[i];  // a copy: the list grows while the folder is read
    DeleteFilesIn(folder, folders, errors);
  }
  // With sub-folders a and b, and c inside a, the list is top, a, b, c, and removal runs c, b, a,
  // top.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) errors.Note(RemoveDirectoryW(it->c_str()));
  // Leaves the first failure for a caller that reads GetLastError, or 0 after a complete removal.
  SetLastError(errors.FirstError());
  return !errors.Failed();
}

// True for folders as well as files; ReleaseRC relies on this to test for a folder.
bool FileExists(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) != FALSE;
}

bool EnsureDirectory(const std::wstring& path) {
  if (path.empty()) return false;
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  // Create each missing folder from the top down; the drive root ("C:\") always exists.
  std::wstring trimmed = path;
  while (trimmed.size() > 1 && (trimmed.back() == L'\\' || trimmed.back() == L'/')) trimmed.pop_back();
  std::vector<std::wstring> missing;
  // For "C:\a\b" with neither folder present, this collects "C:\a\b" and then "C:\a". A relative
  // path ends the climb when its parent becomes empty.
  for (std::wstring folder = trimmed; !folder.empty() && GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES;
       folder = ParentFolder(folder)) {
    // A bare drive such as "Z:" cannot be created, so it is left out of the list.
    if (folder.size() <= 2 && folder.back() == L':') break;
    missing.push_back(folder);
  }
  bool created = false;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    created = CreateDirectoryW(it->c_str(), nullptr) != FALSE;
    // A folder that appeared since the scan, perhaps made by another process, does not stop the
    // creation of those below it.
    if (!created && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return created;
}

std::wstring GetTempDirectory() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  // A length above MAX_PATH is the size the buffer would have needed, not the length of a path
  // written to it.
  if (length == 0 || length > MAX_PATH) return {};
  return std::wstring(buffer, length);
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
  // An empty folder yields the bare name, and an existing separator is not doubled.
  if (folder.empty() || folder.back() == L'\\' || folder.back() == L'/') return folder + name;
  return folder + L'\\' + name;
}

std::wstring ParentFolder(const std::wstring& path) {
  const auto slash = path.find_last_of(L"\\/");
  // The separator is dropped, so "C:\a" gives "C:" without a backslash.
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::optional<std::wstring> GetKnownFolderPath(int csidl) {
  wchar_t buffer[1024] = {};
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer))) return std::nullopt;
  return std::wstring(buffer);
}

std::wstring GetExePath() {
  wchar_t buffer[kModulePathLength] = {};
  const DWORD length = GetModuleFileNameW(nullptr, buffer, kModulePathLength);
  return std::wstring(buffer, length);
}

std::wstring GetExeFileName() { return PathFileName(GetExePath()); }

std::wstring GetExeStem() { return FileStem(GetExeFileName()); }

std::wstring GetModuleDirectory() {
  HMODULE module = nullptr;
  // Looking the module up by this function's address finds the binary that contains this code,
  // which in a DLL differs from the executable. The reference count is unchanged, so no
  // FreeLibrary is due.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&GetModuleDirectory), &module)) {
    return {};
  }
  wchar_t buffer[kModulePathLength] = {};
  const DWORD length = GetModuleFileNameW(module, buffer, kModulePathLength);
  if (length == 0) return {};
  return ParentFolder(std::wstring(buffer, length));
}

std::wstring PathFileName(const std::wstring& path) {
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring FileStem(const std::wstring& file_name) {
  // Only the last extension goes: "a.tar.gz" becomes "a.tar".
  const auto dot = file_name.rfind(L'.');
  return dot == std::wstring::npos ? file_name : file_name.substr(0, dot);
}

DWORD ReleaseRC(HMODULE module, int id, const std::wstring& file_path, const std::wstring& type_name) {
  if (const std::wstring folder = ParentFolder(file_path); !folder.empty() && !FileExists(folder)) {
    EnsureDirectory(folder);  // a failure shows when the file is created
  }
  // Clears any error left by the folder check, so that a stale code is not reported for a resource
  // failure.
  SetLastError(ERROR_SUCCESS);
  const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(static_cast<WORD>(id)), type_name.c_str());
  if (!resource) return LastErrorOr(ERROR_RESOURCE_NAME_NOT_FOUND);
  const DWORD size = SizeofResource(module, resource);
  if (size == 0) return LastErrorOr(ERROR_RESOURCE_DATA_NOT_FOUND);
  const HGLOBAL loaded = LoadResource(module, resource);
  if (!loaded) return LastErrorOr(ERROR_RESOURCE_DATA_NOT_FOUND);
  const void* data = LockResource(loaded);
  if (!data) return LastErrorOr(ERROR_RESOURCE_DATA_NOT_FOUND);

  const HANDLE file = CreateFileW(file_path.c_str(), GENERIC_ALL, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    FreeResource(loaded);
    return LastErrorOr(ERROR_CANTWRITE);
  }
  DWORD written = 0;
  // A short write counts as a failure even when WriteFile itself reports success.
  const bool ok = WriteFile(file, data, size, &written, nullptr) && written == size;
  // Captured before the cleanup calls, which could overwrite the last error.
  const DWORD error = ok ? ERROR_SUCCESS : LastErrorOr(ERROR_WRITE_FAULT);
  FreeResource(loaded);
  // The file was opened without delete sharing, so it must be closed before it can be deleted
  // below.
  CloseHandle(file);
  // A library cut short must not be found and loaded later.
  if (!ok) DeleteFileW(file_path.c_str());
  return error;
}

bool RetryCall(std::function<bool()> operation, int attempts, int pause_ms) {
  bool succeeded = false;
  for (int attempt = 0; attempt < attempts && !succeeded; ++attempt) {
    succeeded = operation();
    // The pause also follows the last failure: three failed attempts at 100 ms take at least 300
    // ms of waiting. With zero attempts the operation is not run and the result is false.
    if (!succeeded && pause_ms > 0) Sleep(static_cast<DWORD>(pause_ms));
  }
  // Releases whatever the callable captured before the caller gets the result.
  operation = nullptr;
  return succeeded;
}

std::optional<std::string> ReadFileBounded(const std::wstring& path, std::uint64_t max_bytes) {
  ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  // The size is checked before the buffer is allocated, so an oversized file costs no memory.
  if (!file.valid() || !GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 ||
      static_cast<std::uint64_t>(size.QuadPart) > max_bytes)
    return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
  DWORD read = 0;
  // An empty file skips the read and gives an empty string, distinct from nullopt. A file that
  // shrank after its size was taken reads short and is refused.
  if (!bytes.empty() && (!ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) ||
                         read != bytes.size()))
    return std::nullopt;
  return bytes;
}
