// The Reg* functions over RegistryKey: argument checks, the Windows buffer-size rules, string
// data between the caller's wchar_t units and the stored UTF-16LE, and the translation of
// database failures into ERROR_REGISTRY_IO_FAILED.
#include <cstring>
#include <cwchar>
#include <exception>
#include <string>

#include "registry_key.h"
#include "string_data.h"
#include "win32/code_pages.h"
#include "win32/registry.h"
#include "win32/wide.h"

namespace {

using platform::registry::NameList;
using platform::registry::RegistryKey;
using platform::registry::StoredValue;
using platform::registry::ValueList;
namespace string_data = platform::registry::string_data;

// Null and empty text come out the same, so a null value name reaches the value whose name is
// empty.
std::wstring Text(LPCWSTR text) { return text ? std::wstring(text) : std::wstring(); }

using platform::AnsiToWide;

// String data in UTF-16LE bytes to the ANSI code page, NULs kept.
std::string Utf16LeToAnsi(const std::string& bytes) { return platform::WideToAnsi(platform::Utf16LeToWide(bytes)); }

// Stored bytes as a W call returns them: strings in wchar_t units.
std::string WideData(const StoredValue& value) {
  return string_data::IsStringType(value.type) ? string_data::FromStored(value.data) : value.data;
}

// Runs a registry operation; a database failure is an I/O failure of the registry.
template <typename Operation>
LSTATUS Guarded(Operation&& operation) {
  try {
    return static_cast<LSTATUS>(operation());
  } catch (const std::exception&) {
    // Catches SQLite::Exception from the store as well as other standard exceptions raised inside
    // the operation, such as a failed allocation.
    return static_cast<LSTATUS>(ERROR_REGISTRY_IO_FAILED);
  }
}

// Copies `bytes` by the RegQueryValueEx rules: a null buffer asks for the size, a short one
// gives ERROR_MORE_DATA with the size needed.
DWORD CopyData(const std::string& bytes, LPBYTE data, LPDWORD data_size) {
  const DWORD needed = static_cast<DWORD>(bytes.size());
  // A caller that wants only the type passes null for both and succeeds; a buffer of unstated size
  // is refused.
  if (!data_size) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  if (!data) {
    *data_size = needed;
    return ERROR_SUCCESS;
  }
  // With 10 bytes to return and a 4-byte buffer, the caller gets ERROR_MORE_DATA and a size of 10,
  // and the buffer stays untouched.
  if (*data_size < needed) {
    *data_size = needed;
    return ERROR_MORE_DATA;
  }
  if (needed) std::memcpy(data, bytes.data(), needed);
  *data_size = needed;
  return ERROR_SUCCESS;
}

// Common body of the open and create calls. The result is cleared before the other checks, so a
// failure after the pointer check leaves null there, and a handle is registered only once Open has
// succeeded.
LSTATUS OpenKey(HKEY key, const std::wstring& sub_key, REGSAM desired, bool create, PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  return Guarded([&]() -> DWORD {
    // The shared pointer keeps the base key alive for the whole call, even if another thread
    // closes its handle meanwhile.
    const auto base = RegistryKey::FromHandle(key);
    if (!base) return ERROR_INVALID_HANDLE;
    std::vector<std::wstring> parts;
    // An empty path is valid and gives no parts, so the call then yields another handle to the
    // base key itself.
    if (!RegistryKey::SplitPath(sub_key, parts)) return ERROR_BAD_PATHNAME;
    std::shared_ptr<RegistryKey> opened;
    bool created = false;
    const DWORD status = base->Open(parts, desired, create, opened, created);
    if (status != ERROR_SUCCESS) return status;
    *result = static_cast<HKEY>(platform::RegisterHandle(opened));
    // The flag describes the last part of the path: it stays false when that key was already
    // there.
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  });
}

// Shared by the W and A queries. The value is filled in only on success, so callers must check the
// status before they use it.
LSTATUS QueryValue(HKEY key, const std::wstring& name, LPDWORD reserved, StoredValue& value) {
  if (reserved) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> DWORD {
    const auto opened = RegistryKey::FromHandle(key);
    return opened ? opened->QueryValue(name, value) : ERROR_INVALID_HANDLE;
  });
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM desired, PHKEY result) {
  return OpenKey(key, Text(sub_key), desired, false, result, nullptr);
}

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD options, REGSAM desired, PHKEY result) {
  return OpenKey(key, AnsiToWide(sub_key), desired, false, result, nullptr);
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD reserved, LPWSTR key_class, DWORD options, REGSAM desired,
                        const SECURITY_ATTRIBUTES* security, PHKEY result, LPDWORD disposition) {
  // The open calls take a null sub-key as empty, but creation refuses it. An empty string still
  // passes and opens the base key.
  if (!sub_key) return ERROR_INVALID_PARAMETER;
  return OpenKey(key, sub_key, desired, true, result, disposition);
}

