/*
 * Keeps the registry tree in one SQLite file: key rows point to their parent row, value rows to
 * their key, and both are matched by a folded name stored beside the original spelling. Lookups
 * and listings answer from caches in memory, which SyncCacheLocked empties once the shared change
 * counter has moved. Changes to keys and values run in an IMMEDIATE transaction inside a
 * ChangeScope, whose bumps make this process and the others drop what they cached. The store's
 * mutex guards the connection and the caches, and the methods whose names end in Locked expect it
 * to be held.
 */
#include "registry_store.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <chrono>
#include <map>
#include <set>

#include "win32/clock.h"
#include "win32/system_root.h"
#include "win32/wide.h"

namespace platform::registry {
namespace {

// How long SQLite waits for another connection's lock before the call fails with an exception.
constexpr int kBusyTimeoutMs = 10000;
// Entries of the read cache before it starts over: reads of many distinct values stay bounded.
constexpr std::size_t kCacheLimit = 4096;
// Bytes the cached listings of keys may hold before they are read afresh.
constexpr std::size_t kListedBytesLimit = 64 * 1024 * 1024;

// File times count steps of 100 nanoseconds, so one second after the Unix epoch is 1,000,000,000 /
// 100 = 10,000,000 ticks on top of the constant.
std::int64_t NowAsFileTime() {
  const auto since_epoch = clock::WallNow().time_since_epoch();
  const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100;
  return static_cast<std::int64_t>(kUnixEpochAsFileTime) + ticks;
}

}  // namespace

// This form is written to the file and used as a cache key, so a different folding would no longer
// find rows stored earlier.
std::string FoldName(std::wstring_view name) { return WideToUtf8(FoldCase(name)); }

// Returns one shared store per registry file. The map holds weak pointers, so a store from an
// earlier root closes when its last key goes, but is found again while still in use instead of
// being opened twice.
std::shared_ptr<Store> Store::ForCurrentRoot() {
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::weak_ptr<Store>> stores;
  static std::shared_ptr<Store> current;  // kept open between calls; replaced when the root changes
  const std::filesystem::path file = SystemRoot::Get().RegistryFile();
  std::lock_guard lock(mutex);
  if (current && current->File() == file) return current;
  auto& slot = stores[file];
  // Null for a file not seen before and for a store already destroyed; both cases open it anew. If
  // opening throws, current stays null and the next call tries again.
  current = slot.lock();
  if (!current) {
    current = std::make_shared<Store>(file);
    slot = current;
  }
  return current;
}

// Brackets one change: the counter moves before the change begins and again after it ended
// (committed, rolled back or failed), so no reader keeps what it read while the change ran.
class Store::ChangeScope final {
 public:
  explicit ChangeScope(ChangeCounter& changes) : changes_(changes) { changes_.Bump(); }
  ~ChangeScope() { changes_.Bump(); }
  ChangeScope(const ChangeScope&) = delete;
  ChangeScope& operator=(const ChangeScope&) = delete;

