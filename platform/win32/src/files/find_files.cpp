// FindFirstFileW, FindNextFileW and FindClose: the folder is read once when the search starts
// and its matching entries are handed out one by one.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host_paths.h"
#include "win32/files.h"
#include "win32/find_files.h"
#include "win32/wide.h"

namespace fs = std::filesystem;

namespace {

using platform::files::OnReadOnlyDrive;

// One search: the matching entries and the next one to hand out.
class FindObject final : public platform::HandleObject {
 public:
  // Takes over the finished list, so later changes in the folder do not affect a running search.
  explicit FindObject(std::vector<WIN32_FIND_DATAW> entries) : entries_(std::move(entries)) {}

  bool Next(WIN32_FIND_DATAW& data) {
    // Threads may share one search handle; the lock keeps two of them from getting the same entry
    // or skipping one.
    std::lock_guard lock(mutex_);
    // The position stays at the end, so further calls keep returning false and leave `data`
    // untouched.
    if (next_ >= entries_.size()) return false;
    data = entries_[next_++];
    return true;
  }

 private:
  std::mutex mutex_;
  std::vector<WIN32_FIND_DATAW> entries_;
  std::size_t next_ = 0;
};

using platform::Fail;

bool SameLetter(wchar_t a, wchar_t b) { return platform::EqualsNoCase({&a, 1}, {&b, 1}); }

// Windows wildcard match without regard to case: "*" any run, "?" any one character.
bool Matches(std::wstring_view pattern, std::wstring_view name) {
  if (pattern == L"*.*") return true;  // every name, dotted or not, as on Windows
  std::size_t p = 0, n = 0;
  // `star` is the last "*" seen and `resume` the first character of the name that it has not yet
  // taken in. Going back to the last star alone is enough, so no recursion is needed.
  std::size_t star = std::wstring_view::npos, resume = 0;
  while (n < name.size()) {
    // A "*" in the pattern is kept out of the literal comparison, so it acts as a wildcard even
    // when the name itself holds a "*" at that place.
    if (p < pattern.size() && (pattern[p] == L'?' || (pattern[p] != L'*' && SameLetter(pattern[p], name[n])))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      resume = n;
    } else if (star != std::wstring_view::npos) {
      // On a mismatch the last star takes in one more character and the rest of the pattern is
      // tried again. For "*.txt" and "a.b.txt" the first "." fits, "t" fails against "b", and the
      // retries reach the second ".", where everything fits.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  // Stars left over match an empty run, so "a*" fits "a"; anything else left over, as in "a?",
  // does not.
  return p == pattern.size();
}

// The entry for `host` under `name`, without following a link; false when it is gone or the
// name does not fit.
bool Describe(const fs::path& host, const std::wstring& name, bool read_only_drive, WIN32_FIND_DATAW& data) {
  // cFileName holds MAX_PATH units including the final NUL, so the name must be shorter than that.
  if (name.size() >= MAX_PATH) return false;
  struct stat info {};
  DWORD attributes = 0;
  DWORD error = ERROR_SUCCESS;
  if (!platform::files::AttributesOf(host, read_only_drive, attributes, info, error)) return false;
  // Clearing the whole entry also supplies the NUL after the name, which the copy below does not
  // write.
  data = WIN32_FIND_DATAW{};
  data.dwFileAttributes = attributes;
  data.ftCreationTime = platform::files::FileTimeOf(info.st_ctim);
  data.ftLastAccessTime = platform::files::FileTimeOf(info.st_atim);
  data.ftLastWriteTime = platform::files::FileTimeOf(info.st_mtim);
  const bool has_size = S_ISREG(info.st_mode);  // folders and links list a size of 0
  const std::uint64_t size = has_size ? static_cast<std::uint64_t>(info.st_size) : 0;
  data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data.nFileSizeLow = static_cast<DWORD>(size);
  // The reparse tag is what tells a caller that this reparse point is a symbolic link.
  if (S_ISLNK(info.st_mode)) data.dwReserved0 = IO_REPARSE_TAG_SYMLINK;
  std::copy(name.begin(), name.end(), data.cFileName);
  return true;
}

// The names in `folder` (without "." and ".."), or false with the Windows error.
bool ReadNames(const fs::path& folder, std::vector<std::string>& names, DWORD& error) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    error = errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : platform::ErrorFromErrno(errno);
    return false;
  }
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name(entry->d_name);
    // The name is copied because the entry returned by readdir may be overwritten by the next
    // call.
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(dir);
  return true;
}

}  // namespace

