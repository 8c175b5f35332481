/*
 * Supplies the reporting code with INI file locations, log numbers, directory creation and text
 * repair. Both INI paths are built once, on first use, from the configured app_key, so the
 * configuration must be in place by then. With an empty app_key the paths are empty and IniCache
 * keeps its values in memory. NextLogId ties the pieces together: it locks a mutex named after the
 * file's path, then lets IniCache raise the number on disk.
 */
#include "report/utils/telvar_utils.h"

#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "common/base/clock_ticks.h"
#include "common/base/text_util.h"
#include "report/telvar_client.h"
#include "report/utils/ini_cache.h"
#include "report/utils/utf8_string.h"

namespace utils {
namespace {

constexpr std::string_view kInvalidUtf8 = "Invalid UTF-8 String";

std::wstring BuildIniPath(const wchar_t* folder_name) {
  const std::wstring app_key = Utf8ToWide(TelvarClient::config().app_key);
  if (app_key.empty()) return {};
  std::wstring folder = GetAppDataPath();
  // PathAppendW works in place and expects room for 260 characters. This resize provides it, and
  // the one after the call cuts the string back to its terminator.
  folder.resize(260);
  std::wstring more = folder_name;
  // PathAppendW keeps this backslash, which then separates the folder from the file name joined on
  // below.
  more += L'\\';
  PathAppendW(folder.data(), more.c_str());
  folder.resize(wcsnlen(folder.c_str(), folder.size()));
  std::wstring path = folder + app_key + L".ini";
  CreateParentDirectory(path);
  return path;
}

struct IniPaths {
  std::wstring telvar_config;
  std::wstring dt_config;
};

const IniPaths& Paths() {
  static std::once_flag once;
  static IniPaths paths;
  std::call_once(once, [] {
    paths.telvar_config = BuildIniPath(L"Halvex\\TelvarConfig");
    paths.dt_config = BuildIniPath(L"Halvex\\DtConfig");
  });
  return paths;
}

// Holds a named mutex for one read-increment-write; a holder that died leaves it abandoned,
// which counts as taken. A lock that cannot be had within 2 s is skipped rather than stalling
// the report.
class IniFileLock final {
 public:
  explicit IniFileLock(const std::wstring& file) {
    if (file.empty()) return;
    // The name comes from the path, so processes using the same file with the same spelling meet
    // at one mutex.
    mutex_ = CreateMutexW(nullptr, FALSE, HashedObjectName(L"TelvarIni_", file).c_str());
    if (!mutex_) return;
    const DWORD wait = WaitForSingleObject(mutex_, 2000);
    owned_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
  }
  ~IniFileLock() {
    // A mutex may be released only by the thread that owns it; after a timed-out wait just the
    // handle is closed.
    if (owned_) ReleaseMutex(mutex_);
    if (mutex_) CloseHandle(mutex_);
  }
  IniFileLock(const IniFileLock&) = delete;
  IniFileLock& operator=(const IniFileLock&) = delete;

 private:
  HANDLE mutex_ = nullptr;
  bool owned_ = false;
};

}  // namespace

std::wstring GetAppDataPath() {
  wchar_t buffer[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, buffer))) return {};
  std::wstring path = buffer;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CreateDirectoryTree(path.c_str());
  }
  return path;
}

void NormalizeSlashes(std::wstring& path) {
  for (auto& c : path) {
    if (c == L'/') c = L'\\';
  }
  std::wstring collapsed;
  collapsed.reserve(path.size());
  for (const wchar_t c : path) {
    if (c == L'\\' && !collapsed.empty() && collapsed.back() == L'\\') continue;
    collapsed += c;
  }
  path = std::move(collapsed);
}

void AddTrailingBackslash(std::wstring& path) {
  if (path.empty() || path.back() != L'\\') path += L'\\';
}

