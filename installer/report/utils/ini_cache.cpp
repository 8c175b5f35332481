/*
 * Serves INI values from nested maps (file, section, key) with the Windows profile calls behind
 * them. GetValue fills an entry on a miss, SetValue marks one dirty, and Flush writes the dirty
 * ones and clears their mark. IncrementFromFile goes past the cached value, because another
 * process may have advanced the number on disk. The lock is held during disk access as well, so a
 * slow file delays other callers.
 */
#include "report/utils/ini_cache.h"

#include <windows.h>

#include <cwchar>

IniCache& IniCache::Instance() {
  // Never destroyed: reports may still run while statics are torn down at exit.
  static IniCache* const instance = new IniCache();
  return *instance;
}

std::wstring IniCache::ReadFromFile(const std::wstring& file, const std::wstring& section, const std::wstring& key,
                                    const std::wstring& default_value) {
  if (file.empty()) return default_value;
  wchar_t buffer[260] = {};
  // The size includes the terminator, so a value longer than 258 characters comes back cut.
  GetPrivateProfileStringW(section.c_str(), key.c_str(), default_value.c_str(), buffer, 259, file.c_str());
  return buffer;
}

std::wstring IniCache::GetValue(const std::wstring& file, const std::wstring& section, const std::wstring& key,
                                const std::wstring& default_value) {
  std::lock_guard lock(mutex_);
  auto& keys = files_[file][section];
  const auto it = keys.find(key);
  if (it != keys.end()) return it->second.value;
  std::wstring value = ReadFromFile(file, section, key, default_value);
  // A missing key caches the default it was asked with; a later call with another default still
  // gets the first one.
  keys[key] = Entry{value, false};
  return value;
}

void IniCache::SetValue(const std::wstring& file, const std::wstring& section, const std::wstring& key,
                        const std::wstring& value) {
  std::lock_guard lock(mutex_);
  files_[file][section][key] = Entry{value, true};
}

void IniCache::Flush() {
  std::lock_guard lock(mutex_);
  for (auto& [file, sections] : files_) {
    if (file.empty()) continue;
    for (auto& [section, keys] : sections) {
      for (auto& [key, entry] : keys) {
        if (!entry.dirty) continue;
        WritePrivateProfileStringW(section.c_str(), key.c_str(), entry.value.c_str(), file.c_str());
        entry.dirty = false;
      }
    }
  }
}

std::wstring IniCache::IncrementFromFile(const std::wstring& file, const std::wstring& section,
                                         const std::wstring& key) {
  std::lock_guard lock(mutex_);
  auto& entry = files_[file][section][key];
  // Without a file the counter lives in this process only.
  const std::wstring current = file.empty() ? (entry.value.empty() ? L"0" : entry.value)
                                            : ReadFromFile(file, section, key, L"0");
  // Wraps at the largest value instead of overflowing.
  const auto next = static_cast<long long>(static_cast<unsigned long long>(std::wcstoll(current.c_str(), nullptr, 10)) + 1);
  // L"41" becomes L"42"; text that does not start with a number parses as 0 and becomes L"1".
  entry.value = std::to_wstring(next);
  // Left clean because the number is written right here; a later Flush could otherwise put it back
  // over a higher one from another process.
  entry.dirty = false;
  if (!file.empty()) WritePrivateProfileStringW(section.c_str(), key.c_str(), entry.value.c_str(), file.c_str());
  return entry.value;
}
