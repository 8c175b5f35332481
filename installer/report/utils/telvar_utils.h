// The analytics SDK's small helpers (namespace utils): the application-data folder and directory
// trees, the executable's file name, the repair of parameter values that are not UTF-8
// (conversions between UTF-8 and wide text are common/text_util's), parameter-map merging, and
// the two INI values the events carry (the per-executable "logid" counter and the "seq_time"
// timestamp). Stateless apart from the INI
// paths and the executable's name (fixed once per process) and the IniCache; every function may
// be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace utils {

using Params = std::map<std::string, std::string>;

std::wstring GetAppDataPath();
bool CreateDirectoryTree(const wchar_t* path);
bool CreateParentDirectory(const std::wstring& file_path);
void NormalizeSlashes(std::wstring& path);
void AddTrailingBackslash(std::wstring& path);
std::wstring GetExeFileName();

// The value when empty or UTF-8; else its ANSI reading converted to UTF-8; else
// "Invalid UTF-8 String".
std::string EnsureUtf8(const std::string& value);
void MergeParams(Params& target, const Params& source, bool ensure_utf8);

// Both paths are fixed on the first call of either with the app key then in force; empty while
// the app key is empty.
std::wstring GetTelvarConfigIniPath();
std::wstring GetDtConfigIniPath();

// `prefix` and 16 hexadecimal digits of a 64-bit FNV-1a hash of `text`: a stable name for a
// kernel object that every process working on the same file or executable agrees on.
std::wstring HashedObjectName(std::wstring_view prefix, std::wstring_view text);

// The next "logid" of this executable: read, incremented and written back under a lock shared
// with every process using the same file, so no increment is lost.
std::wstring NextLogId();
std::wstring ReadSeqTimestamp();

// Milliseconds since 1970-01-01 UTC by the system clock (GetSystemTimeAsFileTime).
std::int64_t UnixTimeMs();

}  // namespace utils