bool CreateDirectoryTree(const wchar_t* path) {
  if (!path) return false;
  std::wstring normalized = path;
  NormalizeSlashes(normalized);
  const auto first = normalized.find(L'\\');
  // Asks for at least two characters before the first backslash, as in C:\a. A path such as a\b is
  // refused, and so is a network path, whose leading pair has been collapsed to one.
  if (first == std::wstring::npos || first < 2) return false;
  AddTrailingBackslash(normalized);
  for (auto slash = normalized.find(L'\\'); slash != std::wstring::npos; slash = normalized.find(L'\\', slash + 1)) {
    const std::wstring prefix = normalized.substr(0, slash);
    const DWORD attributes = GetFileAttributesW(prefix.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    if (!CreateDirectoryW(prefix.c_str(), nullptr)) return false;
  }
  return true;
}

bool CreateParentDirectory(const std::wstring& file_path) {
  std::wstring path = file_path;
  NormalizeSlashes(path);
  const auto last = path.rfind(L'\\');
  // A bare file name leaves an empty path, for which CreateDirectoryTree returns false.
  path = last == std::wstring::npos ? std::wstring() : path.substr(0, last);
  return CreateDirectoryTree(path.c_str());
}

std::wstring GetExeFileName() {
  // Every event asks for it; the process image does not change.
  static const std::wstring name = [] {
    wchar_t buffer[MAX_PATH] = {};
    if (GetModuleFileNameW(nullptr, buffer, MAX_PATH) == 0 || buffer[0] == 0) return std::wstring();
    return std::wstring(PathFindFileNameW(buffer));
  }();
  return name;
}

std::string EnsureUtf8(const std::string& value) {
  if (value.empty() || Utf8String::IsValid(value)) return value;
  // Not UTF-8: read it as ANSI text, terminator included.
  const int length = static_cast<int>(value.size()) + 1;
  // The first call only measures; the second fills a string of that size.
  const int wide_length = MultiByteToWideChar(CP_ACP, 0, value.c_str(), length, nullptr, 0);
  std::string converted;
  if (wide_length > 0) {
    std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, value.c_str(), length, wide.data(), wide_length);
    std::vector<char> buffer(2 * static_cast<std::size_t>(length), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), wide_length, buffer.data(), static_cast<int>(buffer.size()),
                            nullptr, nullptr) > 0) {
      // Read as a C string, so the converted terminator does not become part of the result.
      converted = buffer.data();
    }
  }
  // Text that could not be converted is replaced by the fixed message, so callers do not get the
  // invalid bytes back.
  if (!converted.empty() && Utf8String::IsValid(converted)) return converted;
  return std::string(kInvalidUtf8);
}

void MergeParams(Params& target, const Params& source, bool ensure_utf8) {
  // A key present in both takes the value from source. Keys are copied as they are; the conversion
  // covers values.
  for (const auto& [key, value] : source) target[key] = ensure_utf8 ? EnsureUtf8(value) : value;
}

std::wstring HashedObjectName(std::wstring_view prefix, std::wstring_view text) {
  // Mixes in one character at a time; the unsigned product wraps by definition. Processes agree on
  // a name only while they use the same two constants, so changing either would separate their
  // locks. Upper and lower case give different names.
  std::uint64_t hash = 1469598103934665603ull;
  for (const wchar_t c : text) {
    hash ^= static_cast<std::uint32_t>(c);
    hash *= 1099511628211ull;
  }
  // Sixteen zero-padded hex digits and the terminator, so the suffix has a fixed length.
  wchar_t digits[17];
  swprintf(digits, 17, L"%016llx", static_cast<unsigned long long>(hash));
  return std::wstring(prefix) + digits;
}

std::wstring GetTelvarConfigIniPath() { return Paths().telvar_config; }
std::wstring GetDtConfigIniPath() { return Paths().dt_config; }

std::wstring NextLogId() {
  const std::wstring file = GetTelvarConfigIniPath();
  // Declared before the increment so that it is held across the read and the write; the mutex
  // inside IniCache covers just this process.
  IniFileLock lock(file);
  // The executable's name is the section, so programs sharing the file count separately.
  return IniCache::Instance().IncrementFromFile(file, GetExeFileName(), L"logid");
}

std::wstring ReadSeqTimestamp() {
  // Cached after the first call, so a change another process makes to the file later is not seen
  // here.
  return IniCache::Instance().GetValue(GetDtConfigIniPath(), L"seq_time", L"timestamp", L"0");
}

std::int64_t UnixTimeMs() { return clock_ticks::UnixTicks() / 10000; }

}  // namespace utils
