// The firewall rules in the system root's registry: one REG_SZ value per rule under the key
// where Windows keeps them, named by the rule's id. Reads are bounded (kMaxRules values of at
// most kMaxRuleText characters; longer or malformed values are skipped). Stateless functions
// over the registry; any thread.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "rule_text.h"

namespace firewall {

inline constexpr const wchar_t* kRulesKey =
    L"SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\FirewallRules";
inline constexpr std::size_t kMaxRules = 10000;
inline constexpr std::size_t kMaxRuleText = 16384;

struct StoredRule {
  std::wstring id;
  RuleText rule;
};

std::vector<StoredRule> ReadRules();
// S_OK or the registry's error as an HRESULT; a rule that is gone is
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) unless `create` is set.
HRESULT WriteRule(const std::wstring& id, const RuleText& rule, bool create);
HRESULT DeleteRule(const std::wstring& id);
// A new id in the form Windows gives one: a GUID in braces.
std::wstring NewRuleId();

}  // namespace firewall
