/*
 * Wraps the Win32 registry calls so that a handle never outlives the call that opened it. The
 * value functions copy their views into NUL-terminated strings, open the key through
 * OpenForReading or OpenForWriting, do their work and let OpenKey close it. The two number readers
 * share QueryQword, which keeps "absent" apart from a stored 0. DeleteTree calls itself for each
 * sub-key, because Windows deletes a key only once it has no sub-keys.
 */
#include "common/config/registry_helper.h"

#include <vector>

namespace registry {
namespace {

constexpr DWORD kUnit = sizeof(wchar_t);
constexpr DWORD kMaxKeyName = 260;

// Closes the key when it leaves scope.
class OpenKey final {
 public:
  OpenKey() = default;
  // The handle stays null until an open succeeds, so a failed open leaves nothing to close.
  ~OpenKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  // A copy would close the same handle a second time.
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;

  HKEY* Out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

bool OpenForReading(HKEY hive, const std::wstring& sub_key, OpenKey& key) {
  return RegOpenKeyExW(hive, sub_key.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.Out()) == ERROR_SUCCESS;
}

// Open, else create the whole path, else open once more (a racing creator may have won).
bool OpenForWriting(HKEY hive, const std::wstring& sub_key, OpenKey& key) {
  if (RegOpenKeyExW(hive, sub_key.c_str(), 0, KEY_WRITE | KEY_WOW64_64KEY, key.Out()) == ERROR_SUCCESS) return true;
  if (RegCreateKeyExW(hive, sub_key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE | KEY_WOW64_64KEY,
                      nullptr, key.Out(), nullptr) == ERROR_SUCCESS) {
    return true;
  }
  return RegOpenKeyExW(hive, sub_key.c_str(), 0, KEY_WRITE | KEY_WOW64_64KEY, key.Out()) == ERROR_SUCCESS;
}

bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

bool QueryQword(HKEY hive, const std::wstring& sub_key, const std::wstring& value_name, std::uint64_t& number) {
  OpenKey key;
  if (!OpenForReading(hive, sub_key, key)) return false;
  std::uint64_t buffer = 0;
  DWORD type = REG_NONE;
  DWORD size = sizeof buffer;
  // The buffer holds eight bytes, so a longer value fails with ERROR_MORE_DATA instead of
  // overrunning it. A shorter REG_QWORD leaves the missing high bytes at zero.
  if (RegQueryValueExW(key.get(), value_name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&buffer), &size) !=
          ERROR_SUCCESS ||
      type != REG_QWORD) {
    return false;
  }
  number = buffer;
  return true;
}

}  // namespace

std::wstring ReadString(HKEY hive, std::wstring_view sub_key, std::wstring_view value_name, std::wstring_view fallback) {
  const std::wstring name(value_name);
  OpenKey key;
  if (!OpenForReading(hive, std::wstring(sub_key), key)) return std::wstring(fallback);
  DWORD type = REG_NONE;
  DWORD size = 0;
  // This first query passes no buffer and only learns type and size. Anything below one wchar_t
  // cannot hold even the closing NUL and counts as missing.
  if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS || !IsText(type) ||
      size < kUnit) {
    return std::wstring(fallback);
  }
  // The size is rounded down to whole units: 7 bytes give 3 units, so the second query is offered
  // 6 bytes, fails and yields the fallback. A value that grew between the two queries ends the
  // same way.
  std::vector<wchar_t> buffer(size / kUnit, L'\0');
  size = static_cast<DWORD>(buffer.size() * kUnit);
  if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) !=
          ERROR_SUCCESS ||
      !IsText(type)) {
    return std::wstring(fallback);
  }
  // Reached only when the value shrank to nothing between the two queries; it also keeps the index
  // below from wrapping under zero.
  if (size == 0) return {};
  // A text must end with its NUL; one that does not (or has a partial unit) reads as missing.
  if (size % kUnit != 0 || size / kUnit > buffer.size() || buffer[size / kUnit - 1] != L'\0') return std::wstring(fallback);
  return std::wstring(buffer.data());
}

std::uint64_t ReadQword(HKEY hive, std::wstring_view sub_key, std::wstring_view value_name, std::uint64_t fallback) {
  std::uint64_t number = 0;
  return QueryQword(hive, std::wstring(sub_key), std::wstring(value_name), number) ? number : fallback;
}

bool HasQwordValue(std::wstring_view sub_key, std::wstring_view value_name) {
  std::uint64_t number = 0;
  return QueryQword(HKEY_LOCAL_MACHINE, std::wstring(sub_key), std::wstring(value_name), number);
}

bool WriteString(HKEY hive, std::wstring_view sub_key, std::wstring_view value_name, std::wstring_view text) {
  OpenKey key;
  if (!OpenForWriting(hive, std::wstring(sub_key), key)) return false;
  // The key has been opened or created by now, which is all this combination asks for; the default
  // value is left untouched.
  if (value_name.empty() && text.empty()) return true;
  const std::wstring name(value_name);
  // Without a NUL, find gives npos and substr keeps the whole text.
  const std::wstring value(text.substr(0, text.find(L'\0')));
  // The size is in bytes and counts the closing NUL that ReadString insists on: "ab" is (2 + 1) *
  // 2 = 6.
  const auto size = static_cast<DWORD>((value.size() + 1) * kUnit);
  return RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), size) ==
         ERROR_SUCCESS;
}

bool WriteQword(HKEY hive, std::wstring_view sub_key, std::wstring_view value_name, std::uint64_t number) {
  OpenKey key;
  if (!OpenForWriting(hive, std::wstring(sub_key), key)) return false;
  const std::wstring name(value_name);
  return RegSetValueExW(key.get(), name.c_str(), 0, REG_QWORD, reinterpret_cast<const BYTE*>(&number),
                        sizeof number) == ERROR_SUCCESS;
}

bool DeleteTree(HKEY hive, std::wstring_view sub_key) {
  const std::wstring path(sub_key);
  if (path.empty()) return false;  // never the whole hive
  // This succeeds at once for a key without sub-keys; otherwise the children have to go first.
  if (RegDeleteKeyW(hive, path.c_str()) == ERROR_SUCCESS) return true;
  {
    // The inner block closes this handle before the final delete, since a deleted key lingers
    // until its last handle is closed.
    OpenKey key;
    const LSTATUS opened = RegOpenKeyExW(hive, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.Out());
    if (opened != ERROR_SUCCESS) return opened == static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
    const std::wstring prefix = path.empty() || path.back() == L'\\' ? path : path + L'\\';
    wchar_t child[kMaxKeyName];
    std::wstring previous;
    while (true) {
      DWORD length = kMaxKeyName;
      // The index stays 0 because each deletion moves the next child to the front. The length goes
      // in as the buffer size and comes back without the NUL.
      if (RegEnumKeyExW(key.get(), 0, child, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      std::wstring name(child, length);
      // A child that is still first after its deletion "succeeded" would repeat forever.
      if (name == previous || !DeleteTree(hive, prefix + name)) break;
      previous = std::move(name);
    }
  }
  // After an early break a sub-key is normally still there, so this delete fails and the caller
  // gets false.
  return RegDeleteKeyW(hive, path.c_str()) == ERROR_SUCCESS;
}

}  // namespace registry
