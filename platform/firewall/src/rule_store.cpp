/*
 * Keeps each rule as one string value under a single machine-wide key. Every function opens the
 * key for its own call and closes it on return, so no handle or cache is shared between calls.
 * Reading turns values into RuleText and skips those that do not parse; writing formats the whole
 * rule again and replaces its value.
 */
#include "rule_store.h"

#include <cwchar>
#include <memory>

namespace firewall {
namespace {

struct KeyClose {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using OpenKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyClose>;

LSTATUS Open(REGSAM access, bool create, OpenKey& key) {
  HKEY raw = nullptr;
  const LSTATUS status = create ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRulesKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                                  access, nullptr, &raw, nullptr)
                                : RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRulesKey, 0, access, &raw);
  key.reset(raw);
  return status;
}

}  // namespace

std::vector<StoredRule> ReadRules() {
  std::vector<StoredRule> rules;
  OpenKey key;
  // A key that is missing or cannot be opened reads as an empty list, not as an error.
  if (Open(KEY_READ, false, key) != ERROR_SUCCESS) return rules;
  std::wstring name(256, L'\0'), data(kMaxRuleText + 1, L'\0');
  for (DWORD index = 0; rules.size() < kMaxRules; ++index) {
    // Both lengths are in-out arguments that the call overwrites with the actual sizes, so they
    // must be reset to the full capacity on each pass.
    DWORD name_length = static_cast<DWORD>(name.size());
    DWORD type = 0;
    DWORD data_size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    const LSTATUS status = RegEnumValueW(key.get(), index, name.data(), &name_length, nullptr, &type,
                                         reinterpret_cast<BYTE*>(data.data()), &data_size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS || type != REG_SZ) continue;  // too long, or not a rule
    // Registry strings need not end in a null, so the scan is bounded by the size returned. With
    // 14 bytes holding "v2.30|" and its terminator, it looks at 7 characters and keeps 6.
    const std::wstring text(data.c_str(), wcsnlen(data.c_str(), data_size / sizeof(wchar_t)));
    if (auto rule = RuleText::Parse(text)) rules.push_back({name.substr(0, name_length), std::move(*rule)});
  }
  return rules;
}

HRESULT WriteRule(const std::wstring& id, const RuleText& rule, bool create) {
  OpenKey key;
  if (const LSTATUS status = Open(KEY_READ | KEY_WRITE, true, key); status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  // RegSetValueExW would create a missing value, so an update checks first; otherwise changing a
  // deleted rule would bring it back.
  if (!create && RegQueryValueExW(key.get(), id.c_str(), nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  const std::wstring text = rule.Format();
  // The size is in bytes and includes the terminating null.
  const LSTATUS status = RegSetValueExW(key.get(), id.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  return HRESULT_FROM_WIN32(status);
}

HRESULT DeleteRule(const std::wstring& id) {
  OpenKey key;
  if (const LSTATUS status = Open(KEY_SET_VALUE, false, key); status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  return HRESULT_FROM_WIN32(RegDeleteValueW(key.get(), id.c_str()));
}

std::wstring NewRuleId() {
  GUID guid{};
  CoCreateGuid(&guid);
  // The braced form takes 38 characters plus the null, so 40 is enough.
  wchar_t text[40];
  std::swprintf(text, 40, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2, guid.Data3,
                guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
  return text;
}

}  // namespace firewall
