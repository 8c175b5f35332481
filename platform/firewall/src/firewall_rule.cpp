/*
 * Turns the properties of a rule object into fields of its text and back. Getters read the copy in
 * memory and do not touch the registry. Setters check their argument and then go through Change,
 * which edits a copy, writes it out if the rule is bound and only then replaces the text in
 * memory.
 */
#include "firewall_rule.h"

#include "rule_store.h"

namespace firewall {
namespace {

struct ProfileName {
  LONG bit;
  const wchar_t* name;
};
constexpr ProfileName kProfiles[] = {
    {NET_FW_PROFILE2_DOMAIN, L"Domain"}, {NET_FW_PROFILE2_PRIVATE, L"Private"}, {NET_FW_PROFILE2_PUBLIC, L"Public"}};
constexpr LONG kEveryProfile = NET_FW_PROFILE2_DOMAIN | NET_FW_PROFILE2_PRIVATE | NET_FW_PROFILE2_PUBLIC;

}  // namespace

// A missing field yields a null BSTR with S_OK, which COM treats as an empty string. Null is an
// error only when the field exists and the allocation failed.
HRESULT FirewallRule::GetText(const std::wstring& key, BSTR* value) const {
  if (!value) return E_POINTER;
  const auto text = rule_.Get(key);
  *value = text ? SysAllocString(text->c_str()) : nullptr;
  return text && !*value ? E_OUTOFMEMORY : S_OK;
}

HRESULT FirewallRule::Change(const std::wstring& key, const std::vector<std::wstring>& values) {
  // Working on a copy keeps rule_ intact if the value is refused or the registry write fails.
  RuleText changed = rule_;
  if (!changed.SetAll(key, values)) return E_INVALIDARG;
  if (Stored())
    if (const HRESULT result = WriteRule(id_, changed, false); FAILED(result)) return result;
  rule_ = std::move(changed);
  return S_OK;
}

HRESULT FirewallRule::put_Name(BSTR name) {
  if (!name || !*name) return E_INVALIDARG;
  return Change(L"Name", {name});
}

// A null or empty path removes the App field instead of storing an empty one.
HRESULT FirewallRule::put_ApplicationName(BSTR application) {
  return Change(L"App", application && *application ? std::vector<std::wstring>{application} : std::vector<std::wstring>{});
}

// Only the exact text "Block" reads as blocking; a missing or different Action reads as allow.
HRESULT FirewallRule::get_Action(NET_FW_ACTION* action) {
  if (!action) return E_POINTER;
  *action = rule_.Get(L"Action") == L"Block" ? NET_FW_ACTION_BLOCK : NET_FW_ACTION_ALLOW;
  return S_OK;
}

HRESULT FirewallRule::put_Action(NET_FW_ACTION action) {
  if (action != NET_FW_ACTION_ALLOW && action != NET_FW_ACTION_BLOCK) return E_INVALIDARG;
  return Change(L"Action", {action == NET_FW_ACTION_ALLOW ? L"Allow" : L"Block"});
}

HRESULT FirewallRule::get_Profiles(LONG* profiles) {
  if (!profiles) return E_POINTER;
  const auto names = rule_.GetAll(L"Profile");
  *profiles = names.empty() ? NET_FW_PROFILE2_ALL : 0;
  for (const auto& name : names)
    for (const auto& profile : kProfiles)
      if (name == profile.name) *profiles |= profile.bit;
  return S_OK;
}

// Every profile is written as no "Profile" field at all, as Windows does.
HRESULT FirewallRule::put_Profiles(LONG profiles) {
  // Both the ALL constant and the three bits together (1 | 2 | 4 = 7) count as every profile.
  if (profiles == NET_FW_PROFILE2_ALL || profiles == kEveryProfile) return Change(L"Profile", {});
  // Zero, negative values and unknown bits are refused. For example 6 passes and gives Private and
  // Public, while 8 fails.
  if (profiles <= 0 || (profiles & ~kEveryProfile)) return E_INVALIDARG;
  std::vector<std::wstring> names;
  for (const auto& profile : kProfiles)
    if (profiles & profile.bit) names.push_back(profile.name);
  return Change(L"Profile", names);
}

HRESULT FirewallRule::get_Enabled(VARIANT_BOOL* enabled) {
  if (!enabled) return E_POINTER;
  *enabled = rule_.Get(L"Active") == L"TRUE" ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT FirewallRule::put_Enabled(VARIANT_BOOL enabled) { return Change(L"Active", {enabled ? L"TRUE" : L"FALSE"}); }

}  // namespace firewall
