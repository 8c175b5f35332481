// The registry file of one system root: keys and typed values in SQLite, shared by every process
// of the root. WAL mode and a busy time-out let concurrent processes write without losing
// anything; every change runs in its own immediate transaction, and reading (opening a laid-out
// file included) never takes the write lock. Names are matched through a
// folded copy (platform::FoldCase, full Unicode, not SQLite's ASCII-only NOCASE).
// One Store per process and registry file, shared by the key handles opened on it; its methods
// serialise on one mutex and throw SQLite::Exception on database failures. Key lookups, value
// reads and the listings of a key's values and sub-keys are kept in a per-process cache that
// lives only while the root's change counter stays unchanged, so a read never misses a change
// that any process has committed before it, and an enumeration that asks index by index reads
// the key's listing once.
#pragma once

#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "change_counter.h"

namespace platform::registry {

// Ids of the two stored hives' root keys.
inline constexpr std::int64_t kLocalMachineRoot = 1;
inline constexpr std::int64_t kCurrentUserRoot = 2;

struct StoredValue {
  std::wstring name;
  std::uint32_t type = 0;
  std::string data;  // the bytes Windows stores: strings in UTF-16LE
};

// A key's listing as read at one moment; never changed once read.
using ValueList = std::shared_ptr<const std::vector<StoredValue>>;
using NameList = std::shared_ptr<const std::vector<std::wstring>>;

// Case-folded form of a key or value name, used for matching.
std::string FoldName(std::wstring_view name);

class Store final {
 public:
  // The store of the current system root's registry file.
  static std::shared_ptr<Store> ForCurrentRoot();

  explicit Store(const std::filesystem::path& file);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::filesystem::path& File() const { return file_; }

  bool KeyExists(std::int64_t key);
  // The key at `path` below `parent`, if every part exists.
  std::optional<std::int64_t> FindKey(std::int64_t parent, const std::vector<std::wstring>& path);
  // Creates the missing keys of `path` below `parent`; `created` tells whether the last one was new.
  // Nullopt when `parent` itself no longer exists.
  std::optional<std::int64_t> CreateKey(std::int64_t parent, const std::vector<std::wstring>& path, bool& created);
  // Deletes a key with its values; a key with sub-keys stays.
  enum class DeleteResult { kDeleted, kMissing, kHasSubKeys };
  DeleteResult DeleteKeyById(std::int64_t key);

  // The sub-key names of the keys `rows` (one key, or the parts of a merged view), each name
  // once (the first key's spelling wins), in the order of their folded forms.
  NameList SubKeyNames(const std::vector<std::int64_t>& rows);
  // Last write time of a key in 100 ns units since 1601 (FILETIME).
  std::uint64_t LastWriteTime(std::int64_t key);

  std::optional<StoredValue> GetValue(std::int64_t key, std::wstring_view name);
  // The values of the keys `rows`, each name once (the first key's value wins), key by key in
  // the order they were first written.
  ValueList Values(const std::vector<std::int64_t>& rows);
  // False when the key no longer exists.
  bool SetValue(std::int64_t key, std::wstring_view name, std::uint32_t type, const std::string& data);
  bool DeleteValue(std::int64_t key, std::wstring_view name);

 private:
  class ChangeScope;
  // Whether the file already has its journal mode, tables and classes keys (reads only).
  bool LaidOut();
  void CreateSchema();
  // Drops the cache when another change was committed since it was filled.
  void SyncCacheLocked();
  void ForgetListingsLocked();
  // Makes room for a listing of `bytes` about to be cached.
  void KeepListingLocked(std::size_t bytes);
  void Touch(std::int64_t key);
  DeleteResult DeleteKeyLocked(std::int64_t key);
  bool KeyExistsLocked(std::int64_t key);

  std::filesystem::path file_;
  std::mutex mutex_;
  SQLite::Database db_;
  ChangeCounter changes_;
  std::uint64_t cached_changes_ = 0;
  std::map<std::pair<std::int64_t, std::string>, std::optional<std::int64_t>> child_cache_;
  std::map<std::int64_t, bool> key_cache_;
  std::map<std::pair<std::int64_t, std::string>, std::optional<StoredValue>> value_cache_;
  std::map<std::vector<std::int64_t>, ValueList> value_list_cache_;
  std::map<std::vector<std::int64_t>, NameList> sub_key_cache_;
  std::size_t listed_bytes_ = 0;  // held by the two listing caches
};

}  // namespace platform::registry
