/*
 * Turns operations on a key handle into store calls on one row or, for the classes view, on up to
 * two. FromHandle finds or builds the object, Open derives further keys from it, and the
 * operations get their current rows from Resolve, whose result lines up index by index with
 * locations_. A value query takes the first location that has the value, listings merge the
 * locations, and a write changes a single one, subject to the write policy. When no location
 * exists any more, the answer is ERROR_KEY_DELETED.
 */
#include "registry_key.h"

#include <algorithm>

#include "win32/registry.h"
#include "write_policy.h"

namespace platform::registry {
namespace {

// Asking for any one of these rights makes Open consult the write policy; a request without them
// skips that check.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | 0x00010000 /* DELETE */ |
                                0x00040000 /* WRITE_DAC */ | 0x00080000 /* WRITE_OWNER */;

// Expands the generic rights first and masks afterwards, because the mask drops the generic bits
// themselves. GENERIC_READ alone thus comes out as KEY_READ.
REGSAM NormaliseAccess(REGSAM access) {
  access &= ~(KEY_WOW64_64KEY | KEY_WOW64_32KEY);  // one view: the installer is a 64-bit process
  if (access & 0x80000000u) access |= KEY_READ;                          // GENERIC_READ
  if (access & 0x40000000u) access |= KEY_WRITE;                         // GENERIC_WRITE
  if (access & (0x10000000u | 0x02000000u)) access |= KEY_ALL_ACCESS;    // GENERIC_ALL, MAXIMUM_ALLOWED
  return access & KEY_ALL_ACCESS;
}

std::vector<std::wstring> Joined(const std::vector<std::wstring>& a, const std::vector<std::wstring>& b) {
  std::vector<std::wstring> joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  return joined;
}

// One spelling serves both hives, since the store compares folded names; the machine's key is
// created there as "SOFTWARE".
const std::vector<std::wstring>& ClassesPath() {
  static const std::vector<std::wstring> path = {L"Software", L"Classes"};
  return path;
}

}  // namespace

RegistryKey::RegistryKey(std::shared_ptr<Store> store, std::vector<Location> locations,
                         std::optional<std::int64_t> pinned, REGSAM access)
    : store_(std::move(store)), locations_(std::move(locations)), pinned_(pinned), access_(access) {}

std::shared_ptr<RegistryKey> RegistryKey::FromHandle(HKEY handle) {
  if (handle == HKEY_LOCAL_MACHINE || handle == HKEY_CURRENT_USER) {
    const std::int64_t root = handle == HKEY_LOCAL_MACHINE ? kLocalMachineRoot : kCurrentUserRoot;
    // A predefined key gets a fresh object on each call, pinned to its hive root with full access.
    return std::shared_ptr<RegistryKey>(
        new RegistryKey(Store::ForCurrentRoot(), {{root, {}}}, root, KEY_ALL_ACCESS));
  }
  if (handle == HKEY_CLASSES_ROOT) {
    // The order of the two locations matters: lookups and writes take the first that fits, so the
    // user's part wins, while Open creates new keys in the last.
    return std::shared_ptr<RegistryKey>(new RegistryKey(
        Store::ForCurrentRoot(), {{kCurrentUserRoot, ClassesPath()}, {kLocalMachineRoot, ClassesPath()}},
        std::nullopt, KEY_ALL_ACCESS));
  }
  return std::dynamic_pointer_cast<RegistryKey>(LookupHandle(handle));
}

// A single trailing separator is accepted: for "a\b\" the start moves past the end after "b" and
// the loop stops with two parts. On failure, parts may hold those found so far, so callers must
// not use it.
bool RegistryKey::SplitPath(std::wstring_view sub_key, std::vector<std::wstring>& parts) {
  parts.clear();
  if (sub_key.empty()) return true;
  if (sub_key.front() == L'\\') return false;
  std::size_t start = 0;
  while (start < sub_key.size()) {
    std::size_t end = sub_key.find(L'\\', start);
    if (end == std::wstring_view::npos) end = sub_key.size();
    if (end == start) return false;
    parts.emplace_back(sub_key.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

std::vector<std::optional<std::int64_t>> RegistryKey::Resolve() const {
  // A pinned key is checked by row id and not by path, so a key deleted and created again under
  // the same name does not revive an old handle. Such a key has exactly one location, which
  // matches the single entry returned.
  if (pinned_) return {store_->KeyExists(*pinned_) ? pinned_ : std::nullopt};
  std::vector<std::optional<std::int64_t>> rows;
  for (const auto& location : locations_) rows.push_back(store_->FindKey(location.root, location.path));
  return rows;
}

// For the classes view this means the user's part when it exists, otherwise the machine's.
bool RegistryKey::WriteTarget(Location& location, std::int64_t& row) const {
  const auto rows = Resolve();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i]) {
      location = locations_[i];
      row = *rows[i];
      return true;
    }
  }
  return false;
}

// Looks for the sub-key below each location and lets the first hit decide which path the write
// policy is asked about. The new object keeps all the locations, including those where the key is
// missing now, so a classes key can pick them up later.
DWORD RegistryKey::Open(const std::vector<std::wstring>& sub_key, REGSAM access, bool create,
                        std::shared_ptr<RegistryKey>& result, bool& created) const {
  access = NormaliseAccess(access);
  created = false;
  const auto rows = Resolve();
  if (std::none_of(rows.begin(), rows.end(), [](const auto& row) { return row.has_value(); })) return ERROR_KEY_DELETED;

  std::vector<Location> locations;
  std::vector<std::optional<std::int64_t>> found;
  for (std::size_t i = 0; i < locations_.size(); ++i) {
    locations.push_back({locations_[i].root, Joined(locations_[i].path, sub_key)});
    found.push_back(rows[i] ? store_->FindKey(*rows[i], sub_key) : std::nullopt);
  }
  auto existing = std::find_if(found.begin(), found.end(), [](const auto& row) { return row.has_value(); });

  if (existing == found.end()) {
    if (!create) return ERROR_FILE_NOT_FOUND;
    // A new key goes to the last location: the machine's part of the classes view.
    const std::size_t target = locations.size() - 1;
    if (WriteDenied(locations[target].root, locations[target].path)) return ERROR_ACCESS_DENIED;
    // If the machine's classes key is itself missing, creation starts at the hive root with the
    // full path, so its ancestors are made too. A pinned key has its row here, as the check at the
    // top guarantees.
    const std::int64_t parent = rows[target] ? *rows[target] : locations_[target].root;
    const std::vector<std::wstring> rest = rows[target] ? sub_key : locations[target].path;
    const auto row = store_->CreateKey(parent, rest, created);
    // The parent was deleted between Resolve and the creation.
    if (!row) return ERROR_KEY_DELETED;
    found[target] = row;
    existing = found.begin() + static_cast<std::ptrdiff_t>(target);
  }

  const auto& target = locations[static_cast<std::size_t>(existing - found.begin())];
  if ((access & kWriteRights) && WriteDenied(target.root, target.path)) return ERROR_ACCESS_DENIED;
  // Children of a pinned key are pinned to the row just found; children of the classes view stay
  // unpinned and are resolved by path on each use.
  const std::optional<std::int64_t> pinned = pinned_ ? *existing : std::nullopt;
  result.reset(new RegistryKey(store_, std::move(locations), pinned, access));
  return ERROR_SUCCESS;
}

DWORD RegistryKey::QueryValue(std::wstring_view name, StoredValue& value) const {
  if (!HasAccess(KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  bool any = false;
  for (const auto& row : Resolve()) {
    if (!row) continue;
    any = true;
    // The first location with the value ends the search, so a user's value hides the machine's
    // value of the same name.
    if (auto stored = store_->GetValue(*row, name)) {
      value = std::move(*stored);
      return ERROR_SUCCESS;
    }
  }
  // Tells a missing value in a live key from a key that is gone altogether.
  return any ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
}

DWORD RegistryKey::SetValue(std::wstring_view name, DWORD type, const std::string& data) const {
  if (!HasAccess(KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  Location location;
  std::int64_t row = 0;
  if (!WriteTarget(location, row)) return ERROR_KEY_DELETED;
  if (WriteDenied(location.root, location.path)) return ERROR_ACCESS_DENIED;
  // False from the store means that the row vanished after WriteTarget had found it.
  return store_->SetValue(row, name, type, data) ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

DWORD RegistryKey::DeleteValue(std::wstring_view name) const {
  if (!HasAccess(KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  const auto rows = Resolve();
  bool any = false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i]) continue;
    any = true;
    // Only the first location holding the value is changed. Once a user's value is gone, a machine
    // value of the same name shows through, and a denied location ends the call without trying the
    // next.
    if (!store_->GetValue(*rows[i], name)) continue;
    if (WriteDenied(locations_[i].root, locations_[i].path)) return ERROR_ACCESS_DENIED;
    store_->DeleteValue(*rows[i], name);
    return ERROR_SUCCESS;
  }
  return any ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
}

// Checks no right of the handle, only the write policy for the full path. Only the first location
// that has the sub-key is tried.
DWORD RegistryKey::DeleteSubKey(const std::vector<std::wstring>& sub_key) const {
  const auto rows = Resolve();
  bool any = false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i]) continue;
    any = true;
    const auto row = store_->FindKey(*rows[i], sub_key);
    if (!row) continue;
    const auto path = Joined(locations_[i].path, sub_key);
    if (path.empty() || WriteDenied(locations_[i].root, path)) return ERROR_ACCESS_DENIED;  // hive roots stay
    switch (store_->DeleteKeyById(*row)) {
      case Store::DeleteResult::kDeleted: return ERROR_SUCCESS;
      case Store::DeleteResult::kHasSubKeys: return ERROR_ACCESS_DENIED;
      // Another process removed the row after FindKey had returned it.
      case Store::DeleteResult::kMissing: return ERROR_FILE_NOT_FOUND;
    }
  }
  return any ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
}

// Keeps the order of the locations, which the store relies on when it settles duplicate names in a
// merged listing.
std::vector<std::int64_t> RegistryKey::ExistingRows() const {
  std::vector<std::int64_t> rows;
  for (const auto& row : Resolve()) {
    if (row) rows.push_back(*row);
  }
  return rows;
}

// The store's reader is passed as a member pointer, so the access and deletion checks are written
// once for sub-keys and values.
template <typename List>
DWORD RegistryKey::Listing(REGSAM needed, List (Store::*read)(const std::vector<std::int64_t>&), List& list) const {
  if (!HasAccess(needed)) return ERROR_ACCESS_DENIED;
  const std::vector<std::int64_t> rows = ExistingRows();
  if (rows.empty()) return ERROR_KEY_DELETED;
  list = ((*store_).*read)(rows);
  return ERROR_SUCCESS;
}

DWORD RegistryKey::SubKeyNames(NameList& names) const {
  return Listing(KEY_ENUMERATE_SUB_KEYS, &Store::SubKeyNames, names);
}

DWORD RegistryKey::Values(ValueList& values) const { return Listing(KEY_QUERY_VALUE, &Store::Values, values); }

DWORD RegistryKey::LastWriteTime(std::uint64_t& file_time) const {
  file_time = 0;
  bool any = false;
  for (const auto& row : Resolve()) {
    if (!row) continue;
    any = true;
    // A merged key reports the newest time among its parts.
    file_time = std::max(file_time, store_->LastWriteTime(*row));
  }
  return any ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

}  // namespace platform::registry
