// IniCache: the process-wide cache of the SDK's INI values (file, section, key -> value; exact,
// case-sensitive comparison). A value is read from disk once and then served from the cache;
// Flush writes back only the values this process set, so another program's values are never
// overwritten with what this process merely read. Instance lives until the process ends; all
// members are thread-safe (one internal lock).
#pragma once

#include <map>
#include <mutex>
#include <string>

class IniCache final {
 public:
  static IniCache& Instance();

  std::wstring GetValue(const std::wstring& file, const std::wstring& section, const std::wstring& key,
                        const std::wstring& default_value);
  // Stores in the cache only; the next Flush writes it.
  void SetValue(const std::wstring& file, const std::wstring& section, const std::wstring& key,
                const std::wstring& value);
  void Flush();

  // Reads the number under `key` from the file itself (not the cache), writes it plus one back
  // at once and caches it; the caller holds the file's cross-process lock.
  std::wstring IncrementFromFile(const std::wstring& file, const std::wstring& section, const std::wstring& key);

  IniCache(const IniCache&) = delete;
  IniCache& operator=(const IniCache&) = delete;

 private:
  IniCache() = default;
  struct Entry {
    std::wstring value;
    bool dirty = false;
  };
  static std::wstring ReadFromFile(const std::wstring& file, const std::wstring& section, const std::wstring& key,
                                   const std::wstring& default_value);

  std::mutex mutex_;
  std::map<std::wstring, std::map<std::wstring, std::map<std::wstring, Entry>>> files_;
};