HANDLE FindFirstFileW(LPCWSTR file_name, LPWIN32_FIND_DATAW find_data) {
  if (!file_name || !*file_name || !find_data) return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  const std::wstring full = platform::files::FullPath(file_name);

  const std::size_t slash = full.rfind(L'\\');
  // The last backslash divides folder and pattern: "C:\Docs\*.txt" gives "C:\Docs\" and "*.txt". A
  // path that ends in a backslash leaves no pattern and finds nothing.
  const std::wstring pattern = full.substr(slash + 1);
  const std::wstring folder = full.substr(0, slash + 1);  // keeps the separator: "C:\" stays a root
  if (pattern.empty()) return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
  DWORD error = ERROR_SUCCESS;
  const auto host_folder = platform::files::Resolve(folder.c_str(), error);
  if (!host_folder) return Fail(error, INVALID_HANDLE_VALUE);

  std::vector<std::string> host_names;
  if (!ReadNames(*host_folder, host_names, error)) return Fail(error, INVALID_HANDLE_VALUE);
  const bool read_only_drive = OnReadOnlyDrive(folder);
  std::vector<std::pair<std::wstring, WIN32_FIND_DATAW>> named;
  for (const auto& host_name : host_names) {
    const std::wstring name = platform::Utf8ToWide(host_name);
    WIN32_FIND_DATAW data;
    // The pattern is tested on the wide name, but the disk is reached through the original host
    // bytes, so a name need not survive the conversion both ways. An entry deleted since the
    // folder was read is left out. The upper-case key makes the order ignore case: "A.txt",
    // "b.txt", "C.txt".
    if (Matches(pattern, name) && Describe(*host_folder / host_name, name, read_only_drive, data))
      named.emplace_back(platform::UpperCase(name), data);
  }
  std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::vector<WIN32_FIND_DATAW> entries;
  // A folder such as "C:\" is a drive root, and Windows lists no "." or ".." there.
  const bool drive_root = folder.size() == 3 && folder[1] == L':';
  if (!drive_root) {
    for (const char* dots : {".", ".."}) {
      const std::wstring name = platform::Utf8ToWide(dots);
      WIN32_FIND_DATAW data;
      // The dot entries come ahead of the sorted names, and only when the pattern fits them:
      // "*.txt" leaves both out.
      if (Matches(pattern, name) && Describe(*host_folder / dots, name, read_only_drive, data)) entries.push_back(data);
    }
  }
  for (const auto& [upper, data] : named) entries.push_back(data);
  if (entries.empty()) return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);

  auto search = std::make_shared<FindObject>(std::move(entries));
  // The list is not empty here, so this fills in the first entry. It must happen before `search`
  // is moved into the handle table.
  search->Next(*find_data);
  const HANDLE handle = platform::RegisterHandle(std::move(search));
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL FindNextFileW(HANDLE find_file, LPWIN32_FIND_DATAW find_data) {
  const auto search = platform::LookupHandleAs<FindObject>(find_file);
  if (!search) return FALSE;
  if (!find_data) return Fail(ERROR_INVALID_PARAMETER);
  // ERROR_NO_MORE_FILES is how callers tell the normal end of a search from a failure.
  if (!search->Next(*find_data)) return Fail(ERROR_NO_MORE_FILES);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL FindClose(HANDLE find_file) {
  // The type is checked first, so a handle of another kind passed by mistake is not closed.
  if (!platform::LookupHandleAs<FindObject>(find_file)) return FALSE;
  return CloseHandle(find_file);
}
