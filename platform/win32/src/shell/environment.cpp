/*
 * Answers the Windows environment calls from two sources: variables derived from the system root,
 * and the host process's own environment. A root variable hides a host variable of the same name
 * until it is set or removed here; from then on its name is in a marker variable and only the host
 * counts. Because that marker is itself a host variable, child processes inherit it with the
 * values. Lookups and changes run under one mutex, taken by the public calls and not by the
 * helpers, which must be called with it held.
 */
#include "win32/environment.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "win32/system_root.h"
#include "win32/wide.h"

extern char** environ;

namespace {

// Host variable naming the Windows variables this process (or a parent) set or removed, so
// that their host value, not the root's, is the answer.
constexpr const char* kChangedNames = "CORVANE_WINDOWS_ENV_CHANGED";

// Allocated once and not destroyed, so calls made while static objects are being torn down at exit
// can still lock it.
std::mutex& EnvironmentMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// The Windows variables of the machine, by folded name (platform::FoldCase).
std::map<std::wstring, std::wstring> RootVariables() {
  const auto& root = platform::SystemRoot::Get();
  const std::wstring windows = root.KnownFolder("Windows");
  const std::wstring profile = root.KnownFolder("Profile");
  const std::wstring program_files = root.KnownFolder("ProgramFiles");
  const std::wstring program_data = root.KnownFolder("ProgramData");
  const std::wstring temp = root.KnownFolder("Temp");
  std::wstring computer = root.ComputerName().substr(0, MAX_COMPUTERNAME_LENGTH);
  // The drive variables are cut after two characters: a profile of C:\Users\me gives HOMEDRIVE C:
  // and HOMEPATH \Users\me. Both folders therefore have to begin with a drive letter and colon.
  const std::pair<const wchar_t*, std::wstring> variables[] = {
      {L"ALLUSERSPROFILE", program_data},
      {L"APPDATA", root.KnownFolder("RoamingAppData")},
      {L"COMMONPROGRAMFILES", program_files + L"\\Common Files"},
      {L"COMPUTERNAME", platform::UpperCase(computer)},
      {L"HOMEDRIVE", profile.substr(0, 2)},
      {L"HOMEPATH", profile.substr(2)},
      {L"LOCALAPPDATA", root.KnownFolder("LocalAppData")},
      {L"OS", L"Windows_NT"},
      {L"PROCESSOR_ARCHITECTURE", L"AMD64"},
      {L"PROGRAMDATA", program_data},
      {L"PROGRAMFILES", program_files},
      {L"PROGRAMFILES(X86)", root.KnownFolder("ProgramFilesX86")},
      {L"PROGRAMW6432", program_files},
      {L"PUBLIC", root.KnownFolder("Public")},
      {L"SYSTEMDRIVE", windows.substr(0, 2)},
      {L"SYSTEMROOT", windows},
      {L"TEMP", temp},
      {L"TMP", temp},
      {L"USERNAME", root.UserName()},
      {L"USERPROFILE", profile},
      {L"WINDIR", windows},
  };
  std::map<std::wstring, std::wstring> by_name;
  for (const auto& [name, value] : variables) by_name.emplace(platform::FoldCase(name), value);
  return by_name;
}

// The host variable whose name matches case-insensitively: its exact name and value.
std::optional<std::pair<std::string, std::string>> FindHost(const std::wstring& name) {
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string text(*entry);
    // Searching from index 1 lets a name begin with an equals sign: "=C:=C:\dir" splits into "=C:"
    // and "C:\dir".
    const std::size_t equals = text.find('=', 1);
    if (equals == std::string::npos) continue;
    if (platform::EqualsNoCase(platform::Utf8ToWide(text.substr(0, equals)), name))
      return std::make_pair(text.substr(0, equals), text.substr(equals + 1));
  }
  return std::nullopt;
}