 private:
  ChangeCounter& changes_;
};

// The cached count starts one below the counter, so the first sync sees a difference and begins
// with empty caches.
Store::Store(const std::filesystem::path& file)
    : file_(file),
      db_(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, kBusyTimeoutMs),
      changes_(file),
      cached_changes_(changes_.Load() - 1) {
  // This setting belongs to the connection and not to the file, so it must come before the early
  // return.
  db_.exec("PRAGMA synchronous=NORMAL");
  // A file laid out before is only read here: a process that only queries never waits for the
  // write lock that another process may hold.
  if (LaidOut()) return;
  // WAL mode is remembered in the file and cannot be switched on inside a transaction, so it is
  // set before CreateSchema opens one. Two processes may both get this far: the steps below leave
  // existing tables and keys as they are.
  db_.exec("PRAGMA journal_mode=WAL");
  CreateSchema();
  // Windows always has the two classes keys that HKEY_CLASSES_ROOT merges.
  bool created = false;
  CreateKey(kLocalMachineRoot, {L"SOFTWARE", L"Classes"}, created);
  CreateKey(kCurrentUserRoot, {L"Software", L"Classes"}, created);
}

// The order of the checks matters: FindKey would throw if the keys table did not exist. If either
// classes key is missing the answer is false, and the constructor completes the layout.
bool Store::LaidOut() {
  if (db_.execAndGet("PRAGMA journal_mode").getString() != "wal") return false;
  if (db_.execAndGet("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('keys', 'key_values')")
          .getInt() != 2)
    return false;
  return FindKey(kLocalMachineRoot, {L"SOFTWARE", L"Classes"}) && FindKey(kCurrentUserRoot, {L"Software", L"Classes"});
}

void Store::CreateSchema() {
  // IMMEDIATE takes the write lock at once, so processes starting together lay out the file one
  // after the other.
  SQLite::Transaction transaction(db_, SQLite::TransactionBehavior::IMMEDIATE);
  // The UNIQUE pairs allow one row per folded name within a parent or key. AUTOINCREMENT keeps the
  // id of a deleted key from being given to a new one, which would bring stale pinned handles back
  // to life, and seq preserves the order in which values were first set.
  db_.exec(
      "CREATE TABLE IF NOT EXISTS keys ("
      " id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL, name TEXT NOT NULL,"
      " folded TEXT NOT NULL, written INTEGER NOT NULL, UNIQUE(parent, folded));"
      "CREATE TABLE IF NOT EXISTS key_values ("
      " seq INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL, name TEXT NOT NULL,"
      " folded TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, folded));");
  // The hive roots have fixed ids and a parent of 0, which is no row. IGNORE leaves roots from an
  // earlier run alone, with their write times.
  SQLite::Statement roots(db_,
                          "INSERT OR IGNORE INTO keys(id, parent, name, folded, written) VALUES"
                          " (1, 0, 'HKEY_LOCAL_MACHINE', 'hkey_local_machine', ?1),"
                          " (2, 0, 'HKEY_CURRENT_USER', 'hkey_current_user', ?1)");
  roots.bind(1, NowAsFileTime());
  roots.exec();
  transaction.commit();
}

// Must run before a cache is consulted. The counter is loaded before the database is read, so a
// change that overlaps the read leaves cached_changes_ behind and the next call discards the
// result. Reaching 4096 entries clears only the three lookup caches; the listings have their own
// byte limit and go when the counter moves.
void Store::SyncCacheLocked() {
  const std::uint64_t changes = changes_.Load();
  const std::size_t entries = child_cache_.size() + key_cache_.size() + value_cache_.size();
  if (changes == cached_changes_ && entries < kCacheLimit) return;
  child_cache_.clear();
  key_cache_.clear();
  value_cache_.clear();
  if (changes != cached_changes_) ForgetListingsLocked();
  cached_changes_ = changes;
}

// Lists already handed out are shared pointers, so callers can go on using them after this.
void Store::ForgetListingsLocked() {
  value_list_cache_.clear();
  sub_key_cache_.clear();
  listed_bytes_ = 0;
}

// Call this before storing the new listing, or it could be thrown out at once. With 60 MiB held,
// another 10 MiB passes the 64 MiB limit, so both listing caches are emptied and the count
// restarts at 10 MiB.
void Store::KeepListingLocked(std::size_t bytes) {
  // The newest listing is always kept, however large: an enumeration of it reads it once.
  if (listed_bytes_ + bytes > kListedBytesLimit) ForgetListingsLocked();
  listed_bytes_ += bytes;
}

bool Store::KeyExists(std::int64_t key) {
  std::lock_guard lock(mutex_);
  SyncCacheLocked();
  const auto cached = key_cache_.find(key);
  if (cached != key_cache_.end()) return cached->second;
  const bool exists = KeyExistsLocked(key);
  // Absence is remembered as well, until the counter moves or the cache fills up.
  key_cache_.emplace(key, exists);
  return exists;
}

// Goes past the cache on purpose: the writers call it inside their transaction, where the answer
// must hold until they commit.
bool Store::KeyExistsLocked(std::int64_t key) {
  SQLite::Statement query(db_, "SELECT 1 FROM keys WHERE id = ?");
  query.bind(1, key);
  return query.executeStep();
}

// Walks down one part at a time and caches each step, so paths with a common beginning share
// entries. An empty path returns the parent without checking that it exists.
std::optional<std::int64_t> Store::FindKey(std::int64_t parent, const std::vector<std::wstring>& path) {
  std::lock_guard lock(mutex_);
  SyncCacheLocked();
  std::optional<SQLite::Statement> query;
  std::int64_t current = parent;
  for (const auto& part : path) {
    // A new entry starts without an id. If the query finds no row it stays that way and records
    // that the child does not exist.
    auto [entry, added] = child_cache_.try_emplace({current, FoldName(part)});
    if (added) {
      try {
        // Prepared at the first cache miss, so a path known in full never touches the database.
        if (!query) query.emplace(db_, "SELECT id FROM keys WHERE parent = ? AND folded = ?");
        query->reset();
        query->bind(1, current);
        query->bind(2, entry->first.second);
        if (query->executeStep()) entry->second = query->getColumn(0).getInt64();
      } catch (...) {
        child_cache_.erase(entry);  // a failed read is not an answer
        throw;
      }
    }
    if (!entry->second) return std::nullopt;
    current = *entry->second;
  }
  return current;
}

// Creates the missing parts of the path in one transaction, so a failure midway leaves none of
// them behind. The flag reflects the last part: with "a" present and "b" new, "a\b" reports true,
// and an empty path reports false.
std::optional<std::int64_t> Store::CreateKey(std::int64_t parent, const std::vector<std::wstring>& path,
                                             bool& created) {
  std::lock_guard lock(mutex_);
  // Declared before the transaction so that it is destroyed after it: the second bump has to
  // follow the commit or rollback.
  ChangeScope change(changes_);
  SQLite::Transaction transaction(db_, SQLite::TransactionBehavior::IMMEDIATE);
  // Leaving without a commit lets the transaction's destructor roll back; the other writers rely
  // on this too.
  if (!KeyExistsLocked(parent)) return std::nullopt;
  SQLite::Statement find(db_, "SELECT id FROM keys WHERE parent = ? AND folded = ?");
  SQLite::Statement insert(db_, "INSERT INTO keys(parent, name, folded, written) VALUES (?, ?, ?, ?)");
  std::int64_t current = parent;
  created = false;
  for (const auto& part : path) {
    const std::string folded = FoldName(part);
    find.reset();
    find.bind(1, current);
    find.bind(2, folded);
    if (find.executeStep()) {
      current = find.getColumn(0).getInt64();
      created = false;
      continue;
    }
    insert.reset();
    insert.bind(1, current);
    insert.bind(2, WideToUtf8(part));
    insert.bind(3, folded);
    insert.bind(4, NowAsFileTime());
    insert.exec();
    // The mutex keeps other threads off this connection, so the last row id is that of the insert
    // just made.
    current = db_.getLastInsertRowid();
    created = true;
  }
  transaction.commit();
  return current;
}

Store::DeleteResult Store::DeleteKeyById(std::int64_t key) {
  std::lock_guard lock(mutex_);
  return DeleteKeyLocked(key);
}

Store::DeleteResult Store::DeleteKeyLocked(std::int64_t key) {
  ChangeScope change(changes_);
  SQLite::Transaction transaction(db_, SQLite::TransactionBehavior::IMMEDIATE);
  if (!KeyExistsLocked(key)) return DeleteResult::kMissing;
  SQLite::Statement children(db_, "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
  children.bind(1, key);
  // Checked under the write lock, so no other process can add a sub-key between this test and the
  // deletion.
  if (children.executeStep()) return DeleteResult::kHasSubKeys;
  // The tables have no foreign key, so the values must be deleted explicitly or they would remain
  // without their key.
  SQLite::Statement values(db_, "DELETE FROM key_values WHERE key = ?");
  values.bind(1, key);
  values.exec();
  SQLite::Statement remove(db_, "DELETE FROM keys WHERE id = ?");
  remove.bind(1, key);
  remove.exec();
  transaction.commit();
  return DeleteResult::kDeleted;
}

// Merges the children of the given rows into one list sorted by folded name. The first row to
// supply a name sets its spelling: ".txt" in the first and ".TXT" in the second give a single
// ".txt". The order of rows is therefore part of the cache key.
NameList Store::SubKeyNames(const std::vector<std::int64_t>& rows) {
  std::lock_guard lock(mutex_);
  SyncCacheLocked();
  if (const auto cached = sub_key_cache_.find(rows); cached != sub_key_cache_.end()) return cached->second;
  SQLite::Statement query(db_, "SELECT folded, name FROM keys WHERE parent = ?");
  std::map<std::string, std::wstring> by_folded;
  for (const std::int64_t row : rows) {
    query.reset();
    query.bind(1, row);
    while (query.executeStep()) {
      by_folded.try_emplace(query.getColumn(0).getString(), Utf8ToWide(query.getColumn(1).getString()));
    }
  }
  auto names = std::make_shared<std::vector<std::wstring>>();
  std::size_t bytes = 0;
  for (auto& [folded, name] : by_folded) {
    bytes += sizeof(std::wstring) + name.size() * sizeof(wchar_t);
    names->push_back(std::move(name));
  }
  KeepListingLocked(bytes);
  return sub_key_cache_[rows] = std::move(names);
}

// Read from the database each time; a missing key gives 0.
std::uint64_t Store::LastWriteTime(std::int64_t key) {
  std::lock_guard lock(mutex_);
  SQLite::Statement query(db_, "SELECT written FROM keys WHERE id = ?");
  query.bind(1, key);
  return query.executeStep() ? static_cast<std::uint64_t>(query.getColumn(0).getInt64()) : 0;
}

namespace {

// Expects name, type and data as the first three columns, in that order; a query may add more
// after them.
StoredValue ReadValueRow(SQLite::Statement& row) {
  StoredValue value;
  value.name = Utf8ToWide(row.getColumn(0).getString());
  value.type = static_cast<std::uint32_t>(row.getColumn(1).getInt64());
  const SQLite::Column data = row.getColumn(2);
  const int size = data.getBytes();
  // SQLite may return a null pointer for an empty blob, so the data is copied only when there is
  // some.
  if (size > 0) value.data.assign(static_cast<const char*>(data.getBlob()), static_cast<std::size_t>(size));
  return value;
}

}  // namespace

std::optional<StoredValue> Store::GetValue(std::int64_t key, std::wstring_view name) {
  std::lock_guard lock(mutex_);
  SyncCacheLocked();
  auto [entry, added] = value_cache_.try_emplace({key, FoldName(name)});
  if (added) {
    try {
      SQLite::Statement query(db_, "SELECT name, type, data FROM key_values WHERE key = ? AND folded = ?");
      query.bind(1, key);
      query.bind(2, entry->first.second);
      // Without a row the entry stays empty, so repeated queries for an absent value are also
      // answered from the cache.
      if (query.executeStep()) entry->second = ReadValueRow(query);
    } catch (...) {
      value_cache_.erase(entry);  // a failed read is not an answer
      throw;
    }
  }
  return entry->second;
}

// Lists the values of the first row in the order they were first set, then those of later rows
// whose folded names have not been seen yet.
ValueList Store::Values(const std::vector<std::int64_t>& rows) {
  std::lock_guard lock(mutex_);
  SyncCacheLocked();
  if (const auto cached = value_list_cache_.find(rows); cached != value_list_cache_.end()) return cached->second;
  SQLite::Statement query(db_, "SELECT name, type, data, folded FROM key_values WHERE key = ? ORDER BY seq");
  auto values = std::make_shared<std::vector<StoredValue>>();
  std::set<std::string> seen;
  std::size_t bytes = 0;
  for (const std::int64_t row : rows) {
    query.reset();
    query.bind(1, row);
    while (query.executeStep()) {
      if (!seen.insert(query.getColumn(3).getString()).second) continue;
      values->push_back(ReadValueRow(query));
      bytes += sizeof(StoredValue) + values->back().name.size() * sizeof(wchar_t) + values->back().data.size();
    }
  }
  KeepListingLocked(bytes);
  return value_list_cache_[rows] = std::move(values);
}

// Runs inside the caller's transaction, so the new write time is committed or rolled back together
// with the change.
void Store::Touch(std::int64_t key) {
  SQLite::Statement touch(db_, "UPDATE keys SET written = ? WHERE id = ?");
  touch.bind(1, NowAsFileTime());
  touch.bind(2, key);
  touch.exec();
}

bool Store::SetValue(std::int64_t key, std::wstring_view name, std::uint32_t type, const std::string& data) {
  std::lock_guard lock(mutex_);
  ChangeScope change(changes_);
  SQLite::Transaction transaction(db_, SQLite::TransactionBehavior::IMMEDIATE);
  // With no foreign key to object, this check is what prevents values from being stored under a
  // deleted key.
  if (!KeyExistsLocked(key)) return false;
  // On a conflict only the type and data change. Setting "PATH" over an existing "Path" keeps the
  // old spelling and its place in the listing.
  SQLite::Statement upsert(db_,
                           "INSERT INTO key_values(key, name, folded, type, data) VALUES (?, ?, ?, ?, ?)"
                           " ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data");
  upsert.bind(1, key);
  upsert.bind(2, WideToUtf8(name));
  upsert.bind(3, FoldName(name));
  upsert.bind(4, static_cast<std::int64_t>(type));
  // The pointer is non-null even for an empty string, so SQLite stores a zero-length blob and not
  // NULL, which the column forbids.
  upsert.bind(5, data.data(), static_cast<int>(data.size()));
  upsert.exec();
  Touch(key);
  transaction.commit();
  return true;
}

bool Store::DeleteValue(std::int64_t key, std::wstring_view name) {
  std::lock_guard lock(mutex_);
  ChangeScope change(changes_);
  SQLite::Transaction transaction(db_, SQLite::TransactionBehavior::IMMEDIATE);
  SQLite::Statement remove(db_, "DELETE FROM key_values WHERE key = ? AND folded = ?");
  remove.bind(1, key);
  remove.bind(2, FoldName(name));
  // The count of deleted rows tells whether the value existed; if it did not, the key's write time
  // stays as it was.
  const bool removed = remove.exec() > 0;
  if (removed) Touch(key);
  transaction.commit();
  return removed;
}

}  // namespace platform::registry
