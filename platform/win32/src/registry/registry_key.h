// An opened registry key: the object behind an HKEY. A key of a stored hive is pinned to its
// row, so a handle to a key that another process deleted answers ERROR_KEY_DELETED. A key of the
// HKEY_CLASSES_ROOT view is a pair of locations (the user's Software\Classes part first, then
// the machine's), resolved on every call so that it sees changes made by other processes.
// Every method returns a Win32 error code and may throw SQLite::Exception; the Reg* functions
// translate. Immutable after construction, so any thread may use it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "registry_store.h"
#include "win32/base.h"

namespace platform::registry {

class RegistryKey final : public HandleObject {
 public:
  // The key behind a predefined or opened handle; null for anything else.
  static std::shared_ptr<RegistryKey> FromHandle(HKEY handle);

  // Splits a sub-key path into its parts; false for a malformed path (leading or doubled "\").
  static bool SplitPath(std::wstring_view sub_key, std::vector<std::wstring>& parts);

  DWORD Open(const std::vector<std::wstring>& sub_key, REGSAM access, bool create,
             std::shared_ptr<RegistryKey>& result, bool& created) const;
  DWORD QueryValue(std::wstring_view name, StoredValue& value) const;
  DWORD SetValue(std::wstring_view name, DWORD type, const std::string& data) const;
  DWORD DeleteValue(std::wstring_view name) const;
  // Deletes the sub-key (this key itself for an empty path) when it has no sub-keys.
  DWORD DeleteSubKey(const std::vector<std::wstring>& sub_key) const;
  DWORD SubKeyNames(NameList& names) const;
  DWORD Values(ValueList& values) const;
  DWORD LastWriteTime(std::uint64_t& file_time) const;

  REGSAM Access() const { return access_; }

 private:
  struct Location {
    std::int64_t root = 0;            // hive root row
    std::vector<std::wstring> path;   // parts below the hive root
  };

  RegistryKey(std::shared_ptr<Store> store, std::vector<Location> locations, std::optional<std::int64_t> pinned,
              REGSAM access);

  // Row of each location, nullopt where it does not exist.
  std::vector<std::optional<std::int64_t>> Resolve() const;
  // The rows of the locations that exist.
  std::vector<std::int64_t> ExistingRows() const;
  // A listing of the existing locations, read by `read`, when the handle has the `needed` right.
  template <typename List>
  DWORD Listing(REGSAM needed, List (Store::*read)(const std::vector<std::int64_t>&), List& list) const;
  // The location writes go to and its row: the first one that exists.
  bool WriteTarget(Location& location, std::int64_t& row) const;
  bool HasAccess(REGSAM needed) const { return (access_ & needed) == needed; }

  std::shared_ptr<Store> store_;
  std::vector<Location> locations_;
  std::optional<std::int64_t> pinned_;  // row of a stored-hive key
  REGSAM access_;
};

}  // namespace platform::registry