LSTATUS RegCloseKey(HKEY key) {
  // Predefined keys are recognised by value and have no registered object to release, so closing
  // one succeeds and it stays usable.
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;
  // The cast makes sure the handle is a registry key, so a handle of another kind is not closed
  // through this call.
  if (!std::dynamic_pointer_cast<RegistryKey>(platform::LookupHandle(key))) return ERROR_INVALID_HANDLE;
  return CloseHandle(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD data_size) {
  StoredValue value;
  const LSTATUS status = QueryValue(key, Text(value_name), reserved, value);
  if (status != ERROR_SUCCESS) return status;
  // Set before the copy, so the caller learns the type even when the buffer proves too short.
  if (type) *type = value.type;
  return static_cast<LSTATUS>(CopyData(WideData(value), data, data_size));
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD data_size) {
  StoredValue value;
  const LSTATUS status = QueryValue(key, AnsiToWide(value_name), reserved, value);
  if (status != ERROR_SUCCESS) return status;
  if (type) *type = value.type;
  const bool text = string_data::IsStringType(value.type);
  // Conversion comes before the size check, so sizes count ANSI bytes: "ab" with its NUL takes 6
  // bytes stored and 3 here.
  return static_cast<LSTATUS>(CopyData(text ? Utf16LeToAnsi(value.data) : value.data, data, data_size));
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR value_name, DWORD reserved, DWORD type, const BYTE* data, DWORD data_size) {
  if (reserved) return ERROR_INVALID_PARAMETER;
  // Null data with a size of zero is allowed and stores an empty value.
  if (!data && data_size) return ERROR_NOACCESS;
  const std::string_view given(reinterpret_cast<const char*>(data), data ? data_size : 0);
  const std::string bytes = string_data::IsStringType(type) ? string_data::ToStored(given) : std::string(given);
  return Guarded([&]() -> DWORD {
    const auto opened = RegistryKey::FromHandle(key);
    return opened ? opened->SetValue(Text(value_name), type, bytes) : ERROR_INVALID_HANDLE;
  });
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR value_name) {
  return Guarded([&]() -> DWORD {
    const auto opened = RegistryKey::FromHandle(key);
    return opened ? opened->DeleteValue(Text(value_name)) : ERROR_INVALID_HANDLE;
  });
}

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR sub_key) {
  // Null is refused, while an empty string passes and names the opened key itself as the one to
  // delete.
  if (!sub_key) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> DWORD {
    const auto opened = RegistryKey::FromHandle(key);
    if (!opened) return ERROR_INVALID_HANDLE;
    std::vector<std::wstring> parts;
    if (!RegistryKey::SplitPath(sub_key, parts)) return ERROR_BAD_PATHNAME;
    return opened->DeleteSubKey(parts);
  });
}

LSTATUS RegDeleteKeyExW(HKEY key, LPCWSTR sub_key, REGSAM desired, DWORD reserved) {
  if (reserved) return ERROR_INVALID_PARAMETER;
  // The desired view makes no difference, since the registry keeps a single view for 32-bit and
  // 64-bit callers.
  return RegDeleteKeyW(key, sub_key);
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_length, LPDWORD reserved, LPWSTR key_class,
                      LPDWORD class_length, FILETIME* last_write_time) {
  if (!name || !name_length || reserved) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> DWORD {
    const auto opened = RegistryKey::FromHandle(key);
    if (!opened) return ERROR_INVALID_HANDLE;
    // Each call asks for the whole listing and picks one entry, so keys added or removed between
    // two calls can shift the indexes. While nothing changes, the store can answer from its cache.
    NameList names;
    if (const DWORD status = opened->SubKeyNames(names); status != ERROR_SUCCESS) return status;
    if (index >= names->size()) return ERROR_NO_MORE_ITEMS;
    const std::wstring& found = (*names)[index];
    // The length passed in must have room for the NUL: a 5-character name needs at least 6. On
    // success the length returned leaves the NUL out, giving 5; on this failure it is not altered.
    if (*name_length <= found.size()) return ERROR_MORE_DATA;
    std::wmemcpy(name, found.c_str(), found.size() + 1);
    *name_length = static_cast<DWORD>(found.size());
    // No class is stored for a key, so it is reported as an empty string of length 0.
    if (key_class && class_length && *class_length) key_class[0] = L'\0';
    if (class_length) *class_length = 0;
    if (last_write_time) {
      std::vector<std::wstring> parts = {found};
      std::shared_ptr<RegistryKey> child;
      bool created = false;
      std::uint64_t time = 0;
      // A child deleted since the listing was read does not fail the enumeration; its time is then
      // reported as 0.
      if (opened->Open(parts, KEY_READ, false, child, created) == ERROR_SUCCESS) child->LastWriteTime(time);
      last_write_time->dwLowDateTime = static_cast<DWORD>(time);
      last_write_time->dwHighDateTime = static_cast<DWORD>(time >> 32);
    }
    return ERROR_SUCCESS;
  });
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR value_name, LPDWORD value_name_length, LPDWORD reserved,
                      LPDWORD type, LPBYTE data, LPDWORD data_size) {
  if (!value_name || !value_name_length || reserved) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> DWORD {
    const auto opened = RegistryKey::FromHandle(key);
    if (!opened) return ERROR_INVALID_HANDLE;
    ValueList values;
    if (const DWORD status = opened->Values(values); status != ERROR_SUCCESS) return status;
    if (index >= values->size()) return ERROR_NO_MORE_ITEMS;
    const StoredValue& value = (*values)[index];
    // The same rule as for key names: the length must cover the NUL and is left alone on failure.
    if (*value_name_length <= value.name.size()) return ERROR_MORE_DATA;
    std::wmemcpy(value_name, value.name.c_str(), value.name.size() + 1);
    *value_name_length = static_cast<DWORD>(value.name.size());
    if (type) *type = value.type;
    // The name and type are already written by now, so ERROR_MORE_DATA from here comes with both
    // filled in and the needed data size set.
    return CopyData(WideData(value), data, data_size);
  });
}