// Splits the marker at semicolons and skips empty pieces, so "a;;b" yields a and b, and an unset
// marker yields no names.
std::vector<std::wstring> ChangedNames() {
  std::vector<std::wstring> names;
  const char* list = std::getenv(kChangedNames);
  std::wstring text = list ? platform::Utf8ToWide(list) : L"";
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(L';', start);
    if (end == std::wstring::npos) end = text.size();
    if (end > start) names.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// Expects a folded name, since Lookup compares folded names with the list exactly. A name already
// listed is not added twice.
void MarkChanged(const std::wstring& folded_name) {
  auto names = ChangedNames();
  if (std::find(names.begin(), names.end(), folded_name) != names.end()) return;
  names.push_back(folded_name);
  std::wstring list;
  for (const auto& name : names) list += (list.empty() ? L"" : L";") + name;
  setenv(kChangedNames, platform::WideToUtf8(list).c_str(), 1);
}

// `root_variables` is RootVariables(), made once by each call that looks names up.
std::optional<std::wstring> Lookup(const std::map<std::wstring, std::wstring>& root_variables, const std::wstring& name) {
  const std::wstring folded = platform::FoldCase(name);
  const auto changed = ChangedNames();
  // A changed name skips the root's value. If it was removed, the host has no entry either, and
  // the lookup ends as not found instead of bringing the root's value back.
  if (std::find(changed.begin(), changed.end(), folded) == changed.end()) {
    if (const auto it = root_variables.find(folded); it != root_variables.end()) return it->second;
  }
  if (const auto host = FindHost(name)) return platform::Utf8ToWide(host->second);
  return std::nullopt;
}

// Copies by the rule of the environment calls: the length without NUL when it fits, else the
// size needed with the NUL.
DWORD CopyOut(const std::wstring& text, LPWSTR buffer, DWORD size) {
  // For a text of 3 characters, size 4 copies it and returns 3, while size 3 leaves the buffer
  // untouched and returns 4. A result not below the given size thus means nothing was copied.
  if (!buffer || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
  std::wmemcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

}  // namespace

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  if (!name) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  // setenv and unsetenv may move or replace the entries of environ, so walking it has to exclude
  // SetEnvironmentVariableW.
  std::lock_guard lock(EnvironmentMutex());
  const auto value = Lookup(RootVariables(), name);
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  // Zero is returned for an empty variable as well as for a missing one, so callers need the last
  // error to tell them apart.
  SetLastError(ERROR_SUCCESS);
  if (value->empty() && buffer && size) {
    buffer[0] = L'\0';
    return 0;
  }
  return CopyOut(*value, buffer, size);
}

// A null value removes the variable. Host names are case-sensitive, so `Path` and `PATH` can exist
// side by side; the loop unsets every spelling before the new value is stored, otherwise FindHost
// could still return an old one.
BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
  if (!name || !*name || std::wcschr(name, L'=')) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(EnvironmentMutex());
  const std::wstring folded = platform::FoldCase(name);
  while (const auto host = FindHost(name)) unsetenv(host->first.c_str());
  if (value) setenv(platform::WideToUtf8(name).c_str(), platform::WideToUtf8(value).c_str(), 1);
  // Only names the root also defines need the mark, and they need it after a removal too. Other
  // names are answered by the host anyway.
  if (RootVariables().count(folded)) MarkChanged(folded);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Merges both sources under the precedence Lookup uses, so the block agrees with single queries.
// The caller owns the result and returns it through FreeEnvironmentStringsW.
LPWCH GetEnvironmentStringsW() {
  std::map<std::wstring, std::wstring> entries;  // by folded name: the entry's text
  {
    std::lock_guard lock(EnvironmentMutex());
    const auto root_variables = RootVariables();
    const auto changed = ChangedNames();
    const auto is_changed = [&](const std::wstring& folded) {
      return std::find(changed.begin(), changed.end(), folded) != changed.end();
    };
    // The Windows variables' names are upper-case ASCII: shown as Windows lists them.
    for (const auto& [folded, value] : root_variables) {
      if (!is_changed(folded)) entries[folded] = platform::UpperCase(folded) + L"=" + value;
    }
    const std::wstring own_marker = platform::FoldCase(platform::Utf8ToWide(kChangedNames));
    for (char** entry = environ; entry && *entry; ++entry) {
      const std::wstring text = platform::Utf8ToWide(*entry);
      const std::size_t equals = text.find(L'=', 1);
      if (equals == std::wstring::npos) continue;
      const std::wstring folded = platform::FoldCase(text.substr(0, equals));
      // The marker is internal bookkeeping and is kept out of what the program sees.
      if (folded == own_marker) continue;
      if (root_variables.count(folded) && !is_changed(folded)) continue;  // the root's value answers
      // emplace keeps the first of several spellings, the same one FindHost would return.
      entries.emplace(folded, text);
    }
  }
  std::wstring block;
  // Each entry carries its own NUL and one more ends the block: "A=1" and "B=2" take 4 + 4 + 1 = 9
  // characters. The copy below goes by length because a string copy would stop at the first NUL.
  for (const auto& [folded, text] : entries) block += text + L'\0';
  block += L'\0';
  auto* copy = new WCHAR[block.size()];
  std::wmemcpy(copy, block.data(), block.size());
  return copy;
}

// Must be given a pointer from GetEnvironmentStringsW, as delete[] matches the new[] there; null
// does nothing.
BOOL FreeEnvironmentStringsW(LPWCH block) {
  delete[] block;
  return TRUE;
}

// Replaces %NAME% references in one pass; inserted values are not scanned again. Unknown
// references stay in the text as written, and so does %%, whose empty name is not looked up.
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
  if (!source) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::wstring text(source);
  std::wstring expanded;
  {
    std::lock_guard lock(EnvironmentMutex());
    const auto root_variables = RootVariables();
    std::size_t i = 0;
    while (i < text.size()) {
      const std::size_t open = text.find(L'%', i);
      const std::size_t close = open == std::wstring::npos ? std::wstring::npos : text.find(L'%', open + 1);
      if (close == std::wstring::npos) {
        expanded += text.substr(i);
        break;
      }
      expanded += text.substr(i, open - i);
      const auto value =
          close > open + 1 ? Lookup(root_variables, text.substr(open + 1, close - open - 1)) : std::nullopt;
      if (value) {
        expanded += *value;
        i = close + 1;
      } else {
        expanded += text.substr(open, close - open);  // the closing % may open the next reference
        // Resuming at the closing % matters for "%nope%TEMP%": "%nope" is copied as it stands,
        // then "%TEMP%" is read as a reference of its own.
        i = close;
      }
    }
  }
  // A destination that is too small is left untouched, and the returned size, which includes the
  // NUL, tells the caller what to allocate.
  if (destination && size > expanded.size()) std::wmemcpy(destination, expanded.c_str(), expanded.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(expanded.size() + 1);
}

DWORD GetTempPathW(DWORD buffer_length, LPWSTR buffer) {
  std::wstring path;
  {
    std::lock_guard lock(EnvironmentMutex());
    const auto root_variables = RootVariables();
    for (const wchar_t* name : {L"TMP", L"TEMP", L"USERPROFILE"}) {
      // An empty value counts as unset here, so the search moves on to the next name.
      if (auto value = Lookup(root_variables, name); value && !value->empty()) {
        path = *value;
        break;
      }
    }
  }
  if (path.empty()) path = platform::SystemRoot::Get().KnownFolder("Windows");
  if (path.back() != L'\\') path += L'\\';
  SetLastError(ERROR_SUCCESS);
  return CopyOut(path, buffer, buffer_length);
}

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) {
  return CopyOut(platform::SystemRoot::Get().KnownFolder("Windows"), buffer, size);
}

// `size` works both ways: for a 5-letter name, 5 on entry fails and becomes 6, the room needed
// with the NUL, while 6 succeeds and becomes 5, the length without it.
BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::wstring name = platform::UpperCase(platform::SystemRoot::Get().ComputerName().substr(0, MAX_COMPUTERNAME_LENGTH));
  if (!buffer || *size <= name.size()) {
    *size = static_cast<DWORD>(name.size() + 1);
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  std::wmemcpy(buffer, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size());
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
