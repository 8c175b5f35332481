/*
 * Keeps a rule as an ordered list of key and value pairs, with the version string apart. Parse and
 * Format convert between that list and the stored text, and unknown or repeated keys survive the
 * round trip in their order. Edits go through SetAll, which swaps all fields of a key at one
 * position and leaves the others alone.
 */
#include "rule_text.h"

#include <algorithm>
#include <iterator>

namespace firewall {
namespace {

// Where a key stands in the rules Windows writes; unknown keys go last.
std::size_t Rank(const std::wstring& key) {
  static const wchar_t* const kOrder[] = {L"Action", L"Active", L"Dir", L"Protocol", L"Profile", L"LPort", L"RPort",
                                          L"LA4", L"RA4", L"LA6", L"RA6", L"App", L"Svc", L"Name", L"Desc", L"EmbedCtxt"};
  // A lower index stands earlier: App is 11 and Name is 13. An unknown key gets 16, above every
  // known one.
  for (std::size_t i = 0; i < std::size(kOrder); ++i)
    if (key == kOrder[i]) return i;
  return std::size(kOrder);
}

}  // namespace

RuleText RuleText::New() {
  RuleText rule;
  rule.fields_ = {{L"Action", L"Allow"}, {L"Active", L"FALSE"}, {L"Dir", L"In"}};
  return rule;
}

std::optional<RuleText> RuleText::Parse(const std::wstring& text) {
  if (text.empty() || text[0] != L'v') return std::nullopt;
  RuleText rule;
  std::size_t start = 0;
  // "v2.30|Action=Allow|" splits into the version, one field and an empty last token, which is
  // skipped. The loop ends at the token with no bar after it.
  for (bool first = true;; first = false) {
    const std::size_t bar = text.find(L'|', start);
    const std::wstring token = text.substr(start, bar == std::wstring::npos ? std::wstring::npos : bar - start);
    if (first) {
      rule.version_ = token;
    } else if (!token.empty()) {
      const std::size_t equals = token.find(L'=');
      // One token without a key and "=", or one field too many, rejects the whole text. Only the
      // first "=" splits, so a value may contain more of them.
      if (equals == std::wstring::npos || equals == 0 || rule.fields_.size() >= kMaxFields) return std::nullopt;
      rule.fields_.emplace_back(token.substr(0, equals), token.substr(equals + 1));
    }
    if (bar == std::wstring::npos) break;
    start = bar + 1;
  }
  return rule;
}

std::wstring RuleText::Format() const {
  std::wstring text = version_ + L"|";
  for (const auto& [key, value] : fields_) text += key + L"=" + value + L"|";
  return text;
}

std::optional<std::wstring> RuleText::Get(const std::wstring& key) const {
  for (const auto& [name, value] : fields_)
    if (name == key) return value;
  return std::nullopt;
}

std::vector<std::wstring> RuleText::GetAll(const std::wstring& key) const {
  std::vector<std::wstring> values;
  for (const auto& [name, value] : fields_)
    if (name == key) values.push_back(value);
  return values;
}

bool RuleText::Set(const std::wstring& key, const std::optional<std::wstring>& value) {
  return SetAll(key, value ? std::vector<std::wstring>{*value} : std::vector<std::wstring>{});
}

// All values are checked before any field is touched, so a refusal leaves the rule unchanged.
bool RuleText::SetAll(const std::wstring& key, const std::vector<std::wstring>& values) {
  for (const auto& value : values)
    if (value.find(L'|') != std::wstring::npos) return false;
  // The new fields take the place of the first old one, or the key's place in Windows' order.
  auto at = std::find_if(fields_.begin(), fields_.end(), [&](const auto& field) { return field.first == key; });
  // Setting Profile (4) on Action, Active, Dir, Name stops at Name and inserts at index 3. If
  // nothing ranks higher, the field goes to the end.
  if (at == fields_.end())
    at = std::find_if(fields_.begin(), fields_.end(), [&](const auto& field) { return Rank(field.first) > Rank(key); });
  // Kept as an index because erasing invalidates the iterator. The removed fields all stand at or
  // after it, so the position stays right.
  std::size_t index = static_cast<std::size_t>(at - fields_.begin());
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(), [&](const auto& field) { return field.first == key; }),
                fields_.end());
  index = std::min(index, fields_.size());
  // Advancing the index after each insert keeps the values in the order given.
  for (const auto& value : values) fields_.insert(fields_.begin() + static_cast<std::ptrdiff_t>(index++), {key, value});
  return true;
}

}  // namespace firewall
