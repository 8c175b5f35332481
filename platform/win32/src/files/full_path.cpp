// GetFullPathNameW: the Windows rules for drive-relative, rooted and relative paths, with "."
// and ".." resolved textually (nothing on disk is consulted).
#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <string>
#include <vector>

#include "host_paths.h"
#include "win32/files.h"
#include "win32/system_root.h"

namespace {

std::wstring CurrentFolder() {
  std::error_code ec;
  const auto current = std::filesystem::current_path(ec);
  // Falls back to the root of C: because the callers read a drive letter and colon from the first
  // two characters.
  return ec ? std::wstring(L"C:\\") : platform::WindowsPath(current);
}

// Joins `prefix` ("C:" or "\\server\share") with `rest` (starting with "\") after resolving
// "." and "..", which never climb above the prefix.
std::wstring Normalise(const std::wstring& prefix, const std::wstring& rest) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find(L'\\', start);
    if (end == std::wstring::npos) end = rest.size();
    const std::wstring part = rest.substr(start, end - start);
    if (part == L"..") {
      // With nothing left to remove, ".." is dropped: "C:" with "\..\x" gives "C:\x", and "C:"
      // with "\a\.\b\..\c" gives "C:\a\c".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::wstring full = prefix;
  for (const auto& part : parts) full += L"\\" + part;
  const bool trailing = !rest.empty() && rest.back() == L'\\';
  // A trailing backslash is kept, and a bare prefix gets one, so a drive root comes out as "C:\"
  // and not "C:".
  if (parts.empty() || trailing) full += L"\\";
  return full;
}

}  // namespace

namespace platform::files {

std::wstring FullPath(std::wstring path) {
  for (auto& c : path)
    if (c == L'/') c = L'\\';
  // Paths with these prefixes skip the resolving of "." and ".."; only their slashes have been
  // turned.
  if (path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0) return path;
  if (path.rfind(L"\\\\", 0) == 0) {
    const std::size_t server_end = path.find(L'\\', 2);
    const std::size_t share_end = server_end == std::wstring::npos ? std::wstring::npos : path.find(L'\\', server_end + 1);
    if (share_end == std::wstring::npos) return path;
    // Server and share form the prefix, so ".." cannot leave the share: "\\srv\share\a\..\.."
    // gives "\\srv\share\".
    return Normalise(path.substr(0, share_end), path.substr(share_end));
  }
  if (path.size() >= 2 && path[1] == L':' && std::iswalpha(path[0])) {
    if (path.size() > 2 && path[2] == L'\\') return Normalise(path.substr(0, 2), path.substr(2));
    const std::wstring current = CurrentFolder();
    // With the current folder "C:\Docs", "C:a.txt" becomes "C:\Docs\a.txt". The joined path has a
    // backslash after the colon, so the recursion ends there. On any other drive the path is taken
    // from that drive's root, since just one current folder is known.
    if (std::towupper(current[0]) == std::towupper(path[0])) return FullPath(current + L"\\" + path.substr(2));
    return Normalise(path.substr(0, 2), L"\\" + path.substr(2));
  }
  const std::wstring current = CurrentFolder();
  // A rooted path borrows only the drive, the first two characters, from the current folder.
  if (!path.empty() && path[0] == L'\\') return Normalise(current.substr(0, 2), path);
  return FullPath(current + L"\\" + path);
}

}  // namespace platform::files

DWORD GetFullPathNameW(LPCWSTR file_name, DWORD buffer_length, LPWSTR buffer, LPWSTR* file_part) {
  // Cleared first, so each early return leaves it null.
  if (file_part) *file_part = nullptr;
  if (!file_name || !*file_name) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  const std::wstring full = platform::files::FullPath(file_name);
  // A short buffer returns the size needed with the NUL, a success the length without it: for
  // "C:\a" that is 5 and 4. A result below `buffer_length` therefore means success.
  if (buffer_length <= full.size() || !buffer) return static_cast<DWORD>(full.size() + 1);
  std::wmemcpy(buffer, full.c_str(), full.size() + 1);
  // A path that ends in a backslash names a folder and has no file part.
  if (file_part && full.back() != L'\\') *file_part = buffer + full.rfind(L'\\') + 1;
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(full.size());
}
